#pragma once
// The painted part of a card (NeuCard.qml): both shadows, the fill and the rim,
// from the card look's values (CardLook.hpp) and nothing else.
//
// Shadows are painted rather than left to shader effects, which the software
// scene graph (used for offscreen grabs) does not have: each is the card's
// outline filled, blurred by three box blurs (close to a Gaussian whose
// standard deviation is half the shadow's blur radius) and offset. They fall
// outside the card, so the item is larger than the card by `margin` on every
// side; NeuCard.qml places it that much outside its content.
//
// Changes of pressed and hovering animate from what is on screen to the new
// look with the kit's ease-out curve, for as long as the look says (nothing
// with reduce motion); every other change, and every value set before the
// item is complete, applies at once.
//
// The card is painted only shortened to little more than its corners, and
// the window draws it stretched from that (CardShadows.hpp): a card as tall
// as a long list costs what a small one does, also each time it grows. A
// card that is not shown (its own or an ancestor's `visible` false, as a
// row's hover card is most of the time) is not painted at all: the scene
// graph asks hidden items for their content too. Whatever changed while it
// was hidden is painted once it shows.

#include <QColor>
#include <QImage>
#include <QQuickItem>
#include <QVariantAnimation>
#include <QtQml/qqmlregistration.h>

#include "CardLook.hpp"

namespace corvane::app {

class NeuCardItem : public QQuickItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(Radius radius READ radius WRITE setRadius NOTIFY inputsChanged)
    Q_PROPERTY(bool pressed READ pressed WRITE setPressed NOTIFY inputsChanged)
    Q_PROPERTY(bool hovering READ hovering WRITE setHovering NOTIFY inputsChanged)
    Q_PROPERTY(bool accentTint READ accentTint WRITE setAccentTint NOTIFY inputsChanged)
    Q_PROPERTY(bool halfDepth READ halfDepth WRITE setHalfDepth NOTIFY inputsChanged)
    Q_PROPERTY(bool dark READ dark WRITE setDark NOTIFY inputsChanged)
    Q_PROPERTY(bool reduceTransparency READ reduceTransparency WRITE setReduceTransparency NOTIFY inputsChanged)
    Q_PROPERTY(bool reduceMotion READ reduceMotion WRITE setReduceMotion NOTIFY inputsChanged)
    // The system's accent colour; the view passes its palette's highlight.
    Q_PROPERTY(QColor accent READ accent WRITE setAccent NOTIFY inputsChanged)
    // Room for the shadows around the card, in points.
    Q_PROPERTY(qreal margin READ margin CONSTANT)
    // Whether a change is still animating.
    Q_PROPERTY(bool animating READ animating NOTIFY animatingChanged)

public:
    enum Radius { Small, Medium, Large };
    Q_ENUM(Radius)

    static constexpr qreal shadowMargin = 12;

    explicit NeuCardItem(QQuickItem* parent = nullptr);

    Radius radius() const;
    void setRadius(Radius radius);
    bool pressed() const { return inputs_.pressed; }
    void setPressed(bool value);
    bool hovering() const { return inputs_.hovering; }
    void setHovering(bool value);
    bool accentTint() const { return inputs_.accentTint; }
    void setAccentTint(bool value);
    bool halfDepth() const { return inputs_.halfDepth; }
    void setHalfDepth(bool value);
    bool dark() const { return inputs_.scheme == look::Scheme::dark; }
    void setDark(bool value);
    bool reduceTransparency() const { return inputs_.reduceTransparency; }
    void setReduceTransparency(bool value);
    bool reduceMotion() const { return reduceMotion_; }
    void setReduceMotion(bool value);
    QColor accent() const { return accent_; }
    void setAccent(const QColor& colour);
    qreal margin() const { return shadowMargin; }
    bool animating() const { return animation_.state() == QAbstractAnimation::Running; }

    // What the card shows now, part-way through an animation or not.
    look::CardAppearance shownAppearance() const;

    // The whole card as it shows at size (points, the shadows' margin
    // included), painted on a canvas of its own size at scale device pixels
    // a point, rather than stretched: what the window's picture must match.
    static QImage wholePicture(QSizeF size, const look::CardAppearance& appearance, double scale);

signals:
    void inputsChanged();
    void animatingChanged();

protected:
    void componentComplete() override;
    void geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry) override;
    void itemChange(ItemChange change, const ItemChangeData& value) override;
    QSGNode* updatePaintNode(QSGNode* oldNode, UpdatePaintNodeData* data) override;

private:
    void change(look::CardInputs next);

    look::CardInputs inputs_;
    bool reduceMotion_ = false;
    QColor accent_;
    look::CardAppearance from_;
    look::CardAppearance to_;
    QVariantAnimation animation_;
    // Asked for its content while hidden: paint once shown.
    bool paintWhenShown_ = false;
};

}  // namespace corvane::app
