/*
 * Builds and owns what the Mail and Triage sections run on. Each change of the state leads to
 * update, which makes or drops the unsubscribe sheet's model so that it exists just while the
 * snapshot says the sheet is shown. The models made here work on the state and actions held by
 * this object, so they must be gone before those are.
 */
#include "MailSectionsModel.hpp"

#include "State/AppActions.hpp"
#include "StatusPanelModel.hpp"

namespace corvane::app {

MailSectionsModel::MailSectionsModel(std::unique_ptr<MailState> state, std::unique_ptr<MailPanelActions> actions,
                                     std::shared_ptr<Scheduler> scheduler, QObject* parent)
    : QObject(parent), state_(std::move(state)), actions_(std::move(actions)), scheduler_(std::move(scheduler)) {
    digest_ = new DigestViewModel(*state_, *actions_, this);
    update();
    connect(state_.get(), &MailState::changed, this, &MailSectionsModel::update);
}

// Qt deletes children in the base destructor, after this class's members are gone, so they are
// deleted by hand here. The search finds the Triage sections made without an owner; one given an
// owner goes with that owner.
MailSectionsModel::~MailSectionsModel() {
    // The models that hold on to the state and the actions go first.
    delete sheet_.data();
    delete digest_;
    for (auto* child : findChildren<TriageSectionModel*>(Qt::FindDirectChildrenOnly)) delete child;
}

MailSectionsModel* MailSectionsModel::attach(StatusPanelModel& panel, AppModel& model, AppActions& app,
                                             TriageInboxModel* scan) {
    auto state = std::make_unique<MailState>();
    state->follow(model, scan);
    auto actions = std::make_unique<LiveMailPanelActions>(model, app);
    return new MailSectionsModel(std::move(state), std::move(actions), model.environment().scheduler, &panel);
}

void MailSectionsModel::update() {
    const bool shown = state_->snapshot().showUnsubscribeSheet;
    // Most state changes leave the sheet alone; returning here keeps an open sheet's model and
    // what it holds.
    if (shown == bool(sheet_)) return;
    if (shown) {
        sheet_ = new UnsubscribeSheetModel(*state_, *actions_, this);
        if (sheetPreset) sheetPreset(*sheet_);
    } else {
        // A run the sheet started goes on without it.
        sheet_->dismissed();
        // Deletion waits for the event loop, since the change may come from a call the sheet is
        // still making. The pointer is cleared at once because QPointer would stay set until then.
        sheet_->deleteLater();
        sheet_ = nullptr;
    }
    emit sheetChanged();
}

TriageSectionModel* MailSectionsModel::newTriageSection(QObject* owner) {
    auto* section = new TriageSectionModel(*state_, *actions_, keyDraft_, scheduler_, owner ? owner : this);
    if (triagePreset) triagePreset(*section);
    return section;
}

MailSectionsModel* MailSectionsLookup::of(QObject* panel) const {
    return panel ? panel->findChild<MailSectionsModel*>(QString(), Qt::FindDirectChildrenOnly) : nullptr;
}

}  // namespace corvane::app
