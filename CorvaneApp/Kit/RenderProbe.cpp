#include "RenderProbe.hpp"

namespace corvane::app {

void RenderProbeStore::collect(QQuickItem* root) {
    // An item that went away may leave its address to a new one: forget it
    // before the walk, so the new one counts as changed.
    for (auto it = seen_.begin(); it != seen_.end();) {
        it = it->second.item ? std::next(it) : seen_.erase(it);
    }
    if (root) visit(root);
}

std::optional<QRectF> RenderProbeStore::frame(const QString& name) const {
    auto it = frames_.find(name);
    if (it == frames_.end()) return std::nullopt;
    return it->second;
}

void RenderProbeStore::visit(QQuickItem* item) {
    if (!item->isVisible()) return;
    const QString name = item->objectName();
    if (!name.isEmpty()) {
        const QRectF frame = item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
        auto it = seen_.find(item);
        if (it == seen_.end() || it->second.frame != frame) {
            seen_[item] = Seen{QPointer<QQuickItem>(item), frame};
            frames_[name] = frame;
        }
    }
    for (QQuickItem* child : item->childItems()) visit(child);
}

}  // namespace corvane::app
