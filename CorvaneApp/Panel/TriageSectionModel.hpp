#pragma once
// The Triage section's model: the Kestrel switch with its privacy line, the
// key step (a masked field and "Save key", or "Forget key" once a key is
// saved), the account step with a "Saved" mark per ticked account, the Open
// Triage Inbox button, the receipt of what left this Mac with "Forget every
// decision" (and, when the decisions cannot be read, the store's sentence
// above it, whatever the counts), and the classifier questions editor with its examples.
//
// Everything it shows of the settings comes from MailState's stored config,
// so a failed write shows the old state again; every change goes through
// MailPanelActions. Its own state lives as long as the section is on screen
// (the view makes it): the question texts being edited, whether the editor
// and the examples are open, and the accounts' "Saved" marks. The text typed
// into the key field lives longer, in a TriageKeyDraft the panel keeps; only
// a key saved with "Save key" or Return reaches the app's settings.
//
// The saved key is never shown back, logged or put into a message: the view
// only ever sees the text being typed and, once saved, the step's title.
//
// Main thread only.

#include <QObject>
#include <QPointer>
#include <QString>

#include <map>
#include <memory>
#include <string>

#include "Kit/ActionButton.hpp"
#include "Kit/RowListModel.hpp"
#include "MailPanelPresenters.hpp"
#include "MailPanelSource.hpp"
#include "QuestionExamples.hpp"

namespace corvane::app {

// One built-in example of the examples popover.
struct QuestionExampleRow {
    Q_GADGET
    Q_PROPERTY(QString text MEMBER text)
    Q_PROPERTY(QString why MEMBER why)

public:
    QString text;
    QString why;
    bool operator==(const QuestionExampleRow&) const = default;
};

// A numbered step of the section.
struct TriageStepValues {
    Q_GADGET
    Q_PROPERTY(int number MEMBER number)
    Q_PROPERTY(bool done MEMBER done)
    Q_PROPERTY(QString title MEMBER title)
    Q_PROPERTY(QString badge MEMBER badge)
    Q_PROPERTY(QString accessibleName MEMBER accessibleName)

public:
    int number = 0;
    bool done = false;
    QString title;
    QString badge;  // its symbol: "checkmark.circle.fill" or "<n>.circle"
    QString accessibleName;
    bool operator==(const TriageStepValues&) const = default;
};

// A Mail account of the accounts step.
struct TriageAccountRow {
    Q_GADGET
    Q_PROPERTY(QString id MEMBER id)
    Q_PROPERTY(QString address MEMBER address)
    Q_PROPERTY(bool ticked MEMBER ticked)

public:
    QString id;
    QString address;
    bool ticked = false;
    bool operator==(const TriageAccountRow&) const = default;
};

// A line of the receipt: what was sent where, and how many.
struct TriageReceiptRow {
    Q_GADGET
    Q_PROPERTY(QString label MEMBER label)
    Q_PROPERTY(qint64 value MEMBER value)
    Q_PROPERTY(QString probe MEMBER probe)

public:
    QString label;
    qint64 value = 0;
    QString probe;  // names the row's render probes
    bool operator==(const TriageReceiptRow&) const = default;
};

// The examples popover: one slot's built-in examples at a time, starting on
// "Category" each time it is made. "Use this" hands the example on.
class QuestionExamplesModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(QStringList slotTitles READ slotTitles CONSTANT)
    Q_PROPERTY(int slot READ slot WRITE setSlot NOTIFY slotChanged)
    Q_PROPERTY(QString purpose READ purpose NOTIFY slotChanged)
    // QuestionExampleRows of the slot shown.
    Q_PROPERTY(corvane::app::RowListModel* examples READ examples CONSTANT)

public:
    using Use = std::function<void(const QuestionExample&)>;
    explicit QuestionExamplesModel(Use use, QObject* parent = nullptr);

    QStringList slotTitles() const;
    int slot() const { return slot_; }
    void setSlot(int slot);
    QString purpose() const;
    RowList<QuestionExampleRow>* examples() const { return examples_; }

    Q_INVOKABLE void use(int row);

signals:
    void slotChanged();

private:
    void showSlot();

    Use use_;
    int slot_ = 0;
    RowList<QuestionExampleRow>* examples_;
};

// The text typed into the key field and not saved yet. The panel's sections
// model keeps one for as long as the panel's models live, so what was typed
// survives the section closing and the panel hiding; a successful save
// empties it. Notifies only when the text changes.
class TriageKeyDraft : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

    const std::string& text() const { return text_; }
    void setText(std::string text);

signals:
    void changed();

private:
    std::string text_;
};

class TriageSectionModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool switchOn READ switchOn NOTIFY lookChanged)
    Q_PROPERTY(QString switchSymbol READ switchSymbol NOTIFY lookChanged)
    Q_PROPERTY(QString privacyText READ privacyText NOTIFY lookChanged)
    Q_PROPERTY(int privacyLines READ privacyLines NOTIFY lookChanged)
    Q_PROPERTY(int privacyReservedLines READ privacyReservedLines NOTIFY lookChanged)
    Q_PROPERTY(bool steps READ steps NOTIFY lookChanged)
    Q_PROPERTY(corvane::app::TriageStepValues keyStep READ keyStep NOTIFY lookChanged)
    Q_PROPERTY(corvane::app::TriageStepValues accountsStep READ accountsStep NOTIFY lookChanged)
    Q_PROPERTY(bool keySaved READ keySaved NOTIFY lookChanged)
    Q_PROPERTY(QString keyInput READ keyInput WRITE setKeyInput NOTIFY keyInputChanged)
    Q_PROPERTY(bool saveKeyEnabled READ saveKeyEnabled NOTIFY keyInputChanged)
    Q_PROPERTY(corvane::app::ActionButton* saveKeyButton READ saveKeyButton CONSTANT)
    Q_PROPERTY(QString consoleHost READ consoleHost CONSTANT)
    // TriageAccountRows.
    Q_PROPERTY(corvane::app::RowListModel* accounts READ accounts CONSTANT)
    Q_PROPERTY(bool openProminent READ openProminent NOTIFY lookChanged)
    Q_PROPERTY(bool openEnabled READ openEnabled NOTIFY lookChanged)
    Q_PROPERTY(bool receiptShown READ receiptShown NOTIFY lookChanged)
    Q_PROPERTY(QString receiptTitle READ receiptTitle NOTIFY lookChanged)
    Q_PROPERTY(QString receiptNote READ receiptNote NOTIFY lookChanged)
    // Why the decisions could not be read; empty when they could.
    Q_PROPERTY(QString receiptProblem READ receiptProblem NOTIFY lookChanged)
    Q_PROPERTY(QString noAccountsHint READ noAccountsHint NOTIFY lookChanged)
    // TriageReceiptRows.
    Q_PROPERTY(corvane::app::RowListModel* receiptRows READ receiptRows CONSTANT)
    Q_PROPERTY(bool forgetVisible READ forgetVisible NOTIFY receiptChanged)
    Q_PROPERTY(bool editingQuestions READ editingQuestions NOTIFY editorChanged)
    Q_PROPERTY(QString questionKind READ questionKind WRITE setQuestionKind NOTIFY questionsChanged)
    Q_PROPERTY(QString questionNeedsReply READ questionNeedsReply WRITE setQuestionNeedsReply NOTIFY questionsChanged)
    Q_PROPERTY(QString questionActionRequired READ questionActionRequired WRITE setQuestionActionRequired NOTIFY
                   questionsChanged)
    Q_PROPERTY(QString questionUrgency READ questionUrgency WRITE setQuestionUrgency NOTIFY questionsChanged)
    Q_PROPERTY(bool saveQuestionsEnabled READ saveQuestionsEnabled NOTIFY questionsChanged)
    Q_PROPERTY(corvane::app::ActionButton* useDefaultsButton READ useDefaultsButton CONSTANT)
    Q_PROPERTY(corvane::app::ActionButton* saveQuestionsButton READ saveQuestionsButton CONSTANT)
    Q_PROPERTY(bool showingExamples READ showingExamples WRITE setShowingExamples NOTIFY editorChanged)
    Q_PROPERTY(corvane::app::QuestionExamplesModel* examples READ examples NOTIFY editorChanged)

public:
    static constexpr const char* consoleHostName = "console.brightmoor.example";
    static constexpr const char* consoleURL = "https://console.brightmoor.example/keys";

    // The draft outlives the model.
    TriageSectionModel(MailState& state, MailPanelActions& actions, TriageKeyDraft& keyDraft,
                       std::shared_ptr<Scheduler> scheduler, QObject* parent = nullptr);
    ~TriageSectionModel() override;

    const mailpanel::TriageLook& look() const { return look_; }
    bool switchOn() const { return look_.switchOn; }
    QString switchSymbol() const { return QString::fromStdString(look_.switchSymbol); }
    QString privacyText() const { return QString::fromStdString(look_.privacyText); }
    QString receiptTitle() const { return QString::fromStdString(look_.receiptTitle); }
    QString receiptNote() const { return QString::fromStdString(look_.receiptNote); }
    QString receiptProblem() const { return QString::fromStdString(look_.receiptProblem); }
    QString noAccountsHint() const { return QString::fromStdString(look_.noAccountsHint); }
    int privacyLines() const { return look_.privacyLines; }
    int privacyReservedLines() const { return look_.privacyReservedLines; }
    bool steps() const { return look_.steps; }
    TriageStepValues keyStep() const;
    TriageStepValues accountsStep() const;
    bool keySaved() const { return look_.keySaved; }
    QString keyInput() const { return QString::fromStdString(keyDraft_.text()); }
    void setKeyInput(const QString& text) { keyDraft_.setText(text.toStdString()); }
    bool saveKeyEnabled() const { return mailpanel::saveKeyEnabled(keyDraft_.text()); }
    ActionButton* saveKeyButton() const { return saveKeyButton_; }
    QString consoleHost() const { return QString::fromUtf8(consoleHostName); }
    RowList<TriageAccountRow>* accounts() const { return accounts_; }
    bool openProminent() const { return look_.openProminent; }
    bool openEnabled() const { return look_.openEnabled; }
    bool receiptShown() const { return look_.receipt; }
    RowList<TriageReceiptRow>* receiptRows() const { return receiptRows_; }
    bool forgetVisible() const { return forgetVisible_; }

    bool editingQuestions() const { return editingQuestions_; }
    QString questionKind() const { return questionKind_; }
    void setQuestionKind(const QString& t) { setQuestion(questionKind_, t); }
    QString questionNeedsReply() const { return questionNeedsReply_; }
    void setQuestionNeedsReply(const QString& t) { setQuestion(questionNeedsReply_, t); }
    QString questionActionRequired() const { return questionActionRequired_; }
    void setQuestionActionRequired(const QString& t) { setQuestion(questionActionRequired_, t); }
    QString questionUrgency() const { return questionUrgency_; }
    void setQuestionUrgency(const QString& t) { setQuestion(questionUrgency_, t); }
    bool saveQuestionsEnabled() const;
    ActionButton* useDefaultsButton() const { return useDefaultsButton_; }
    ActionButton* saveQuestionsButton() const { return saveQuestionsButton_; }
    bool showingExamples() const { return examples_ != nullptr; }
    void setShowingExamples(bool shown);
    QuestionExamplesModel* examples() const { return examples_; }

    // The section came on screen: the question fields take the stored
    // questions (or the built-in ones).
    Q_INVOKABLE void appeared();
    Q_INVOKABLE void setEnabled(bool enabled);
    // Return in the key field: saves the typed key, and empties the field
    // once it is saved.
    Q_INVOKABLE void submitKey();
    Q_INVOKABLE void forgetKey();
    Q_INVOKABLE void openConsole();
    // A click on an account's checkbox, by its row.
    Q_INVOKABLE void toggleAccount(int row);
    // The "Saved" mark of the account of that row.
    Q_INVOKABLE corvane::app::SavedIndicator* savedIndicator(int row);
    Q_INVOKABLE void openTriageInbox();
    Q_INVOKABLE void forgetDecisions();
    Q_INVOKABLE void toggleQuestions();

    // The "Save questions" and "Use defaults" steps, as the buttons run them.
    bool saveQuestions();
    void useDefaults();

    // For the gallery: the editor shown open, with the examples on a slot.
    void showEditorForPreview(bool editing, std::optional<int> examplesSlot);

signals:
    void lookChanged();
    void keyInputChanged();
    void receiptChanged();
    void editorChanged();
    void questionsChanged();

private:
    void update();
    bool saveKey();
    void setQuestion(QString& field, const QString& text);
    void fillQuestions(const Kestrel::Questions& questions);
    void useExample(const QuestionExample& example);
    SavedIndicator* indicatorFor(const std::string& accountID);

    MailState& state_;
    MailPanelActions& actions_;
    TriageKeyDraft& keyDraft_;
    std::shared_ptr<Scheduler> scheduler_;
    mailpanel::TriageLook look_;
    RowList<TriageAccountRow>* accounts_;
    RowList<TriageReceiptRow>* receiptRows_;
    bool forgetVisible_ = false;
    ActionButton* saveKeyButton_;
    ActionButton* useDefaultsButton_;
    ActionButton* saveQuestionsButton_;
    bool editingQuestions_ = false;
    QString questionKind_;
    QString questionNeedsReply_;
    QString questionActionRequired_;
    QString questionUrgency_;
    QPointer<QuestionExamplesModel> examples_;
    std::map<std::string, SavedIndicator*> indicators_;
};

}  // namespace corvane::app
