#pragma once
// The Triage Inbox window's models as the QML module "Corvane" names
// them: the scan, the window, its list and the Kestrel activity card, and
// the rows and values they hand to the views.
//
// See KitTypes.hpp. A new model a view binds to gets its lines here.

#include <QObject>
#include <QtQml/qqml.h>
#include <QtQml/qqmlregistration.h>

#include "KestrelActivityModel.hpp"
#include "TriageInboxListModel.hpp"
#include "TriageInboxModel.hpp"
#include "TriageInboxWindowModel.hpp"
#include "TriageRowFlash.hpp"

namespace corvane::app::qml {

struct TriageInboxModelType {
    Q_GADGET
    QML_FOREIGN(corvane::app::TriageInboxModel)
    QML_NAMED_ELEMENT(TriageInboxModel)
    QML_UNCREATABLE("made by the app's models")
};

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

struct TriageRowFlashType {
    Q_GADGET
    QML_FOREIGN(corvane::app::TriageRowFlash)
    QML_NAMED_ELEMENT(TriageRowFlash)
};

}  // namespace corvane::app::qml
