#pragma once
// The Triage Inbox window on screen.
//
// registerTriageViews() adds the window's types to the QML module "Corvane"
// (once per process): the models its views bind to, the row's flash, the
// symbols it draws and the singleton KestrelIntro, whose paragraphs are the
// core's explanation of Kestrel. Call it after setUpViewKit() and before an
// engine loads one of the window's views.
//
// TriageInboxWindowHost is the app's "Triage Inbox" window (identifier
// "triage-inbox"): open() makes it, 840 by 680 points and never smaller than
// 620 by 520, with a new window model over the given scan model, or raises
// the one that is open. Closing it drops the window and its model: the view
// tells the model it went away (which stops a running scan), and the next
// open() starts from the window's initial choices again. prepare() loads the
// window's views in the background, so that the first open() only makes the
// window. Main thread only.

#include <QObject>
#include <QPointer>
#include <QStringList>

#include <functional>
#include <memory>

class QQmlComponent;
class QQmlEngine;
class QQuickWindow;

namespace corvane::app {

class AccessibilitySettings;
class TriageInboxModel;
class TriageInboxWindowModel;

void registerTriageViews();

// The core's paragraphs about Kestrel, for the info button's popover.
class KestrelIntroText : public QObject {
    Q_OBJECT
    Q_PROPERTY(QStringList paragraphs READ paragraphs CONSTANT)

public:
    using QObject::QObject;
    QStringList paragraphs() const;
};

class TriageInboxWindowHost : public QObject {
    Q_OBJECT

public:
    // link ties each new window model to the app (AppModel in the app).
    TriageInboxWindowHost(TriageInboxModel& scan, std::function<void(TriageInboxWindowModel&)> link,
                          AccessibilitySettings& settings, QObject* parent = nullptr);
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
    std::unique_ptr<QQmlEngine> engine_;
    std::unique_ptr<QQmlComponent> loaded_;
    QPointer<QQuickWindow> window_;
    QPointer<TriageInboxWindowModel> model_;
};

}  // namespace corvane::app
