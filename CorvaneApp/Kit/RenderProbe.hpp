#pragma once
// Render probes: where each named control lies in its window.
//
// A view names a control for measuring by its objectName (for example
// "ask.toolbar.talk"); naming changes nothing about how it lays out or
// behaves. A RenderProbeStore, which only tests and the gallery make, walks an
// item tree and records the frame of each named item that is shown, in window
// coordinates. An entry changes when its item's frame changed since the store
// last saw that item, so of two items under one name the entry holds the frame
// of whichever changed last (the later in the walk when both did); entries are
// never removed, so an item that went away leaves its last frame.
//
// Main thread only, like the items it reads.

#include <QPointer>
#include <QQuickItem>
#include <QRectF>
#include <QString>

#include <map>
#include <optional>

namespace corvane::app {

class RenderProbeStore {
public:
    // Walks root and every shown item below it (hidden items and what they
    // hold are skipped).
    void collect(QQuickItem* root);

    const std::map<QString, QRectF>& frames() const { return frames_; }
    std::optional<QRectF> frame(const QString& name) const;

private:
    void visit(QQuickItem* item);

    struct Seen {
        QPointer<QQuickItem> item;
        QRectF frame;
    };
    std::map<QString, QRectF> frames_;
    // The last frame recorded for each item still alive.
    std::map<const QQuickItem*, Seen> seen_;
};

}  // namespace corvane::app
