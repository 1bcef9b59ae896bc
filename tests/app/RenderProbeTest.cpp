// Render probes over a small scene: frames in window coordinates, two items
// under one name, an item that moves, one that hides and one that goes.

#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>

#include <memory>

#include <gtest/gtest.h>

#include "Kit/RenderProbe.hpp"

using namespace corvane::app;

namespace {
namespace RenderProbeTest_cpp {

// Builds a small item tree in a window that is never shown, has RenderProbeStore::collect() walk
// it from the content item, and checks the frames the store then holds by name. The fixture makes
// a fresh tree for each test. Each test has its own store, and the second calls collect() after
// each edit, before it asks for a frame. The expected positions are sums of x and y down from the
// root, which sits at 0, 0.
const char* scene = R"(
import QtQuick
Item {
    width: 300; height: 200
    Item {
        objectName: "panel"
        x: 10; y: 20; width: 200; height: 150
        Rectangle { objectName: "panel.button"; x: 5; y: 7; width: 40; height: 20 }
        Rectangle { objectName: "twin"; x: 50; y: 0; width: 10; height: 10 }
        Rectangle { objectName: "twin"; x: 70; y: 0; width: 10; height: 10 }
        Item {
            objectName: "hidden"; visible: false; width: 5; height: 5
            Item { objectName: "inside.hidden"; width: 1; height: 1 }
        }
        Rectangle { width: 3; height: 3 }
    }
}
)";

class RenderProbe : public ::testing::Test {
protected:
    void SetUp() override {
        QQmlComponent component(&engine);
        component.setData(scene, QUrl("qrc:/test/Scene.qml"));
        root.reset(qobject_cast<QQuickItem*>(component.create()));
        ASSERT_TRUE(root) << component.errorString().toStdString();
        // setParentItem() sets only the visual parent: the content item now leads to the tree,
        // while root still owns it.
        root->setParentItem(window.contentItem());
    }
    void TearDown() override { root.reset(); }

    // Searches the QObject tree, so it finds hidden items too; an index past the last match gives
    // null.
    QQuickItem* named(const char* name, int which = 0) { return root->findChildren<QQuickItem*>(name).value(which); }

    QQmlEngine engine;
    QQuickWindow window;
    std::unique_ptr<QQuickItem> root;
};

TEST_F(RenderProbe, RecordsEachNamedShownItemInWindowCoordinates) {
    RenderProbeStore store;
    store.collect(window.contentItem());
    EXPECT_EQ(store.frame("panel"), QRectF(10, 20, 200, 150));
    EXPECT_EQ(store.frame("panel.button"), QRectF(15, 27, 40, 20)) << "offsets add up to the window's";
    EXPECT_EQ(store.frame("twin"), QRectF(80, 20, 10, 10)) << "the later of two new items under one name";
    EXPECT_FALSE(store.frame("hidden")) << "a hidden item is not on screen";
    // Its own visible is never set to false: an item counts as invisible while its parent is
    // hidden.
    EXPECT_FALSE(store.frame("inside.hidden"));
    EXPECT_EQ(store.frames().size(), 3u) << "unnamed items are not recorded";
}

TEST_F(RenderProbe, EntriesFollowWhatChangedLastAndOutliveTheirItems) {
    RenderProbeStore store;
    store.collect(window.contentItem());

    // 10 + 55 gives 65; the other twin stays at 80 and, being unchanged, does not take the entry
    // back.
    named("twin", 0)->setX(55);
    store.collect(window.contentItem());
    EXPECT_EQ(store.frame("twin"), QRectF(65, 20, 10, 10)) << "the twin that moved, though it comes first";

    named("panel")->setPosition(QPointF(0, 0));
    store.collect(window.contentItem());
    EXPECT_EQ(store.frame("panel.button"), QRectF(5, 7, 40, 20)) << "a parent's move moves its children's frames";
    EXPECT_EQ(store.frame("twin"), QRectF(70, 0, 10, 10)) << "both twins moved: the later one";

    named("panel.button")->setVisible(false);
    store.collect(window.contentItem());
    EXPECT_EQ(store.frame("panel.button"), QRectF(5, 7, 40, 20)) << "hiding leaves the last frame";

    named("hidden")->setVisible(true);
    store.collect(window.contentItem());
    EXPECT_EQ(store.frame("inside.hidden"), QRectF(0, 0, 1, 1)) << "shown now, with what it holds";

    // Deleting the panel deletes its children as well.
    delete named("panel");
    store.collect(window.contentItem());
    EXPECT_EQ(store.frame("panel"), QRectF(0, 0, 200, 150)) << "going away leaves the last frame too";
    // panel, panel.button, twin, hidden and inside.hidden: the last two joined once they were
    // shown.
    EXPECT_EQ(store.frames().size(), 5u);
}

}  // namespace RenderProbeTest_cpp
}  // namespace
