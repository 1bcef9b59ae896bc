#pragma once
// The kit's models as the QML module "Corvane" names them: the action
// button and the saved mark, the update check and the list model every
// list of rows is.
//
// The models use QtCore only, so they cannot declare themselves to QML; each
// is named in the XTypes.hpp of its part of the app instead (KitTypes.hpp,
// PanelTypes.hpp, AskTypes.hpp, TriageInboxTypes.hpp, WelcomeTypes.hpp), for
// the module's type registration at build time (which also tells the QML
// tools every property a view binds to). A view receives its models from C++
// and never makes one: apart from the section and card states a view keeps
// for itself, each is uncreatable from QML.
//
//   // A view that binds to the panel's model:
//   import Corvane
//   Item { required property StatusPanelModel panel }
//
// The painted items and the kit's singleton Look declare themselves in their
// own headers. A new model a view binds to gets its lines in its part's file.

#include <QObject>
#include <QtQml/qqml.h>
#include <QtQml/qqmlregistration.h>

#include "ActionButton.hpp"
#include "RowListModel.hpp"
#include "UpdateCheck.hpp"

namespace corvane::app::qml {

struct ActionButtonType {
    Q_GADGET
    QML_FOREIGN(corvane::app::ActionButton)
    QML_NAMED_ELEMENT(ActionButtonModel)
    QML_UNCREATABLE("made by the app's models")
};

struct SavedIndicatorType {
    Q_GADGET
    QML_FOREIGN(corvane::app::SavedIndicator)
    QML_NAMED_ELEMENT(SavedIndicatorModel)
    QML_UNCREATABLE("made by the app's models")
};

struct CheckForUpdatesViewModelType {
    Q_GADGET
    QML_FOREIGN(corvane::app::CheckForUpdatesViewModel)
    QML_NAMED_ELEMENT(CheckForUpdatesViewModel)
    QML_UNCREATABLE("made by the app's models")
};

struct RowListModelType {
    Q_GADGET
    QML_FOREIGN(corvane::app::RowListModel)
    QML_NAMED_ELEMENT(RowListModel)
    QML_UNCREATABLE("made by the app's models")
};

}  // namespace corvane::app::qml
