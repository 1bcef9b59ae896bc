#pragma once
// The bulk-senders sheet: one row per sender the digest load found, a tick
// for each, and "Stop these", which handles the ticked senders strictly one
// after another: each sender's unsubscribe target is looked up; a mailto
// target becomes an empty message through the send dialog, a web link
// becomes the row's "Open in browser" button, and every sender gets one
// result line.
//
// Ticks and results are keyed by the sender's account and address: one
// address listed for two accounts is two rows, each ticked and reported on
// its own (a message sent from one row's dialog never reads "Cancelled."
// for the other's). Rows are addressed by their position in the list shown.
// The list follows MailState while the sheet is open, and ticks and results
// stay with the senders still listed.
//
// A run lives in its own guarded state, shared between the sheet and the
// run: closing the sheet does not stop the run, which handles the senders
// still ticked when the sheet closed, but what it finds afterwards is
// dropped. A new sheet starts with nothing ticked and no results.
//
// Main thread only.

#include <QObject>
#include <QString>

#include <map>
#include <memory>
#include <set>
#include <string>

#include "Kit/RowListModel.hpp"
#include "MailPanelSource.hpp"

namespace corvane::app {

// What the sheet knows a sender by: the account that received its mail and
// its address.
struct SenderKey {
    std::string accountID;
    std::string address;
    static SenderKey of(const BulkSender& sender) { return {sender.accountID, sender.address}; }
    auto operator<=>(const SenderKey&) const = default;
};

// One bulk sender of the sheet.
struct SenderRow {
    Q_GADGET
    Q_PROPERTY(QString title MEMBER title)
    Q_PROPERTY(QString caption MEMBER caption)
    Q_PROPERTY(bool ticked MEMBER ticked)
    Q_PROPERTY(QString result MEMBER result)
    Q_PROPERTY(bool browser MEMBER browser)

public:
    QString title;
    QString caption;
    bool ticked = false;
    QString result;  // the run's line for it, or ""
    // Shows the "Open in browser" button in place of its result.
    bool browser = false;
    bool operator==(const SenderRow&) const = default;
};

class UnsubscribeSheetModel : public QObject {
    Q_OBJECT
    // SenderRows, one for each bulk sender.
    Q_PROPERTY(corvane::app::RowListModel* rows READ rows CONSTANT)
    Q_PROPERTY(bool canStop READ canStop NOTIFY runChanged)
    Q_PROPERTY(bool working READ working NOTIFY runChanged)

public:
    UnsubscribeSheetModel(MailState& state, MailPanelActions& actions, QObject* parent = nullptr);
    ~UnsubscribeSheetModel() override;

    RowList<SenderRow>* rows() const { return rows_; }
    bool canStop() const;
    bool working() const;

    const std::set<SenderKey>& checked() const;
    const std::map<SenderKey, std::string>& results() const;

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

    // For the gallery: ticks and result lines as if a run had left them, for
    // every row of each address given.
    void showForPreview(const std::set<std::string>& checked, const std::map<std::string, std::string>& results);

signals:
    void runChanged();

private:
    struct Run;
    static Task<> perform(std::shared_ptr<Run> run, MailPanelActions& actions, std::vector<BulkSender> senders);
    static Task<> openLink(MailPanelActions& actions, BulkSender sender);
    void update();

    MailState& state_;
    MailPanelActions& actions_;
    std::shared_ptr<Run> run_;
    RowList<SenderRow>* rows_;
    bool working_ = false;
    bool canStop_ = false;
};

}  // namespace corvane::app
