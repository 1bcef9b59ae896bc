#pragma once
// The status panel's models as the QML module "Corvane" names them: the
// panel, its Setup, Assistants, Triage and Mail sections, the unsubscribe
// sheet, and the rows and values they hand to the views.
//
// See KitTypes.hpp. A new model a view binds to gets its lines here.

#include <QObject>
#include <QtQml/qqml.h>
#include <QtQml/qqmlregistration.h>

#include "AssistantRowsModel.hpp"
#include "DigestViewModel.hpp"
#include "MailSectionsModel.hpp"
#include "SetupChecklistModel.hpp"
#include "StatusPanelModel.hpp"
#include "TriageSectionModel.hpp"
#include "UnsubscribeSheetModel.hpp"

namespace corvane::app::qml {

// The name lets a view declare a property of this type, while QML_UNCREATABLE turns an attempt to
// write StatusPanelModel { } in QML into an error carrying the given text. Instances therefore
// have to come from C++. The model entries below follow the same pattern.
struct StatusPanelModelType {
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

// Anonymous from here on: QML knows the type's properties when a model hands it a value, but no
// QML file can write the type's name, so it can neither create one nor declare a property of that
// type.
struct ThreadListLookType {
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

struct AssistantLineRowType {
    Q_GADGET
    QML_FOREIGN(corvane::app::AssistantLineRow)
    QML_ANONYMOUS
};

// Named, unlike the rows above, because a type has to have a name in QML before a view can refer
// to the type itself, as it must to reach an enum value through it.
struct PanelSectionStateType {
    Q_GADGET
    QML_FOREIGN(corvane::app::PanelSectionState)
    QML_NAMED_ELEMENT(PanelSectionState)
};

struct AssistantDetailType {
    Q_GADGET
    QML_FOREIGN(corvane::app::AssistantDetail)
    QML_NAMED_ELEMENT(AssistantDetail)
};

// The sections' names and symbols, one instance per engine.
struct MailSectionsLookupType {
    // The QML name differs from the C++ one: views write MailSections, not MailSectionsLookup. As
    // a singleton it is reached by that name directly, with no object to create or pass in.
    Q_GADGET
    QML_FOREIGN(corvane::app::MailSectionsLookup)
    QML_NAMED_ELEMENT(MailSections)
    QML_SINGLETON
};

}  // namespace corvane::app::qml
