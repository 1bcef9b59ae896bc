#pragma once
// A scene of a test's own, written in QML, in a window of its own over the
// views' kit (its Look, LastInput and the focus keeper every window gets),
// driven as a person drives it.
//
//   TEST_F(QmlScene, ...) {
//       load(R"(import QtQuick
//                import QtQuick.Controls
//                Item { width: 320; height: 240; Button { objectName: "one" } })");
//       driver->key(Qt::Key_Tab);
//   }

#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QUrl>

#include <memory>

#include <gtest/gtest.h>

#include "Kit/ViewKit.hpp"
#include "System/Accessibility.hpp"
#include "ViewDriver.hpp"

namespace corvane::app::test {

class QmlScene : public ::testing::Test {
protected:
    // Makes the scene (a failed assertion when it does not load) and shows it.
    void load(const char* qml) {
        setUpViewKit(engine, settings);
        QQmlComponent component(&engine);
        component.setData(qml, QUrl("qrc:/test/Scene.qml"));
        root.reset(qobject_cast<QQuickItem*>(component.create()));
        ASSERT_TRUE(root) << component.errorString().toStdString();
        window.resize(320, 240);
        root->setParentItem(window.contentItem());
        driver = std::make_unique<ViewDriver>(window);
    }
    void TearDown() override {
        driver.reset();
        root.reset();
    }
    // The scene's item named name, shown or not.
    QQuickItem* item(const char* name) const {
        for (QQuickItem* i : allItems(root.get()))
            if (i->objectName() == QLatin1String(name)) return i;
        return nullptr;
    }

    AccessibilitySettings settings;
    QQmlEngine engine;
    QQuickWindow window;
    std::unique_ptr<QQuickItem> root;
    std::unique_ptr<ViewDriver> driver;
};

}  // namespace corvane::app::test
