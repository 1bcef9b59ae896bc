/*
 * Makes, raises and takes down the one Triage Inbox window and its window model, and hands the
 * core's paragraphs on Kestrel to the views. open() makes the model first, since the window binds
 * to it through its "inbox" property, and window_ and model_ are set only when both exist. Hiding
 * the window and drop() both end the pair, window before model.
 */
#include "TriageViews.hpp"

#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickWindow>

#include <mutex>

#include "Kestrel.hpp"
#include "KestrelActivityModel.hpp"
#include "Kit/ViewKit.hpp"
#include "TriageInboxListModel.hpp"
#include "TriageInboxModel.hpp"
#include "TriageInboxWindowModel.hpp"
#include "TriageRowFlash.hpp"
#include "TriageSymbol.hpp"

namespace corvane::app {

QStringList KestrelIntroText::paragraphs() const {
    QStringList out;
    for (const auto& paragraph : KestrelIntro::paragraphs()) out << QString::fromStdString(paragraph);
    return out;
}

TriageInboxWindowHost::TriageInboxWindowHost(TriageInboxModel& scan, std::function<void(TriageInboxWindowModel&)> link,
                                             QQmlEngine& engine, QObject* parent)
    : QObject(parent), scan_(scan), link_(std::move(link)), engine_(engine) {}

TriageInboxWindowHost::~TriageInboxWindowHost() { drop(); }

QQuickWindow* TriageInboxWindowHost::window() const { return window_; }

TriageInboxWindowModel* TriageInboxWindowHost::model() const { return model_; }

void TriageInboxWindowHost::prepare() {
    if (!loaded_) loaded_ = loadAppWindowAhead(engine_, QStringLiteral("TriageInboxWindow.qml"));
}

void TriageInboxWindowHost::open() {
    if (window_) {
        bringToFront(*window_);
        return;
    }
    auto* model = new TriageInboxWindowModel(&scan_, true, std::make_shared<triagetext::DateWords>(), this);
    // The link comes before the window, so the view's first bindings see a model already tied to
    // the app.
    if (link_) link_(*model);
    auto* window = makeAppWindow(engine_, QStringLiteral("TriageInboxWindow.qml"),
                                 {{"inbox", QVariant::fromValue<QObject*>(model)}});
    if (!window) {
        // The host is the model's parent, so without this a model would stay behind after each
        // failed open().
        delete model;
        return;
    }
    model_ = model;
    window_ = window;
    connect(window, &QQuickWindow::visibleChanged, this, [this](bool visible) {
        if (visible || !window_) return;
        // Not while the window is still telling of its change: both go once
        // it is done, the window (and the view in it) before the model.
        window_->disconnect(this);
        window_->deleteLater();
        model_->deleteLater();
        window_ = nullptr;
        model_ = nullptr;
    });
    window->show();
}

void TriageInboxWindowHost::drop() {
    // The window (and the view in it) goes before the model it binds to.
    if (window_) {
        // Deleting a shown window may hide it first and so run the handler in open() during the
        // delete; disconnecting keeps it out.
        window_->disconnect(this);
        delete window_.data();
    }
    delete model_.data();
}

}  // namespace corvane::app
