#pragma once
// The welcome window's model as the QML module "Corvane" names it, with
// its steps' rows.
//
// See KitTypes.hpp. A new model a view binds to gets its lines here.

#include <QObject>
#include <QtQml/qqml.h>
#include <QtQml/qqmlregistration.h>

#include "WelcomeModel.hpp"

namespace corvane::app::qml {

struct WelcomeModelType {
    Q_GADGET
    QML_FOREIGN(corvane::app::WelcomeModel)
    QML_NAMED_ELEMENT(WelcomeModel)
    QML_UNCREATABLE("made by the app's models")
};

struct WelcomeStepRowType {
    Q_GADGET
    QML_FOREIGN(corvane::app::WelcomeStepRow)
    QML_ANONYMOUS
};

}  // namespace corvane::app::qml
