/*
 * Holds the state behind the status panel and behind a single section's card. StatusPanelModel
 * recomputes the layout and message on AppState::changed, keeps them, and signals the two
 * separately; its section getters look the kept layout up by key. PanelSectionState works the
 * other way round: the view writes inputs through the setters, and each real change recomputes the
 * look from the flags and the open or closed choice. The two meet in autoOpenOf(), which gives
 * both the same three-valued encoding of an optional bool.
 */
#include "StatusPanelModel.hpp"

#include "AssistantRowsModel.hpp"
#include "Kit/ActionButton.hpp"
#include "Kit/UpdateCheck.hpp"
#include "SetupChecklistModel.hpp"
#include "State/AppActions.hpp"
#include "State/WindowRouter.hpp"

namespace corvane::app {

// ---------------------------------------------------------------------------
// The panel

StatusPanelModel::StatusPanelModel(AppState& state, AppActions& actions, std::shared_ptr<Updater> updater,
                                   std::shared_ptr<Scheduler> scheduler,
                                   std::shared_ptr<AssistantDetailServices> detailServices, QObject* parent)
    : QObject(parent),
      state_(state),
      actions_(actions),
      setup_(new SetupChecklistModel(state, actions, this)),
      assistants_(new AssistantRowsModel(state, actions, std::move(detailServices), this)),
      updates_(new CheckForUpdatesViewModel(updater, this)),
      updateButton_(
          new ActionButton(checkForUpdatesButtonFields(), checkForUpdatesAction(updater, scheduler), scheduler, this)) {
    // Fills the layout and message before any view reads them. The Setup model connected to the
    // same signal earlier, in its own constructor, so on a state change its rows are already
    // current when layoutChanged goes out.
    update();
    connect(&state_, &AppState::changed, this, &StatusPanelModel::update);
}

// The four sub-models are raw pointers but have this object as parent, so QObject's destructor
// deletes them.
StatusPanelModel::~StatusPanelModel() = default;

void StatusPanelModel::update() {
    const AppSnapshot& s = state_.snapshot();
    auto layout = panel::panelLayout(s);
    if (layout != layout_) {
        layout_ = std::move(layout);
        emit layoutChanged();
    }
    // Tested apart from the layout, so a new message alone does not make the views read the
    // sections again.
    if (s.lastMessage != message_) {
        message_ = s.lastMessage;
        emit messageChanged();
    }
}

// Finds the section by key, whatever its place in the layout; the first match wins.
PanelSectionValues StatusPanelModel::section(panel::SectionKey key) const {
    for (const auto& s : layout_.sections) {
        if (s.key != key) continue;
        return {s.shown,
                QString::fromStdString(s.title),
                QString::fromStdString(s.symbol),
                QString::fromStdString(s.summary),
                s.attention,
                s.good,
                s.openByDefault,
                int(PanelSectionState::autoOpenOf(s.autoOpen)),
                s.contentInset};
    }
    // A section the layout does not list comes out with shown false and autoOpen 0, which is
    // Unset.
    return {};
}

PanelSectionValues StatusPanelModel::setupSection() const { return section(panel::SectionKey::setup); }
PanelSectionValues StatusPanelModel::assistantsSection() const { return section(panel::SectionKey::assistants); }
PanelSectionValues StatusPanelModel::triageSection() const { return section(panel::SectionKey::triage); }
PanelSectionValues StatusPanelModel::mailSection() const { return section(panel::SectionKey::mail); }

// The title must match exactly. A preset of true gives 1 (Yes), false gives 2 (No), and a title
// without a preset gives 0 (Unset), so "closed" and "no preset" stay distinct.
int StatusPanelModel::presetOf(const QString& title) const {
    const auto found = presetSections_.find(title);
    return int(PanelSectionState::autoOpenOf(found == presetSections_.end() ? std::nullopt
                                                                            : std::optional<bool>(found->second)));
}

void StatusPanelModel::appeared() {
    actions_.onAppear();
    actions_.scheduleAutoRefresh();
    if (actions_.needsWelcome() && !actions_.isPreview()) actions_.showWelcome();
}

void StatusPanelModel::refresh() { actions_.refresh(); }

void StatusPanelModel::quit() { actions_.quit(); }

void StatusPanelModel::openAsk() { actions_.openWindow(windowIDs::ask); }

// ---------------------------------------------------------------------------
// One section

PanelSectionState::PanelSectionState(QObject* parent) : QObject(parent) { look_ = panel::sectionLook(flags_, opened_); }

// Keeps an empty value apart from false: nullopt becomes Unset, while false becomes No.
PanelSectionState::AutoOpen PanelSectionState::autoOpenOf(std::optional<bool> value) {
    if (!value) return AutoOpen::Unset;
    return *value ? AutoOpen::Yes : AutoOpen::No;
}

PanelSectionState::AutoOpen PanelSectionState::autoOpen() const { return autoOpenOf(flags_.autoOpen); }

PanelSectionState::Tone PanelSectionState::tone() const {
    switch (look_.tone) {
        case panel::Tone::attention:
            return Tone::Attention;
        case panel::Tone::good:
            return Tone::Good;
        case panel::Tone::neutral:
            break;
    }
    return Tone::Neutral;
}

// inputsChanged goes out before the look is recomputed, so a slot on it that reads open or tone
// still sees the previous look; lookChanged follows if the look differs.
void PanelSectionState::changed() {
    emit inputsChanged();
    relook();
}

void PanelSectionState::relook() {
    auto look = panel::sectionLook(flags_, opened_);
    // Different inputs can give an equal look; the views then hear nothing.
    if (look == look_) return;
    look_ = std::move(look);
    emit lookChanged();
}

void PanelSectionState::setTitle(const QString& v) {
    // Writing the value already held stops here, with no signal and no new look. The other setters
    // keep the same rule, so a binding that runs again with an equal value costs nothing further.
    if (v.toStdString() == flags_.title) return;
    flags_.title = v.toStdString();
    changed();
}

void PanelSectionState::setSystemImage(const QString& v) {
    if (v.toStdString() == flags_.systemImage) return;
    flags_.systemImage = v.toStdString();
    changed();
}

void PanelSectionState::setSummary(const QString& v) {
    if (v.toStdString() == flags_.summary) return;
    flags_.summary = v.toStdString();
    changed();
}

void PanelSectionState::setAttention(bool v) {
    if (v == flags_.attention) return;
    flags_.attention = v;
    changed();
}

void PanelSectionState::setGood(bool v) {
    if (v == flags_.good) return;
    flags_.good = v;
    changed();
}

void PanelSectionState::setOpenByDefault(bool v) {
    if (v == flags_.openByDefault) return;
    flags_.openByDefault = v;
    changed();
}

void PanelSectionState::setAutoOpen(AutoOpen v) {
    // Going from Unset to No counts as a change, since nullopt and false compare unequal.
    const std::optional<bool> value = v == AutoOpen::Unset ? std::nullopt : std::optional<bool>(v == AutoOpen::Yes);
    if (value == flags_.autoOpen) return;
    flags_.autoOpen = value;
    changed();
}

void PanelSectionState::setPreset(AutoOpen v) {
    // Setting the same preset again does nothing, so a click made since then holds.
    if (v == preset_) return;
    preset_ = v;
    // Yes or No replaces any earlier choice, a click's included. Unset leaves opened_ alone: after
    // Yes and then Unset it is still true.
    if (v != AutoOpen::Unset) opened_ = v == AutoOpen::Yes;
    emit inputsChanged();
    relook();
}

void PanelSectionState::toggle() {
    // Starts from what shows, not from opened_, which is empty before the first click or preset. A
    // card open by its flags alone therefore gets opened_ false on its first click. Nothing here
    // empties opened_ again.
    opened_ = !look_.open;
    relook();
}

}  // namespace corvane::app
