#pragma once
// The Mail and Triage sections' models, put together for the status panel:
// the state they show, the actions they start, the Mail section's model and
// the unsubscribe sheet's, which exists only while the sheet is presented
// (AppModel.showUnsubscribeSheet) and starts afresh each time. The Triage
// section's model is made by its view for as long as the view is on screen;
// the key typed into it and not saved yet is kept here, for as long as this
// model lives.
//
// The panel finds it as a child of its StatusPanelModel: attach() puts it
// there, and QML reaches it through the MailSections singleton's of(panel).
//
// Main thread only.

#include <QObject>
#include <QPointer>

#include <functional>
#include <memory>
#include <optional>

#include "DigestViewModel.hpp"
#include "MailPanelSource.hpp"
#include "TriageSectionModel.hpp"
#include "UnsubscribeSheetModel.hpp"

namespace corvane::app {

class AppActions;
class StatusPanelModel;

class MailSectionsModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(corvane::app::DigestViewModel* digest READ digest CONSTANT)
    Q_PROPERTY(corvane::app::UnsubscribeSheetModel* sheet READ sheet NOTIFY sheetChanged)

public:
    MailSectionsModel(std::unique_ptr<MailState> state, std::unique_ptr<MailPanelActions> actions,
                      std::shared_ptr<Scheduler> scheduler, QObject* parent = nullptr);
    ~MailSectionsModel() override;

    // The running app's, over the central model and the app-wide scan, as a
    // child of the panel's model.
    static MailSectionsModel* attach(StatusPanelModel& panel, AppModel& model, AppActions& app, TriageInboxModel* scan);

    MailState& state() { return *state_; }
    MailPanelActions& actions() { return *actions_; }
    DigestViewModel* digest() const { return digest_; }
    UnsubscribeSheetModel* sheet() const { return sheet_; }
    TriageKeyDraft& keyDraft() { return keyDraft_; }

    // A Triage section's model, owned by owner (its view).
    Q_INVOKABLE corvane::app::TriageSectionModel* newTriageSection(QObject* owner);

    // For the gallery: what a new Triage section and the sheet start with.
    std::function<void(TriageSectionModel&)> triagePreset;
    std::function<void(UnsubscribeSheetModel&)> sheetPreset;

signals:
    void sheetChanged();

private:
    void update();

    std::unique_ptr<MailState> state_;
    std::unique_ptr<MailPanelActions> actions_;
    std::shared_ptr<Scheduler> scheduler_;
    TriageKeyDraft keyDraft_;
    DigestViewModel* digest_;
    QPointer<UnsubscribeSheetModel> sheet_;
};

// The QML singleton MailSections: of(panel) is the panel's sections model,
// or null when none was attached.
class MailSectionsLookup : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;
    Q_INVOKABLE corvane::app::MailSectionsModel* of(QObject* panel) const;
};

}  // namespace corvane::app
