/*
 * Serves rows to views by reading their properties through the row type's meta-object; size() and
 * gadgetAt() of the subclass supply the rows themselves.
 */
#include "RowListModel.hpp"

#include <QMetaProperty>

namespace corvane::app {

RowListModel::RowListModel(const QMetaObject& rowType, QObject* parent)
    : QAbstractListModel(parent), rowType_(rowType) {}

int RowListModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : size(); }

QVariant RowListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= size()) return {};
    // Undoes the numbering of roleNames(): the type's first own property is Qt::UserRole + 1, the
    // second one more.
    const int property = role - (Qt::UserRole + 1);
    if (property < 0 || property >= rowType_.propertyCount() - rowType_.propertyOffset()) return {};
    return rowType_.property(rowType_.propertyOffset() + property).readOnGadget(gadgetAt(index.row()));
}

QVariant RowListModel::valueAt(int row, const QString& role) const {
    if (row < 0 || row >= size()) return {};
    const int property = rowType_.indexOfProperty(role.toUtf8().constData());
    // An unknown name gives -1, which is below any offset; a property inherited from a base gadget
    // is turned away too, as it has no role.
    if (property < rowType_.propertyOffset()) return {};
    return rowType_.property(property).readOnGadget(gadgetAt(row));
}

QHash<int, QByteArray> RowListModel::roleNames() const {
    QHash<int, QByteArray> names;
    for (int i = rowType_.propertyOffset(); i < rowType_.propertyCount(); ++i)
        names.insert(Qt::UserRole + 1 + i - rowType_.propertyOffset(), rowType_.property(i).name());
    return names;
}

}  // namespace corvane::app
