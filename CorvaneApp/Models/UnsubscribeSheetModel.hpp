#pragma once
// The bulk-senders sheet: one row per sender the digest load found, a tick
// for each, and "Stop these", which handles the ticked senders strictly one
// after another: each sender's unsubscribe target is looked up; a mailto
// target becomes an empty message through the send dialog, a web link
// becomes the row's "Open in browser" button, and every sender gets one
// result line.
//
// Ticks and results are keyed by the sender's address (one address listed
// for two accounts ticks and reports as one); rows are addressed by their
// position in the list shown, so such a pair stays two rows. The list
// follows MailState while the sheet is open.
//
// A run lives in its own guarded state, shared between the sheet and the
// run: closing the sheet does not stop the run, which handles the senders
// still ticked when the sheet closed, but what it finds afterwards is
// dropped. A new sheet starts with nothing ticked and no results.
//
// Main thread only.

#include <QObject>
#include <QVariantList>

#include <map>
#include <memory>
#include <set>
#include <string>

#include "MailPanelSource.hpp"

namespace corvane::app {

class UnsubscribeSheetModel : public QObject {
    Q_OBJECT
    // Each {"title", "caption", "on", "result", "browser"}: browser rows show
    // the "Open in browser" button in place of their result.
    Q_PROPERTY(QVariantList rows READ rows NOTIFY rowsChanged)
    Q_PROPERTY(bool canStop READ canStop NOTIFY rowsChanged)
    Q_PROPERTY(bool working READ working NOTIFY rowsChanged)

public:
    UnsubscribeSheetModel(MailState& state, MailPanelActions& actions, QObject* parent = nullptr);
    ~UnsubscribeSheetModel() override;

    QVariantList rows() const { return rows_; }
    bool canStop() const;
    bool working() const;

    const std::set<std::string>& checked() const;
    const std::map<std::string, std::string>& results() const;

    Q_INVOKABLE void toggle(int row);
    // "Stop these": ignored while a run goes on or nothing is ticked.
    Q_INVOKABLE void stop();
    // "Close": the sheet goes; a run goes on without it.
    Q_INVOKABLE void close();
    Q_INVOKABLE void openInBrowser(int row);
    // The sheet was dismissed: from now on a run it started shows nothing.
    void dismissed();

    // The run behind "Stop these", for callers that wait for it.
    Task<> stopSelected();

    // For the gallery: ticks and result lines as if a run had left them.
    void showForPreview(std::set<std::string> checked, std::map<std::string, std::string> results);

signals:
    void rowsChanged();

private:
    struct Run;
    static Task<> perform(std::shared_ptr<Run> run, MailPanelActions& actions, std::vector<BulkSender> senders);
    static Task<> openLink(MailPanelActions& actions, BulkSender sender);
    void update();

    MailState& state_;
    MailPanelActions& actions_;
    std::shared_ptr<Run> run_;
    QVariantList rows_;
    bool working_ = false;
    bool canStop_ = false;
};

}  // namespace corvane::app
