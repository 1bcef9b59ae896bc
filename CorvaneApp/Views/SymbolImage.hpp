#pragma once
// The few system symbols the app's views name, drawn by hand in one colour so
// that no platform's image files are needed: "checkmark.circle.fill",
// "exclamationmark.triangle.fill", "arrow.triangle.2.circlepath" and
// "arrow.clockwise"; also the Ask window's (AskSymbols.hpp). Any other
// name draws a plain rounded square, so a misspelt name shows as a visible
// placeholder rather than as nothing.
//
// The drawing fills the largest square that fits the item, centred.

#include <QColor>
#include <QQuickPaintedItem>
#include <QString>

namespace corvane::app {

class SymbolImage : public QQuickPaintedItem {
    Q_OBJECT
    Q_PROPERTY(QString name READ name WRITE setName NOTIFY nameChanged)
    Q_PROPERTY(QColor color READ color WRITE setColor NOTIFY colorChanged)
    // Whether name is one of the symbols drawn above.
    Q_PROPERTY(bool known READ known NOTIFY nameChanged)

public:
    explicit SymbolImage(QQuickItem* parent = nullptr);

    static bool isKnown(const QString& name);

    QString name() const { return name_; }
    void setName(const QString& name);
    QColor color() const { return color_; }
    void setColor(const QColor& color);
    bool known() const { return isKnown(name_); }

    void paint(QPainter* painter) override;

signals:
    void nameChanged();
    void colorChanged();

private:
    QString name_;
    QColor color_ = Qt::black;
};

}  // namespace corvane::app
