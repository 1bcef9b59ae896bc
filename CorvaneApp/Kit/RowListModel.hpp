#pragma once
// A list of typed rows for a view. A row is a Q_GADGET whose Q_PROPERTYs are
// the list's roles, by name: a delegate declares the ones it reads as
// required properties, so a misspelt name stops the delegate from being made
// and the engine warns, where a map's missing key would read as undefined.
//
//   struct HitRow {
//       Q_GADGET
//       Q_PROPERTY(QString name MEMBER name)
//   public:
//       QString name;
//       bool operator==(const HitRow&) const = default;
//   };
//   RowList<HitRow> hits;
//   hits.set({{"report.pdf"}});
//   // QML: Repeater { model: digest.hits; Label { required property string name; text: name } }
//
// set() brings the list to the new rows by the smallest change at one place:
// the rows both lists begin and end with stay, the rows between change in
// place where both have one (a data change) and the surplus is removed or
// inserted. The list is never reset, so the delegates of rows that stay keep
// their state; a row with no change reports none. Rows are addressed by
// their position, as the views' clicks are.
//
// Main thread only.

#include <QAbstractListModel>
#include <QHash>
#include <QMetaObject>

#include <algorithm>
#include <utility>
#include <vector>

namespace corvane::app {

class RowListModel : public QAbstractListModel {
    Q_OBJECT
    Q_PROPERTY(int count READ count NOTIFY countChanged)

public:
    int count() const { return size(); }
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;
    // A row's role by its name, for a view that reads a row it makes no
    // delegate for; nothing for a row or a name the list does not have.
    Q_INVOKABLE QVariant valueAt(int row, const QString& role) const;

signals:
    void countChanged();

protected:
    RowListModel(const QMetaObject& rowType, QObject* parent);

    virtual int size() const = 0;
    // The row's gadget, for its properties to be read.
    virtual const void* gadgetAt(int row) const = 0;

private:
    const QMetaObject& rowType_;
};

template <class Row>
class RowList final : public RowListModel {
public:
    explicit RowList(QObject* parent = nullptr) : RowListModel(Row::staticMetaObject, parent) {}

    const std::vector<Row>& rows() const { return rows_; }

    void set(std::vector<Row> next) {
        const size_t before = rows_.size();
        size_t head = 0;
        while (head < rows_.size() && head < next.size() && rows_[head] == next[head]) ++head;
        size_t tail = 0;
        while (tail < rows_.size() - head && tail < next.size() - head &&
               rows_[rows_.size() - 1 - tail] == next[next.size() - 1 - tail])
            ++tail;
        const size_t oldMiddle = rows_.size() - head - tail;
        const size_t newMiddle = next.size() - head - tail;
        const size_t inPlace = std::min(oldMiddle, newMiddle);
        for (size_t i = head; i < head + inPlace; ++i) rows_[i] = std::move(next[i]);
        if (inPlace > 0) emit dataChanged(index(int(head)), index(int(head + inPlace - 1)));
        if (oldMiddle > inPlace) {
            const size_t first = head + inPlace;
            beginRemoveRows({}, int(first), int(head + oldMiddle - 1));
            rows_.erase(rows_.begin() + ptrdiff_t(first), rows_.begin() + ptrdiff_t(head + oldMiddle));
            endRemoveRows();
        } else if (newMiddle > inPlace) {
            const size_t first = head + inPlace;
            beginInsertRows({}, int(first), int(head + newMiddle - 1));
            rows_.insert(rows_.begin() + ptrdiff_t(first), std::make_move_iterator(next.begin() + ptrdiff_t(first)),
                         std::make_move_iterator(next.begin() + ptrdiff_t(head + newMiddle)));
            endInsertRows();
        }
        if (rows_.size() != before) emit countChanged();
    }

protected:
    int size() const override { return int(rows_.size()); }
    const void* gadgetAt(int row) const override { return &rows_[size_t(row)]; }

private:
    std::vector<Row> rows_;
};

}  // namespace corvane::app
