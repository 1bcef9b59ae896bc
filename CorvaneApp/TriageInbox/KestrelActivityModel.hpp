#pragma once
// KestrelActivityModel: what the Triage Inbox window's activity card shows
// about the scan, read from the scan model: a header (status light, "Sorting
// 12 of 50" and the like, who decides, the elapsed seconds), the latest
// decision as the pacer lets it change, and a tally of where the answers came
// from. While a scan runs the elapsed seconds are read again every second.
//
// Each group of values (header, latest, tally) notifies only when one of its
// values changed. Main thread only.

#include <QObject>
#include <QPointer>
#include <QString>

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "Kit/QtText.hpp"
#include "System/Scheduler.hpp"
#include "TriageInboxTexts.hpp"

namespace corvane::app {

class TriageInboxModel;

class KestrelActivityModel : public QObject {
    Q_OBJECT
    // "dot" (a breathing orange dot) while scanning, "check" when finished, else "pause".
    Q_PROPERTY(QString light READ light NOTIFY headerChanged)
    Q_PROPERTY(QString headerText READ headerText NOTIFY headerChanged)
    Q_PROPERTY(QString subtitle READ subtitle NOTIFY headerChanged)
    Q_PROPERTY(bool showInfoButton READ showInfoButton NOTIFY headerChanged)
    Q_PROPERTY(QString elapsedText READ elapsedText NOTIFY headerChanged)
    Q_PROPERTY(bool hasLatest READ hasLatest NOTIFY latestChanged)
    // The shown decision's message id: a new one replaces the row.
    Q_PROPERTY(qint64 latestID READ latestID NOTIFY latestChanged)
    Q_PROPERTY(QString latestSymbol READ latestSymbol NOTIFY latestChanged)
    Q_PROPERTY(bool latestOrange READ latestOrange NOTIFY latestChanged)
    Q_PROPERTY(QString latestSubject READ latestSubject NOTIFY latestChanged)
    Q_PROPERTY(QString latestSender READ latestSender NOTIFY latestChanged)
    Q_PROPERTY(QString latestSection READ latestSection NOTIFY latestChanged)
    Q_PROPERTY(QString latestSource READ latestSource NOTIFY latestChanged)
    Q_PROPERTY(QString latestAccessibleLabel READ latestAccessibleLabel NOTIFY latestChanged)
    Q_PROPERTY(qint64 askedKestrel READ askedKestrel NOTIFY tallyChanged)
    Q_PROPERTY(qint64 savedAnswers READ savedAnswers NOTIFY tallyChanged)
    Q_PROPERTY(qint64 onThisMac READ onThisMac NOTIFY tallyChanged)
    // The label of onThisMac: "on this Mac", or "on this computer".
    Q_PROPERTY(QString onThisMacLabel READ onThisMacLabel CONSTANT)

public:
    static constexpr std::chrono::seconds tick{1};

    explicit KestrelActivityModel(TriageInboxModel* scan, QObject* parent = nullptr);
    ~KestrelActivityModel() override;

    void setTriageActive(bool active);

    struct Header {
        std::string light;
        std::string text;
        std::string subtitle;
        bool showInfoButton = false;
        std::string elapsed;
        bool operator==(const Header&) const = default;
    };
    struct Latest {
        int64_t id = 0;
        std::string symbol;
        bool orange = false;
        std::string subject;
        std::string sender;
        std::string section;
        std::string source;
        std::string accessibleLabel;
        bool operator==(const Latest&) const = default;
    };
    struct Tally {
        int64_t askedKestrel = 0;
        int64_t savedAnswers = 0;
        int64_t onThisMac = 0;
        bool operator==(const Tally&) const = default;
    };
    const Header& header() const { return header_; }
    const std::optional<Latest>& latest() const { return latest_; }
    const Tally& tally() const { return tally_; }

    QString light() const { return q(header_.light); }
    QString headerText() const { return q(header_.text); }
    QString subtitle() const { return q(header_.subtitle); }
    bool showInfoButton() const { return header_.showInfoButton; }
    QString elapsedText() const { return q(header_.elapsed); }
    bool hasLatest() const { return latest_.has_value(); }
    qint64 latestID() const { return latest_ ? latest_->id : 0; }
    QString latestSymbol() const { return latest_ ? q(latest_->symbol) : QString(); }
    bool latestOrange() const { return latest_ && latest_->orange; }
    QString latestSubject() const { return latest_ ? q(latest_->subject) : QString(); }
    QString latestSender() const { return latest_ ? q(latest_->sender) : QString(); }
    QString latestSection() const { return latest_ ? q(latest_->section) : QString(); }
    QString latestSource() const { return latest_ ? q(latest_->source) : QString(); }
    QString latestAccessibleLabel() const { return latest_ ? q(latest_->accessibleLabel) : QString(); }
    qint64 askedKestrel() const { return tally_.askedKestrel; }
    qint64 savedAnswers() const { return tally_.savedAnswers; }
    qint64 onThisMac() const { return tally_.onThisMac; }
    QString onThisMacLabel() const { return q(triagetext::localTallyLabel()); }

signals:
    void headerChanged();
    void latestChanged();
    void tallyChanged();

private:
    void refreshHeader();
    void refreshLatest();
    void refreshTally();
    // Keeps the one-second tick running exactly while a scan runs.
    void followScanning();
    void scheduleTick();

    QPointer<TriageInboxModel> scan_;
    bool triageActive_ = false;
    Header header_;
    std::optional<Latest> latest_;
    Tally tally_;
    std::shared_ptr<TimerHandle> ticker_;
};

}  // namespace corvane::app
