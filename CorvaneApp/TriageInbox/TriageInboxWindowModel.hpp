#pragma once
// TriageInboxWindowModel: the Triage Inbox window's own state and everything
// it shows, over the app's one scan model. The window holds only what the
// person chose (the category, the scan size, which sections and sender groups
// are open, how many pages each section shows, whether the decision trail is
// open); the scan, its progress and its results belong to TriageInboxModel,
// so a window opened again shows the last scan instead of starting over.
//
// What it offers the view, each group notifying only when one of its values
// changed: the top bar (pickers, the Scan button, Stop, the scale note), the
// status slot (the problem banner, the running progress with the activity
// card and the decision trail, or the line a finished or stopped scan left),
// the summary line, the unsorted note, the section list (a list model that
// changes by keyed inserts, moves and removals) and its empty state.
//
// The window starts a scan when it is shown and nothing has reported a total
// yet, or when the remote-triage settings changed since the scan it would
// show started (that scan no longer says how the mail is sorted now); it
// stops the scan when it closes (with autoScan). While it is open, a change of
// those settings is said under the summary until the next scan. Every scan it
// starts passes the effective scan size: the chosen one, cut to 100 unless
// remote triage is set up. Each new scan start returns every section to its
// first page.
//
// Main thread only. The app model is reached through plain values the caller
// keeps current: the remote-triage settings, whether remote triage is set up,
// and how a message is opened in Mail.

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "KestrelActivityModel.hpp"
#include "Kit/ActionButton.hpp"
#include "Kit/QtText.hpp"
#include "Kit/RowListModel.hpp"
#include "TriageInboxListModel.hpp"
#include "TriageInboxModel.hpp"
#include "TriageInboxTexts.hpp"

namespace corvane::app {

class AppModel;

// One choice of the scan-size picker.
struct ScanSizeRow {
    Q_GADGET
    Q_PROPERTY(QString title MEMBER title)
    Q_PROPERTY(qint64 size MEMBER size)
    // Kestrel off: only the sizes it is not needed for.
    Q_PROPERTY(bool choosable MEMBER choosable)

public:
    QString title;
    qint64 size = 0;
    bool choosable = false;
    bool operator==(const ScanSizeRow&) const = default;
};

// One decision of the trail.
struct TrailRow {
    Q_GADGET
    Q_PROPERTY(QString symbol MEMBER symbol)
    Q_PROPERTY(bool orange MEMBER orange)
    Q_PROPERTY(QString subject MEMBER subject)
    Q_PROPERTY(QString source MEMBER source)

public:
    QString symbol;  // its section's
    bool orange = false;
    QString subject;
    QString source;
    bool operator==(const TrailRow&) const = default;
};

class TriageInboxWindowModel : public QObject {
    Q_OBJECT
    // ----- Top bar -----
    Q_PROPERTY(QStringList categories READ categories CONSTANT)
    Q_PROPERTY(int categoryIndex READ categoryIndex WRITE setCategoryIndex NOTIFY topChanged)
    // ScanSizeRows.
    Q_PROPERTY(corvane::app::RowListModel* scanSizes READ scanSizes CONSTANT)
    Q_PROPERTY(int limitIndex READ limitIndex WRITE setLimitIndex NOTIFY topChanged)
    Q_PROPERTY(QString scanSizeToolTip READ scanSizeToolTip NOTIFY topChanged)
    Q_PROPERTY(bool scanning READ scanning NOTIFY statusChanged)
    Q_PROPERTY(corvane::app::ActionButton* scanButton READ scanButton CONSTANT)
    Q_PROPERTY(bool hasScaleNote READ hasScaleNote NOTIFY topChanged)
    Q_PROPERTY(QString scaleNoteSymbol READ scaleNoteSymbol NOTIFY topChanged)
    Q_PROPERTY(QString scaleNoteText READ scaleNoteText NOTIFY topChanged)
    // ----- Status slot -----
    // "none", "problem", "progress" (a running scan) or "ended".
    Q_PROPERTY(QString status READ status NOTIFY statusChanged)
    Q_PROPERTY(QString problem READ problem NOTIFY statusChanged)
    Q_PROPERTY(double progressValue READ progressValue NOTIFY statusChanged)
    Q_PROPERTY(double progressTotal READ progressTotal NOTIFY statusChanged)
    Q_PROPERTY(QString progressAccessibleLabel READ progressAccessibleLabel NOTIFY statusChanged)
    Q_PROPERTY(bool endFinished READ endFinished NOTIFY statusChanged)
    // A finished scan that sorted none of its messages: no green check.
    Q_PROPERTY(bool endSortedNothing READ endSortedNothing NOTIFY statusChanged)
    Q_PROPERTY(QString endLine READ endLine NOTIFY statusChanged)
    Q_PROPERTY(QString scannedText READ scannedText NOTIFY statusChanged)
    Q_PROPERTY(corvane::app::KestrelActivityModel* card READ card CONSTANT)
    // ----- Decision trail -----
    Q_PROPERTY(bool hasTrail READ hasTrail NOTIFY trailChanged)
    Q_PROPERTY(QString trailTitle READ trailTitle NOTIFY trailChanged)
    // TrailRows, newest first.
    Q_PROPERTY(corvane::app::RowListModel* trail READ trail CONSTANT)
    Q_PROPERTY(bool showDecisionTrail READ showDecisionTrail WRITE setShowDecisionTrail NOTIFY trailChanged)
    // ----- Summary line and unsorted note -----
    Q_PROPERTY(bool showSummary READ showSummary NOTIFY summaryChanged)
    Q_PROPERTY(QString needActionText READ needActionText NOTIFY summaryChanged)
    Q_PROPERTY(bool needActionOrange READ needActionOrange NOTIFY summaryChanged)
    Q_PROPERTY(QString sortedByText READ sortedByText NOTIFY summaryChanged)
    // The mark of a message this machine's model sorted, the longest mark:
    // the rows' marks take its width, so that their dates line up.
    Q_PROPERTY(QString localMark READ localMark CONSTANT)
    Q_PROPERTY(QString unsortedNote READ unsortedNote NOTIFY summaryChanged)
    // Said while the shown scan started under other remote-triage settings
    // than the current ones; empty otherwise.
    Q_PROPERTY(QString settingsNote READ settingsNote NOTIFY summaryChanged)
    // ----- Section list -----
    Q_PROPERTY(corvane::app::TriageInboxListModel* list READ list CONSTANT)
    // "none" while the list has sections, else "spinner", "nothing",
    // "filtered" (No mail in this view) or "clear" (the inbox-clear line).
    Q_PROPERTY(QString emptyState READ emptyState NOTIFY emptyChanged)
    Q_PROPERTY(QString emptyLine READ emptyLine NOTIFY emptyChanged)
    // The scan model, whose owed flashes the rows play.
    Q_PROPERTY(corvane::app::TriageInboxModel* scanModel READ scanModel CONSTANT)
    // ----- Popovers the gallery opens -----
    Q_PROPERTY(qint64 previewReceiptFor READ previewReceiptFor CONSTANT)
    Q_PROPERTY(bool previewAboutKestrel READ previewAboutKestrel CONSTANT)
    // The list's row the keyboard is on (-1: none), and whether on its mark.
    Q_PROPERTY(int previewKeyboardRow READ previewKeyboardRow CONSTANT)
    Q_PROPERTY(bool previewKeyboardOnMark READ previewKeyboardOnMark CONSTANT)

public:
    // The scan sizes offered, and the one a new window starts with.
    static constexpr int64_t initialLimit = 50;

    TriageInboxWindowModel(TriageInboxModel* scan, bool autoScan, std::shared_ptr<const triagetext::DateWords> dates,
                           QObject* parent = nullptr);
    ~TriageInboxWindowModel() override;

    // Keeps the triage settings, triageActive and openMessage in step with the app model.
    void link(AppModel& app);
    void setTriageActive(bool active);
    bool triageActive() const { return triageActive_; }
    // The remote-triage settings now; each scan the window starts runs under them.
    void setTriageSettings(TriageSettings settings);
    // The scan shown started under other remote-triage settings than the
    // current ones (false while either is unknown).
    bool settingsChangedSinceScan() const;
    void setOpenMessage(std::function<void(const std::string& accountID, int64_t messageID)> open);

    // ----- The window's choices -----
    TriageBucket category() const { return state_.category; }
    void setCategory(TriageBucket category);
    int64_t limit() const { return limit_; }
    void setLimit(int64_t limit);
    // The size a scan started now passes.
    int64_t effectiveLimit() const { return triagetext::effectiveLimit(limit_, triageActive_); }
    const InboxListState& listState() const { return state_; }

    // ----- What the view forwards -----
    // The window was shown / closed.
    Q_INVOKABLE void shown();
    Q_INVOKABLE void closed();
    Q_INVOKABLE void stop();
    // "Scan again" of the problem banner and of the inbox-clear line.
    Q_INVOKABLE void scanAgain();
    Q_INVOKABLE void toggleSection(const QString& title);
    Q_INVOKABLE void toggleSender(const QString& groupID);
    Q_INVOKABLE void showMore(const QString& sectionTitle);
    Q_INVOKABLE void showAll();
    Q_INVOKABLE void open(int row);
    // The receipt of the message in that row of the list (see TriageInboxListModel::receipt).
    Q_INVOKABLE corvane::app::DecisionReceiptValues receipt(int row) const { return list_->receipt(row); }

    // For the gallery: the window's choices and open popovers, set before the view is made.
    void setStateForPreview(InboxListState state, bool showDecisionTrail, std::optional<int64_t> receiptFor,
                            bool aboutKestrel);
    // For the gallery: the keyboard on that row of the list, or on its message's mark.
    void setKeyboardForPreview(int row, bool onMark);

    // ----- Read by the view -----
    QStringList categories() const;
    int categoryIndex() const;
    void setCategoryIndex(int index);
    RowList<ScanSizeRow>* scanSizes() const { return scanSizes_; }
    int limitIndex() const;
    void setLimitIndex(int index);
    QString scanSizeToolTip() const { return q(top_.toolTip); }
    bool scanning() const { return status_.scanning; }
    ActionButton* scanButton() const { return scanButton_; }
    bool hasScaleNote() const { return top_.scaleNote.has_value(); }
    QString scaleNoteSymbol() const { return top_.scaleNote ? q(top_.scaleNote->symbol) : QString(); }
    QString scaleNoteText() const { return top_.scaleNote ? q(top_.scaleNote->text) : QString(); }
    QString status() const { return q(status_.kind); }
    QString problem() const { return q(status_.problem); }
    double progressValue() const { return status_.progressValue; }
    double progressTotal() const { return status_.progressTotal; }
    QString progressAccessibleLabel() const { return q(status_.progressAccessibleLabel); }
    bool endFinished() const { return status_.endFinished; }
    bool endSortedNothing() const { return status_.endSortedNothing; }
    QString endLine() const { return q(status_.endLine); }
    QString scannedText() const { return q(status_.scannedText); }
    KestrelActivityModel* card() const { return card_; }
    bool hasTrail() const { return trail_.lines.size() > 0; }
    QString trailTitle() const { return q(trail_.title); }
    RowList<TrailRow>* trail() const { return trailRows_; }
    bool showDecisionTrail() const { return showDecisionTrail_; }
    void setShowDecisionTrail(bool shown);
    bool showSummary() const { return summary_.shown; }
    QString needActionText() const { return q(summary_.needAction); }
    bool needActionOrange() const { return summary_.orange; }
    QString sortedByText() const { return q(summary_.sortedBy); }
    QString localMark() const { return q(platform::thisMachineAtStart(platform::desktop())); }
    QString unsortedNote() const { return q(summary_.unsortedNote); }
    QString settingsNote() const { return q(summary_.settingsNote); }
    TriageInboxListModel* list() const { return list_; }
    TriageInboxModel* scanModel() const { return scan_; }
    QString emptyState() const { return q(empty_.kind); }
    QString emptyLine() const { return q(empty_.line); }
    qint64 previewReceiptFor() const { return previewReceiptFor_; }
    bool previewAboutKestrel() const { return previewAboutKestrel_; }
    int previewKeyboardRow() const { return previewKeyboardRow_; }
    bool previewKeyboardOnMark() const { return previewKeyboardOnMark_; }

    struct Top {
        int categoryIndex = 0;
        int limitIndex = 0;
        bool triageActive = false;
        std::string toolTip;
        std::optional<triagetext::ScaleNote> scaleNote;
        bool operator==(const Top&) const = default;
    };
    struct Status {
        std::string kind = "none";
        bool scanning = false;
        std::string problem;
        double progressValue = 0;
        double progressTotal = 1;
        std::string progressAccessibleLabel;
        bool endFinished = false;
        bool endSortedNothing = false;
        std::string endLine;
        std::string scannedText;
        bool operator==(const Status&) const = default;
    };
    struct TrailLine {
        std::string symbol;
        bool orange = false;
        std::string subject;
        std::string source;
        bool operator==(const TrailLine&) const = default;
    };
    struct Trail {
        std::string title;
        std::vector<TrailLine> lines;
        bool operator==(const Trail&) const = default;
    };
    struct Summary {
        bool shown = false;
        std::string needAction;
        bool orange = false;
        std::string sortedBy;
        std::string unsortedNote;
        std::string settingsNote;
        bool operator==(const Summary&) const = default;
    };
    struct Empty {
        std::string kind = "none";
        std::string line;
        bool operator==(const Empty&) const = default;
    };
    const Top& top() const { return top_; }
    const Status& statusValues() const { return status_; }
    const Trail& trailValues() const { return trail_; }
    const Summary& summary() const { return summary_; }
    const Empty& empty() const { return empty_; }

signals:
    void topChanged();
    void statusChanged();
    void trailChanged();
    void summaryChanged();
    void emptyChanged();

private:
    static Task<std::optional<std::string>> scanAndWait(QPointer<TriageInboxWindowModel> self);
    void startScan();
    void refreshTop();
    void refreshStatus();
    void refreshTrail();
    void refreshSummary();
    void refreshList();
    void refreshEmpty();

    QPointer<TriageInboxModel> scan_;
    const bool autoScan_;
    std::shared_ptr<const triagetext::DateWords> dates_;
    std::function<void(const std::string&, int64_t)> openMessage_;
    bool triageActive_ = false;
    std::optional<TriageSettings> settings_;
    int64_t limit_ = initialLimit;
    InboxListState state_;
    bool showDecisionTrail_ = false;
    qint64 previewReceiptFor_ = -1;
    bool previewAboutKestrel_ = false;
    int previewKeyboardRow_ = -1;
    bool previewKeyboardOnMark_ = false;

    ActionButton* scanButton_;
    RowList<ScanSizeRow>* scanSizes_;
    RowList<TrailRow>* trailRows_;
    KestrelActivityModel* card_;
    TriageInboxListModel* list_;

    Top top_;
    Status status_;
    Trail trail_;
    Summary summary_;
    Empty empty_;
};

}  // namespace corvane::app
