#pragma once
// The Triage Inbox window on screen.
//
// TriageInboxWindowHost is the app's "Triage Inbox" window (identifier
// "triage-inbox"): open() makes it, 840 by 680 points or what its screen has
// room for, never smaller than 620 by 520, with a new window model over the
// given scan model, or raises the one that is open. Closing it drops the
// window and its model: the view tells the model it went away (which stops a
// running scan), and the next open() starts from the window's initial choices
// again. prepare() loads the window's views in the background, so that the
// first open() only makes the window. Main thread only.

#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <memory>

class QQmlComponent;
class QQmlEngine;
class QQuickWindow;

namespace corvane::app {

class TriageInboxModel;
class TriageInboxWindowModel;

// The core's paragraphs about Kestrel, for the info button's popover: the
// views' singleton KestrelIntro.
class KestrelIntroText : public QObject {
    Q_OBJECT
    QML_NAMED_ELEMENT(KestrelIntro)
    QML_SINGLETON
    Q_PROPERTY(QStringList paragraphs READ paragraphs CONSTANT)

public:
    using QObject::QObject;
    QStringList paragraphs() const;
};

class TriageInboxWindowHost : public QObject {
    Q_OBJECT

public:
    // link ties each new window model to the app (AppModel in the app).
    // engine: the app's view engine (set up by setUpViewKit), shared with its
    // other windows; it outlives this host.
    TriageInboxWindowHost(TriageInboxModel& scan, std::function<void(TriageInboxWindowModel&)> link, QQmlEngine& engine,
                          QObject* parent = nullptr);
    ~TriageInboxWindowHost() override;

    void prepare();
    void open();
    // The open window, or none.
    QQuickWindow* window() const;
    TriageInboxWindowModel* model() const;

private:
    void drop();

    TriageInboxModel& scan_;
    std::function<void(TriageInboxWindowModel&)> link_;
    QQmlEngine& engine_;
    std::unique_ptr<QQmlComponent> loaded_;
    QPointer<QQuickWindow> window_;
    QPointer<TriageInboxWindowModel> model_;
};

}  // namespace corvane::app
