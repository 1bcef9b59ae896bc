#pragma once
// The Ask window's models as the QML module "Corvane" names them: the
// conversation, talk mode, the setup pane, and the rows and values they hand
// to the views.
//
// See KitTypes.hpp. A new model a view binds to gets its lines here.

#include <QObject>
#include <QtQml/qqml.h>
#include <QtQml/qqmlregistration.h>

#include "AskModel.hpp"
#include "AskSetupModel.hpp"
#include "AskTalkController.hpp"
#include "AskTurnList.hpp"

namespace corvane::app::qml {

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

}  // namespace corvane::app::qml
