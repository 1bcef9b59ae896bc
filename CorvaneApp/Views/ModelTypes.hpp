/*
 * Ties C++ classes to names and rules in QML through empty structs: the macros in each are read by
 * Qt's type registration, and QML_FOREIGN points them at the class they describe. Four kinds
 * follow: named types that only C++ makes, nameless row and value types, named types a view makes,
 * and a singleton. Views see the names in QML_NAMED_ELEMENT, so changing one of those breaks the
 * QML that uses it, while a struct's own name matters to no view.
 */
#pragma once
// The app's models as the QML module "Corvane" names them.
//
// The models use QtCore only, so they cannot declare themselves to QML; each
// is named here instead, for the module's type registration at build time
// (which also tells the QML tools every property a view binds to). A view
// receives its models from C++ and never makes one: apart from the section
// and card states a view keeps for itself, each is uncreatable from QML.
//
//   // A view that binds to the panel's model:
//   import Corvane
//   Item { required property StatusPanelModel panel }
//
// The painted items and the kit's singleton Look declare themselves in their
// own headers. A new model a view binds to gets its line here.

#include <QObject>
#include <QtQml/qqmlregistration.h>

#include "Models/ActionButton.hpp"
#include "Models/AskModel.hpp"
#include "Models/AskSetupModel.hpp"
#include "Models/AskTalkController.hpp"
#include "Models/AskTurnList.hpp"
#include "Models/AssistantRowsModel.hpp"
#include "Models/DigestViewModel.hpp"
#include "Models/KestrelActivityModel.hpp"
#include "Models/MailSectionsModel.hpp"
#include "Models/RowListModel.hpp"
#include "Models/SetupChecklistModel.hpp"
#include "Models/StatusPanelModel.hpp"
#include "Models/TriageInboxListModel.hpp"
#include "Models/TriageInboxModel.hpp"
#include "Models/TriageInboxWindowModel.hpp"
#include "Models/TriageRowFlash.hpp"
#include "Models/TriageSectionModel.hpp"
#include "Models/UnsubscribeSheetModel.hpp"
#include "Models/UpdateCheck.hpp"
#include "Models/WelcomeModel.hpp"

namespace corvane::app::qml {

// Made by the app and handed to a view.

struct ActionButtonType {
    // Q_GADGET gives the struct the meta-object in which the macros below are recorded; without it
    // moc skips the struct and nothing is registered. The class is spelled with its full namespace
    // because QML_FOREIGN stores the name as text, to be matched against the class's own
    // meta-data. Views know ActionButton as ActionButtonModel.
    Q_GADGET
    QML_FOREIGN(corvane::app::ActionButton)
    QML_NAMED_ELEMENT(ActionButtonModel)
    QML_UNCREATABLE("made by the app's models")
};

// Here too the QML name, SavedIndicatorModel, differs from the class's. No header called after
// SavedIndicator is included above; it comes in through another one, so an include that looks
// unused may be needed by a struct further down.
struct SavedIndicatorType {
    Q_GADGET
    QML_FOREIGN(corvane::app::SavedIndicator)
    QML_NAMED_ELEMENT(SavedIndicatorModel)
    QML_UNCREATABLE("made by the app's models")
};

struct CheckForUpdatesViewModelType {
    // The text in QML_UNCREATABLE is the error the QML engine reports when a view tries to make
    // one; the name can still be used as a property's type and to reach the class's enums.
    Q_GADGET
    QML_FOREIGN(corvane::app::CheckForUpdatesViewModel)
    QML_NAMED_ELEMENT(CheckForUpdatesViewModel)
    QML_UNCREATABLE("made by the app's models")
};

struct StatusPanelModelType {
    // This is the entry that lets a view declare a property of type StatusPanelModel, as in the
    // example at the top.
    Q_GADGET
    QML_FOREIGN(corvane::app::StatusPanelModel)
    QML_NAMED_ELEMENT(StatusPanelModel)
    QML_UNCREATABLE("made by the app's models")
};

struct SetupChecklistModelType {
    Q_GADGET
    QML_FOREIGN(corvane::app::SetupChecklistModel)
    QML_NAMED_ELEMENT(SetupChecklistModel)
    QML_UNCREATABLE("made by the app's models")
};

struct AssistantRowsModelType {
    Q_GADGET
    QML_FOREIGN(corvane::app::AssistantRowsModel)
    QML_NAMED_ELEMENT(AssistantRowsModel)
    QML_UNCREATABLE("made by the app's models")
};

struct WelcomeModelType {
    Q_GADGET
    QML_FOREIGN(corvane::app::WelcomeModel)
    QML_NAMED_ELEMENT(WelcomeModel)
    QML_UNCREATABLE("made by the app's models")
};

// Not to be confused with the singleton MailSections at the end, which has a different class
// behind it.
struct MailSectionsModelType {
    Q_GADGET
    QML_FOREIGN(corvane::app::MailSectionsModel)
    QML_NAMED_ELEMENT(MailSectionsModel)
    QML_UNCREATABLE("made by the app's models")
};

struct DigestViewModelType {
    Q_GADGET
    QML_FOREIGN(corvane::app::DigestViewModel)
    QML_NAMED_ELEMENT(DigestViewModel)
    QML_UNCREATABLE("made by the app's models")
};

struct UnsubscribeSheetModelType {
    Q_GADGET
    QML_FOREIGN(corvane::app::UnsubscribeSheetModel)
    QML_NAMED_ELEMENT(UnsubscribeSheetModel)
    QML_UNCREATABLE("made by the app's models")
};

struct TriageSectionModelType {
    Q_GADGET
    QML_FOREIGN(corvane::app::TriageSectionModel)
    QML_NAMED_ELEMENT(TriageSectionModel)
    QML_UNCREATABLE("made by the app's models")
};

struct QuestionExamplesModelType {
    Q_GADGET
    QML_FOREIGN(corvane::app::QuestionExamplesModel)
    QML_NAMED_ELEMENT(QuestionExamplesModel)
    QML_UNCREATABLE("made by the app's models")
};

struct AskModelType {
    Q_GADGET
    QML_FOREIGN(corvane::app::AskModel)
    QML_NAMED_ELEMENT(AskModel)
    QML_UNCREATABLE("made by the app's models")
};

struct AskTalkControllerType {
    Q_GADGET
    QML_FOREIGN(corvane::app::AskTalkController)
    QML_NAMED_ELEMENT(AskTalkController)
    QML_UNCREATABLE("made by the app's models")
};

struct AskSetupModelType {
    Q_GADGET
    QML_FOREIGN(corvane::app::AskSetupModel)
    QML_NAMED_ELEMENT(AskSetupModel)
    QML_UNCREATABLE("made by the app's models")
};

struct AskTurnListType {
    Q_GADGET
    QML_FOREIGN(corvane::app::AskTurnList)
    QML_NAMED_ELEMENT(AskTurnList)
    QML_UNCREATABLE("made by the app's models")
};

// TriageRowFlash's scan property is a pointer to this class, so the class has to be known here for
// the QML tools to follow a row's binding to it.
struct TriageInboxModelType {
    Q_GADGET
    QML_FOREIGN(corvane::app::TriageInboxModel)
    QML_NAMED_ELEMENT(TriageInboxModel)
    QML_UNCREATABLE("made by the app's models")
};

// TriageInboxWindowHost makes this one and hands it to the window as its "inbox" property.
struct TriageInboxWindowModelType {
    Q_GADGET
    QML_FOREIGN(corvane::app::TriageInboxWindowModel)
    QML_NAMED_ELEMENT(TriageInboxWindowModel)
    QML_UNCREATABLE("made by the app's models")
};

struct TriageInboxListModelType {
    Q_GADGET
    QML_FOREIGN(corvane::app::TriageInboxListModel)
    QML_NAMED_ELEMENT(TriageInboxListModel)
    QML_UNCREATABLE("made by the app's models")
};

struct KestrelActivityModelType {
    Q_GADGET
    QML_FOREIGN(corvane::app::KestrelActivityModel)
    QML_NAMED_ELEMENT(KestrelActivityModel)
    QML_UNCREATABLE("made by the app's models")
};

struct RowListModelType {
    Q_GADGET
    QML_FOREIGN(corvane::app::RowListModel)
    QML_NAMED_ELEMENT(RowListModel)
    QML_UNCREATABLE("made by the app's models")
};

// Rows and values a model hands to a view, read by their fields.

struct ThreadListLookType {
    // QML_ANONYMOUS registers the fields without a name: a view can read them from a value it is
    // given, and the QML tools can check those reads, but it can't write the type's name or make
    // one. A type that a view has to name, say for a property, would need QML_NAMED_ELEMENT
    // instead.
    Q_GADGET
    QML_FOREIGN(corvane::app::ThreadListLook)
    QML_ANONYMOUS
};

struct ThreadRowType {
    Q_GADGET
    QML_FOREIGN(corvane::app::ThreadRow)
    QML_ANONYMOUS
};

struct AttachmentHitRowType {
    Q_GADGET
    QML_FOREIGN(corvane::app::AttachmentHitRow)
    QML_ANONYMOUS
};

struct SenderRowType {
    Q_GADGET
    QML_FOREIGN(corvane::app::SenderRow)
    QML_ANONYMOUS
};

struct PanelSectionValuesType {
    Q_GADGET
    QML_FOREIGN(corvane::app::PanelSectionValues)
    QML_ANONYMOUS
};

struct TriageStepValuesType {
    Q_GADGET
    QML_FOREIGN(corvane::app::TriageStepValues)
    QML_ANONYMOUS
};

struct TriageAccountRowType {
    Q_GADGET
    QML_FOREIGN(corvane::app::TriageAccountRow)
    QML_ANONYMOUS
};

struct TriageReceiptRowType {
    Q_GADGET
    QML_FOREIGN(corvane::app::TriageReceiptRow)
    QML_ANONYMOUS
};

struct QuestionExampleRowType {
    Q_GADGET
    QML_FOREIGN(corvane::app::QuestionExampleRow)
    QML_ANONYMOUS
};

struct SetupCheckRowType {
    Q_GADGET
    QML_FOREIGN(corvane::app::SetupCheckRow)
    QML_ANONYMOUS
};

struct SetupTestRowType {
    Q_GADGET
    QML_FOREIGN(corvane::app::SetupTestRow)
    QML_ANONYMOUS
};

struct FullDiskAccessHelpValuesType {
    Q_GADGET
    QML_FOREIGN(corvane::app::FullDiskAccessHelpValues)
    QML_ANONYMOUS
};

struct WelcomeStepRowType {
    Q_GADGET
    QML_FOREIGN(corvane::app::WelcomeStepRow)
    QML_ANONYMOUS
};

struct AssistantLineRowType {
    Q_GADGET
    QML_FOREIGN(corvane::app::AssistantLineRow)
    QML_ANONYMOUS
};

struct ScanSizeRowType {
    Q_GADGET
    QML_FOREIGN(corvane::app::ScanSizeRow)
    QML_ANONYMOUS
};

struct TrailRowType {
    Q_GADGET
    QML_FOREIGN(corvane::app::TrailRow)
    QML_ANONYMOUS
};

struct DecisionReceiptValuesType {
    Q_GADGET
    QML_FOREIGN(corvane::app::DecisionReceiptValues)
    QML_ANONYMOUS
};

struct ReceiptLineRowType {
    Q_GADGET
    QML_FOREIGN(corvane::app::ReceiptLineRow)
    QML_ANONYMOUS
};

struct ModelPickerRowType {
    Q_GADGET
    QML_FOREIGN(corvane::app::ModelPickerRow)
    QML_ANONYMOUS
};

struct ConfirmationValuesType {
    Q_GADGET
    QML_FOREIGN(corvane::app::ConfirmationValues)
    QML_ANONYMOUS
};

struct ConfirmTargetRowType {
    Q_GADGET
    QML_FOREIGN(corvane::app::ConfirmTargetRow)
    QML_ANONYMOUS
};

struct AskSetupStepRowType {
    Q_GADGET
    QML_FOREIGN(corvane::app::AskSetupStepRow)
    QML_ANONYMOUS
};

struct MachineTextValuesType {
    Q_GADGET
    QML_FOREIGN(corvane::app::MachineTextValues)
    QML_ANONYMOUS
};

struct AskSubStepRowType {
    Q_GADGET
    QML_FOREIGN(corvane::app::AskSubStepRow)
    QML_ANONYMOUS
};

struct ModelSuggestionRowType {
    Q_GADGET
    QML_FOREIGN(corvane::app::ModelSuggestionRow)
    QML_ANONYMOUS
};

struct IconButtonValuesType {
    Q_GADGET
    QML_FOREIGN(corvane::app::IconButtonValues)
    QML_ANONYMOUS
};

struct MicValuesType {
    Q_GADGET
    QML_FOREIGN(corvane::app::MicValues)
    QML_ANONYMOUS
};

struct DictationStatusValuesType {
    Q_GADGET
    QML_FOREIGN(corvane::app::DictationStatusValues)
    QML_ANONYMOUS
};

// States a view keeps for itself.

struct PanelSectionStateType {
    // With no QML_UNCREATABLE a view may write this as an element, so the class has to be
    // constructible without arguments.
    Q_GADGET
    QML_FOREIGN(corvane::app::PanelSectionState)
    QML_NAMED_ELEMENT(PanelSectionState)
};

struct AssistantDetailType {
    Q_GADGET
    QML_FOREIGN(corvane::app::AssistantDetail)
    QML_NAMED_ELEMENT(AssistantDetail)
};

// Each row makes its own. The constructor's only parameter, the parent, has a default, so QML can
// make the object first and then set scan, messageID and the other inputs as properties.
struct TriageRowFlashType {
    Q_GADGET
    QML_FOREIGN(corvane::app::TriageRowFlash)
    QML_NAMED_ELEMENT(TriageRowFlash)
};

// The sections' names and symbols, one instance per engine.
struct MailSectionsLookupType {
    // The engine makes the instance when a view first uses it, so views name MailSections directly
    // and don't declare an element of it. The class behind it is MailSectionsLookup, so a search
    // for the QML name in C++ leads here.
    Q_GADGET
    QML_FOREIGN(corvane::app::MailSectionsLookup)
    QML_NAMED_ELEMENT(MailSections)
    QML_SINGLETON
};

}  // namespace corvane::app::qml
