/*
 * Lays out child items in wrapping rows. place() is pure arithmetic on sizes, and relayout()
 * gathers the visible children, calls it and applies the result. Changes of spacing, width,
 * children or their implicit sizes only call polish(), so several changes before a frame lead to
 * one layout in updatePolish().
 */
#include "FlowLayout.hpp"

#include <algorithm>

namespace corvane::app {

FlowLayout::Placement FlowLayout::place(qreal width, qreal spacing, bool centered, const std::vector<QSizeF>& sizes) {
    Placement out;
    // x is where the next child starts, so after a child it already includes the gap that follows.
    qreal x = 0, y = 0, rowHeight = 0;
    size_t rowStart = 0;
    auto centre = [&] {
        if (!centered) return;
        // x - spacing is the row's own width, without its trailing gap.
        const qreal shift = std::max<qreal>(0, (width - (x - spacing)) / 2);
        for (size_t i = rowStart; i < out.origins.size(); ++i) out.origins[i].rx() += shift;
    };
    for (const QSizeF& size : sizes) {
        // The x > 0 test lets a child wider than the row stand alone in it. With width 100,
        // spacing 8 and three children 40 wide, the first two start at 0 and 48; the third would
        // end at 96 + 40 = 136, so it wraps. Centred, the first row is 88 wide and shifts by 6.
        if (x > 0 && x + size.width() > width) {
            centre();
            rowStart = out.origins.size();
            y += rowHeight + spacing;
            x = 0;
            rowHeight = 0;
        }
        out.origins.emplace_back(x, y);
        x += size.width() + spacing;
        rowHeight = std::max(rowHeight, size.height());
    }
    // The last row has no wrap after it to centre it. Without children the size is the given width
    // by 0.
    if (!sizes.empty()) centre();
    out.size = QSizeF(width, y + rowHeight);
    return out;
}

FlowLayout::FlowLayout(QQuickItem* parent) : QQuickItem(parent) { setImplicitWidth(unspecifiedWidth); }

void FlowLayout::setSpacing(qreal spacing) {
    if (spacing_ == spacing) return;
    spacing_ = spacing;
    emit spacingChanged();
    polish();
}

void FlowLayout::setCentered(bool centered) {
    if (centered_ == centered) return;
    centered_ = centered;
    emit centeredChanged();
    polish();
}

void FlowLayout::watch(QQuickItem* child) {
    // The unique connection keeps a child that is watched again from being connected twice.
    connect(child, &QQuickItem::implicitWidthChanged, this, &QQuickItem::polish, Qt::UniqueConnection);
    connect(child, &QQuickItem::implicitHeightChanged, this, &QQuickItem::polish, Qt::UniqueConnection);
    connect(child, &QQuickItem::visibleChanged, this, &QQuickItem::polish, Qt::UniqueConnection);
}

void FlowLayout::itemChange(ItemChange change, const ItemChangeData& value) {
    if (change == ItemChildAddedChange) {
        watch(value.item);
        polish();
    } else if (change == ItemChildRemovedChange) {
        // A child moved to another parent must no longer trigger layouts here.
        disconnect(value.item, nullptr, this, nullptr);
        polish();
    }
    QQuickItem::itemChange(change, value);
}

void FlowLayout::geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry) {
    QQuickItem::geometryChange(newGeometry, oldGeometry);
    // Height is left out on purpose: relayout() sets the implicit height, which can change the
    // item's height and would otherwise ask for another, identical layout.
    if (newGeometry.width() != oldGeometry.width()) polish();
}

void FlowLayout::componentComplete() {
    QQuickItem::componentComplete();
    // Laying out at once gives the item its implicit height without waiting for a frame.
    relayout();
}

void FlowLayout::updatePolish() { relayout(); }

void FlowLayout::relayout() {
    std::vector<QQuickItem*> children;
    std::vector<QSizeF> sizes;
    for (QQuickItem* child : childItems()) {
        // A repeater stands among the children it makes but takes no place.
        if (!child->isVisible() || child->inherits("QQuickRepeater")) continue;
        children.push_back(child);
        sizes.emplace_back(child->implicitWidth(), child->implicitHeight());
    }
    const qreal w = width() > 0 ? width() : unspecifiedWidth;
    const Placement placement = place(w, spacing_, centered_, sizes);
    for (size_t i = 0; i < children.size(); ++i) {
        // Children and sizes were filled in the same loop pass, so index i means the same child in
        // both and in the origins.
        children[i]->setPosition(placement.origins[i]);
        children[i]->setSize(sizes[i]);
    }
    setImplicitHeight(placement.size.height());
}

}  // namespace corvane::app
