#pragma once
// An item that draws a system symbol by name, in one colour, filling the
// largest square that fits the item, centred (the drawings: SymbolDrawing.hpp).
// A name none of its sets draws shows as a plain rounded square, so a
// misspelt name is a visible placeholder rather than nothing.
//
// While variableColor is set, a symbol drawn in layers (the waves of a
// speaker, the bars of a waveform) plays the iterative variable-colour
// effect: a light passes over its layers, one cycle every 1.2 s, on the
// animation clock. With replaces set, a change from a name already drawn
// plays the replace effect: over 0.25 s, easing out, the old symbol shrinks
// to half its size as it fades out while the new one grows from half size
// as it fades in.
// With still set (reduce motion) neither effect runs: the symbol is drawn
// whole, and a new name shows at once.
//
// SymbolImage draws the kit's symbols and the Ask window's; TriageSymbol
// (TriageSymbol.hpp) and PanelSymbol (PanelSymbols.hpp) look in their
// window's own set first.

#include <QColor>
#include <QQuickPaintedItem>
#include <QString>
#include <QVariantAnimation>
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
    Q_PROPERTY(bool variableColor READ variableColor WRITE setVariableColor NOTIFY effectChanged)
    Q_PROPERTY(bool still READ still WRITE setStill NOTIFY effectChanged)
    // Whether the effect runs now.
    Q_PROPERTY(bool effectRunning READ effectRunning NOTIFY effectChanged)
    Q_PROPERTY(bool replaces READ replaces WRITE setReplaces NOTIFY effectChanged)

public:
    explicit SymbolImage(QQuickItem* parent = nullptr);

    QString name() const { return name_; }
    void setName(const QString& name);
    QColor color() const { return color_; }
    void setColor(const QColor& color);
    bool known() const { return symbols::has(name_, sets_); }
    bool variableColor() const { return variableColor_; }
    void setVariableColor(bool on);
    bool still() const { return still_; }
    void setStill(bool still);
    bool effectRunning() const { return effect_.state() == QAbstractAnimation::Running; }
    bool replaces() const { return replaces_; }
    void setReplaces(bool on);

    static constexpr int effectCycleMs = 1200;
    static constexpr int replaceMs = 250;

    void paint(QPainter* painter) override;

protected:
    // An item that looks names up in sets, in turn.
    SymbolImage(std::vector<symbols::Set> sets, QQuickItem* parent);

signals:
    void nameChanged();
    void colorChanged();
    void effectChanged();

private:
    // Runs the effect when it is wanted and the symbol has layers, else
    // stops it.
    void updateEffect();
    // Draws name at strength (a factor on the colour's opacity), scaled by
    // scale about the middle of the unit square.
    bool paintSymbol(QPainter& painter, const QString& name, double strength, double scale,
                     const std::vector<double>& layers);

    std::vector<symbols::Set> sets_;
    QString name_;
    QColor color_ = Qt::black;
    bool variableColor_ = false;
    bool still_ = false;
    QVariantAnimation effect_;
    bool replaces_ = false;
    QString drawn_;    // the name last drawn: only a symbol shown is replaced
    QString leaving_;  // the name being replaced, while the replace runs
    QVariantAnimation replace_;
};

}  // namespace corvane::app
