#pragma once
// An item that draws a system symbol by name, in one colour, filling the
// largest square that fits the item, centred (the drawings: SymbolDrawing.hpp).
// A name none of its sets draws shows as a plain rounded square, so a
// misspelt name is a visible placeholder rather than nothing.
//
// SymbolImage draws the kit's symbols and the Ask window's; TriageSymbol
// (TriageSymbol.hpp) and PanelSymbol (PanelSymbols.hpp) look in their
// window's own set first.

#include <QColor>
#include <QQuickPaintedItem>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <vector>

#include "SymbolDrawing.hpp"

namespace corvane::app {

class SymbolImage : public QQuickPaintedItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString name READ name WRITE setName NOTIFY nameChanged)
    Q_PROPERTY(QColor color READ color WRITE setColor NOTIFY colorChanged)
    // Whether this item has a drawing of name.
    Q_PROPERTY(bool known READ known NOTIFY nameChanged)

public:
    explicit SymbolImage(QQuickItem* parent = nullptr);

    QString name() const { return name_; }
    void setName(const QString& name);
    QColor color() const { return color_; }
    void setColor(const QColor& color);
    bool known() const { return symbols::has(name_, sets_); }

    void paint(QPainter* painter) override;

protected:
    // An item that looks names up in sets, in turn.
    SymbolImage(std::vector<symbols::Set> sets, QQuickItem* parent);

signals:
    void nameChanged();
    void colorChanged();

private:
    std::vector<symbols::Set> sets_;
    QString name_;
    QColor color_ = Qt::black;
};

}  // namespace corvane::app
