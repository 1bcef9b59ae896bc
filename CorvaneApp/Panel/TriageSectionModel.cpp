/*
 * Turns the mail state into the values and rows the Triage section shows, and hands the person's
 * clicks and texts to MailPanelActions. Stored settings flow one way: MailState::changed runs
 * update(), which rebuilds the look, the account rows and the receipt. The question fields are the
 * exception, edited in place and refilled from the stored config only by appeared() and after a
 * successful save. The examples model is made when its popover opens and passes a chosen example
 * back through a callback that fills the field of the example's slot.
 */
#include "TriageSectionModel.hpp"

#include "Kit/QtText.hpp"
#include "State/WindowRouter.hpp"

namespace corvane::app {

namespace {
namespace TriageSectionModel_cpp {

TriageStepValues stepValue(const mailpanel::StepLook& step) {
    return {step.number, step.done, q(step.title), q(step.badge), q(step.accessibilityLabel)};
}

ActionButton::Fields fields(const char* title, ActionButton::Style style, ActionButton::ControlSize size) {
    ActionButton::Fields f;
    f.title = title;
    f.style = style;
    f.controlSize = size;
    return f;
}

}  // namespace TriageSectionModel_cpp
}  // namespace

// ---------------------------------------------------------------------------
// The examples

QuestionExamplesModel::QuestionExamplesModel(Use use, QObject* parent)
    : QObject(parent), use_(std::move(use)), examples_(new RowList<QuestionExampleRow>(this)) {
    showSlot();
}

// Listed in the order of allCases(), so a title's position is the number setSlot() takes.
QStringList QuestionExamplesModel::slotTitles() const {
    QStringList titles;
    for (auto slot : QuestionSlot::allCases()) titles << q(slot.title());
    return titles;
}

// slot_ indexes allCases() without a check elsewhere, so a number out of range must be refused
// here. The rows are replaced before the signal, so a listener finds the rows and the purpose of
// the same slot.
void QuestionExamplesModel::setSlot(int slot) {
    if (slot < 0 || slot >= int(QuestionSlot::allCases().size()) || slot == slot_) return;
    slot_ = slot;
    showSlot();
    emit slotChanged();
}

QString QuestionExamplesModel::purpose() const { return q(QuestionSlot::allCases()[size_t(slot_)].purpose()); }

void QuestionExamplesModel::showSlot() {
    std::vector<QuestionExampleRow> rows;
    for (const auto& e : QuestionExamples::forSlot(QuestionSlot::allCases()[size_t(slot_)]))
        rows.push_back({q(e.text), q(e.why)});
    examples_->set(std::move(rows));
}

// The example is looked up again because the rows hold only its text and reason, while the
// receiver also needs its slot. The row number fits since both lists come from the same forSlot()
// call.
void QuestionExamplesModel::use(int row) {
    const auto examples = QuestionExamples::forSlot(QuestionSlot::allCases()[size_t(slot_)]);
    if (row < 0 || size_t(row) >= examples.size() || !use_) return;
    use_(examples[size_t(row)]);
}

// ---------------------------------------------------------------------------
// The typed key

void TriageKeyDraft::setText(std::string text) {
    // An unchanged text ends here, so a field that writes back what it was just told does not set
    // off another round of signals.
    if (text == text_) return;
    text_ = std::move(text);
    emit changed();
}

// ---------------------------------------------------------------------------
// The section

TriageSectionModel::TriageSectionModel(MailState& state, MailPanelActions& actions, TriageKeyDraft& keyDraft,
                                       std::shared_ptr<Scheduler> scheduler, QObject* parent)
    : QObject(parent),
      state_(state),
      actions_(actions),
      keyDraft_(keyDraft),
      scheduler_(std::move(scheduler)),
      accounts_(new RowList<TriageAccountRow>(this)),
      receiptRows_(new RowList<TriageReceiptRow>(this)) {
    // The buttons' actions hold this guarded pointer instead of a bare this, so an action that
    // runs after the model is gone finds null.
    QPointer<TriageSectionModel> self(this);
    saveKeyButton_ = new ActionButton(
        TriageSectionModel_cpp::fields("Save key", ActionButton::Style::Prominent, ActionButton::ControlSize::Regular),
        [self]() -> Task<std::optional<std::string>> {
            // A refused save, or a model that is gone, ends the action with an error, so "Saved"
            // is returned only when saveKey() succeeded.
            if (!self || !self->saveKey()) throw SaveFailure::couldNotSave();
            co_return std::string("Saved");
        },
        scheduler_, this);
    useDefaultsButton_ = new ActionButton(
        TriageSectionModel_cpp::fields("Use defaults", ActionButton::Style::Bordered, ActionButton::ControlSize::Small),
        [self]() -> Task<std::optional<std::string>> {
            if (self) self->useDefaults();
            co_return std::string("Defaults loaded");
        },
        scheduler_, this);
    saveQuestionsButton_ = new ActionButton(
        TriageSectionModel_cpp::fields("Save questions", ActionButton::Style::Bordered,
                                       ActionButton::ControlSize::Small),
        [self]() -> Task<std::optional<std::string>> {
            if (!self || !self->saveQuestions()) throw SaveFailure::couldNotSave();
            co_return std::string("Saved");
        },
        scheduler_, this);
    // Gives the fields and the look their first values before anything is connected. The built-in
    // questions stand in until appeared() brings the stored ones.
    fillQuestions(Kestrel::Questions::defaults());
    update();
    connect(&state_, &MailState::changed, this, &TriageSectionModel::update);
    connect(&keyDraft_, &TriageKeyDraft::changed, this, &TriageSectionModel::keyInputChanged);
}

TriageSectionModel::~TriageSectionModel() = default;

// Runs on every change of the state, so the signals are held back unless the look or the forget
// button's visibility really differs. The two are compared apart because forgetVisible has its own
// signal, receiptChanged().
void TriageSectionModel::update() {
    const MailSnapshot& s = state_.snapshot();
    auto look = mailpanel::triageLook(s.config, s.bothGranted, s.triageActive, s.triageReceipt, s.desktop);
    if (look != look_) {
        look_ = std::move(look);
        emit lookChanged();
    }
    // Has to come after look_ is renewed: the ticks are taken from look_.tickedIDs, and would
    // otherwise be those of the previous state.
    std::vector<TriageAccountRow> accounts;
    for (const auto& account : s.accounts)
        accounts.push_back({q(account.id), q(account.primaryAddress()), look_.tickedIDs.count(account.id) > 0});
    accounts_->set(std::move(accounts));
    std::vector<TriageReceiptRow> rows;
    for (const auto& row : mailpanel::receiptRows(s.triageReceipt, s.desktop))
        rows.push_back({q(row.label), row.value, q(row.probe)});
    receiptRows_->set(std::move(rows));
    const bool forget = mailpanel::forgetVisible(s.triageReceipt);
    if (forget != forgetVisible_) {
        forgetVisible_ = forget;
        emit receiptChanged();
    }
}

TriageStepValues TriageSectionModel::keyStep() const { return TriageSectionModel_cpp::stepValue(look_.keyStep); }
TriageStepValues TriageSectionModel::accountsStep() const {
    return TriageSectionModel_cpp::stepValue(look_.accountsStep);
}

// Replaces whatever is in the question fields, so edits not saved by then are gone.
void TriageSectionModel::appeared() {
    const auto& stored = state_.snapshot().config.triageQuestions;
    fillQuestions(stored ? *stored : Kestrel::Questions::defaults());
}

void TriageSectionModel::setEnabled(bool enabled) { actions_.setTriage(enabled); }

// The result is dropped: after a refused save the typed key simply stays in the field.
void TriageSectionModel::submitKey() { (void)saveKey(); }

// The draft is emptied only once the save is accepted, so a failed one costs no typing. Emptying
// it emits the draft's changed(), which reaches the view as keyInputChanged().
bool TriageSectionModel::saveKey() {
    if (!actions_.saveTriageKey(keyDraft_.text())) return false;
    keyDraft_.setText({});
    return true;
}

void TriageSectionModel::forgetKey() { actions_.forgetTriageKey(); }

void TriageSectionModel::openConsole() { actions_.openURL(consoleURL); }

// The row counts in the snapshot's account list, which update() turns into rows in the same order.
// A row that no longer exists is ignored.
void TriageSectionModel::toggleAccount(int row) {
    const auto& accounts = state_.snapshot().accounts;
    if (row < 0 || size_t(row) >= accounts.size()) return;
    // A copy, because the id is needed after the toggle, and a reference into the snapshot might
    // not outlast a change of state.
    const MailAccount account = accounts[size_t(row)];
    actions_.toggleTriageAccount(account);
    // The mark shows whether the save worked or not; a second click while it
    // shows leaves its hold running.
    indicatorFor(account.id)->setShown(true);
}

// Makes the mark on first request, so the view and toggleAccount() get the same object whichever
// comes first. Null for a row out of range.
SavedIndicator* TriageSectionModel::savedIndicator(int row) {
    const auto& accounts = state_.snapshot().accounts;
    if (row < 0 || size_t(row) >= accounts.size()) return nullptr;
    return indicatorFor(accounts[size_t(row)].id);
}

// Keyed by the account's id and not its row, so a mark stays with its account when the list
// changes order. The marks are children of this model and are kept until it goes.
SavedIndicator* TriageSectionModel::indicatorFor(const std::string& accountID) {
    auto found = indicators_.find(accountID);
    if (found != indicators_.end()) return found->second;
    auto* indicator = new SavedIndicator(scheduler_, this);
    indicators_.emplace(accountID, indicator);
    return indicator;
}

void TriageSectionModel::openTriageInbox() { actions_.openWindow(windowIDs::triageInbox); }

// Started without waiting for it to finish, so no outcome is handled here.
void TriageSectionModel::forgetDecisions() { detach(actions_.clearTriageDecisions()); }

void TriageSectionModel::toggleQuestions() {
    editingQuestions_ = !editingQuestions_;
    emit editorChanged();
}

// field is one of this model's own four question members, changed in place. Nothing is stored
// until saveQuestions().
void TriageSectionModel::setQuestion(QString& field, const QString& text) {
    if (field == text) return;
    field = text;
    emit questionsChanged();
}

void TriageSectionModel::fillQuestions(const Kestrel::Questions& questions) {
    // By member name: the stored order (kind, needsReply, urgency,
    // actionRequired) is not the screen's.
    const QString kind = QString::fromStdString(questions.kind);
    const QString needsReply = QString::fromStdString(questions.needsReply);
    const QString actionRequired = QString::fromStdString(questions.actionRequired);
    const QString urgency = QString::fromStdString(questions.urgency);
    // All four are compared before any is assigned, so a refill with the same wording is silent
    // and a real one emits a single signal, with every field already new.
    if (kind == questionKind_ && needsReply == questionNeedsReply_ && actionRequired == questionActionRequired_ &&
        urgency == questionUrgency_)
        return;
    questionKind_ = kind;
    questionNeedsReply_ = needsReply;
    questionActionRequired_ = actionRequired;
    questionUrgency_ = urgency;
    emit questionsChanged();
}

// Judges the fields as they stand, before sanitized() has been applied, and is read again with
// each questionsChanged().
bool TriageSectionModel::saveQuestionsEnabled() const {
    return mailpanel::questionsSavable({questionKind_.toStdString(), questionNeedsReply_.toStdString(),
                                        questionActionRequired_.toStdString(), questionUrgency_.toStdString()});
}

// Starts from the defaults and overwrites by member name, so the differing orders of screen and
// store cannot swap two questions.
bool TriageSectionModel::saveQuestions() {
    Kestrel::Questions typed = Kestrel::Questions::defaults();
    typed.kind = questionKind_.toStdString();
    typed.needsReply = questionNeedsReply_.toStdString();
    typed.urgency = questionUrgency_.toStdString();
    typed.actionRequired = questionActionRequired_.toStdString();
    if (!actions_.saveTriageQuestions(typed.sanitized())) {
        // The typed wording stays in the fields, so nothing the person wrote
        // is lost to a failed save.
        return false;
    }
    // Refilled from the config and not from typed, so the fields show the wording as it is stored,
    // including what sanitized() altered.
    const auto& stored = state_.snapshot().config.triageQuestions;
    fillQuestions(stored ? *stored : Kestrel::Questions::defaults());
    return true;
}

// Only fills the fields; the stored questions stay as they are until "Save questions" is used.
void TriageSectionModel::useDefaults() { fillQuestions(Kestrel::Questions::defaults()); }

// The field is chosen by the example's own slot and not by the slot the popover shows. The text
// replaces what was typed there, unsaved.
void TriageSectionModel::useExample(const QuestionExample& example) {
    const QString text = QString::fromStdString(example.text);
    switch (example.slot) {
        case QuestionSlot::kind:
            setQuestion(questionKind_, text);
            break;
        case QuestionSlot::needsReply:
            setQuestion(questionNeedsReply_, text);
            break;
        case QuestionSlot::actionRequired:
            setQuestion(questionActionRequired_, text);
            break;
        case QuestionSlot::urgency:
            setQuestion(questionUrgency_, text);
            break;
    }
}

void TriageSectionModel::setShowingExamples(bool shown) {
    if (shown == showingExamples()) return;
    if (shown) {
        // A new model each time, which is why the popover starts on its first slot again. The
        // callback may hold this, since the examples model is a child of this one.
        examples_ = new QuestionExamplesModel([this](const QuestionExample& e) { useExample(e); }, this);
    } else {
        // Deletion is put off to the event loop, as the call may come from a handler still using
        // the examples. Clearing the pointer at once makes showingExamples() false before the
        // signal goes out.
        examples_->deleteLater();
        examples_ = nullptr;
    }
    emit editorChanged();
}

void TriageSectionModel::showEditorForPreview(bool editing, std::optional<int> examplesSlot) {
    editingQuestions_ = editing;
    if (examplesSlot) {
        // The examples must exist before a slot can be set on them; a number out of range leaves
        // the slot as it was.
        setShowingExamples(true);
        examples_->setSlot(*examplesSlot);
    }
    // Emitted here as well because setShowingExamples() is silent when the popover is already
    // open, and is not called at all without a slot.
    emit editorChanged();
}

}  // namespace corvane::app
