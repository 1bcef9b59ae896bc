#pragma once
// What the tests of the views share: the gallery's fixtures in the source tree
// and finding an item of a rendered view by its object name.

#include <QQuickItem>
#include <QString>

namespace corvane::app::test {

inline const QString galleryDir = QStringLiteral(CORVANE_SOURCE_DIR "/CorvaneApp/Gallery");

// The first item named name in root's tree (root included), depth first.
inline QQuickItem* findItem(QQuickItem* root, const QString& name) {
    if (!root) return nullptr;
    if (root->objectName() == name) return root;
    for (QQuickItem* child : root->childItems()) {
        if (QQuickItem* found = findItem(child, name)) return found;
    }
    return nullptr;
}

}  // namespace corvane::app::test
