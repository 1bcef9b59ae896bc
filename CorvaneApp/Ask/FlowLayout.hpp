#pragma once
// A row of children that wraps: each child at its implicit size, left to
// right, a new row whenever the next child would pass the width (a row always
// takes at least one child), `spacing` between neighbours and between rows.
// With `centered`, every row is shifted right by half of the width it leaves
// free, never by a negative amount, so a child wider than the row stays at 0.
//
// The item's implicit height is what its children need at its width; with no
// width yet it lays out for 600 points. Hidden children (and a Repeater
// among them) take no place.

#include <QPointF>
#include <QQuickItem>
#include <QSizeF>
#include <QtQml/qqmlregistration.h>

#include <vector>

namespace corvane::app {

class FlowLayout : public QQuickItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(qreal spacing READ spacing WRITE setSpacing NOTIFY spacingChanged)
    Q_PROPERTY(bool centered READ centered WRITE setCentered NOTIFY centeredChanged)

public:
    static constexpr qreal unspecifiedWidth = 600;

    struct Placement {
        QSizeF size;
        std::vector<QPointF> origins;  // one per size, in order
    };
    // Where children of these sizes go in a width w.
    static Placement place(qreal width, qreal spacing, bool centered, const std::vector<QSizeF>& sizes);

    explicit FlowLayout(QQuickItem* parent = nullptr);

    qreal spacing() const { return spacing_; }
    void setSpacing(qreal spacing);
    bool centered() const { return centered_; }
    void setCentered(bool centered);

    // Lays the children out now (it otherwise happens before the next frame).
    Q_INVOKABLE void relayout();

signals:
    void spacingChanged();
    void centeredChanged();

protected:
    void itemChange(ItemChange change, const ItemChangeData& value) override;
    void geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry) override;
    void updatePolish() override;
    void componentComplete() override;

private:
    void watch(QQuickItem* child);

    qreal spacing_ = 8;
    bool centered_ = false;
};

}  // namespace corvane::app
