/*
 * Builds, raises and tears down the Ask window together with the models its QML view binds to.
 * open() assembles them in a local Open, hands the models to the view as initial properties, and
 * stores the set only once the window exists. Hiding the window queues drop(), which destroys the
 * whole set, while end() stops the work under way and leaves the objects in place.
 */
#include "AskViews.hpp"

#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickWindow>

#include <mutex>

#include "AskModel.hpp"
#include "AskSetupModel.hpp"
#include "AskTalkController.hpp"
#include "AskTurnList.hpp"
#include "FlowLayout.hpp"
#include "Kit/ViewKit.hpp"
#include "MarkdownText.hpp"
#include "Speech/EspeakEngine.hpp"
#include "Speech/SpeechInput.hpp"
#include "Speech/SpeechOutput.hpp"
#include "State/AppModel.hpp"

namespace corvane::app {

// Everything one open window owns, dropped in reverse: the window (and the
// view in it) before the models it binds to.
struct AskWindowHost::Open {
    // talk is given raw pointers to the model, speech and voice, and setup one to the model, so
    // both are declared after them and are destroyed first.
    std::unique_ptr<AskModel> model;
    std::unique_ptr<SpeechInput> speech;
    std::unique_ptr<SpeechOutput> voice;
    std::unique_ptr<AskTalkController> talk;
    std::unique_ptr<AskSetupModel> setup;
    QPointer<QQuickWindow> window;

    ~Open() {
        // The body of the destructor runs before any member is destroyed, so the view goes while
        // its models still exist. Disconnecting first keeps the window's own hiding from reaching
        // the host and queueing another drop(). The pointer is null if something else deleted the
        // window.
        if (window) {
            window->disconnect();
            delete window.data();
        }
    }
};

AskWindowHost::AskWindowHost(AppModel& app, std::shared_ptr<UserDefaults> defaults,
                             std::shared_ptr<Workspace> workspace, std::shared_ptr<Scheduler> scheduler,
                             QQmlEngine& engine, QObject* parent)
    : QObject(parent),
      app_(app),
      defaults_(std::move(defaults)),
      workspace_(std::move(workspace)),
      scheduler_(std::move(scheduler)),
      engine_(engine) {}

AskWindowHost::~AskWindowHost() { drop(); }

QQuickWindow* AskWindowHost::window() const { return open_ ? open_->window.data() : nullptr; }

void AskWindowHost::prepare() {
    // The component is loaded once and kept for later calls.
    if (!loaded_) loaded_ = loadAppWindowAhead(engine_, QStringLiteral("AskWindow.qml"));
    // The voices the window's speech looks up as it opens: starting the
    // synthesizer and reading its voices takes a good part of that opening.
    scheduler_->runInBackground([] {
        // The lambda captures nothing of the host, so it may finish after the host is gone. Its
        // results are discarded; the calls are made for their effect on the shared engine.
        const auto engine = EspeakEngine::shared();
        engine->voices();
        engine->defaultVoice();
    });
}

void AskWindowHost::end() {
    if (!open_) return;
    if (open_->setup) open_->setup->hidden();
    if (open_->model) open_->model->stop();
}

void AskWindowHost::open() {
    // An Open whose window has been deleted does not count as open: a new set is built and
    // replaces it at the end.
    if (open_ && open_->window) {
        bringToFront(*open_->window);
        return;
    }
    auto made = std::make_unique<Open>();
    made->model = std::make_unique<AskModel>(AskModel::Environment::live(scheduler_));
    made->speech = std::make_unique<SpeechInput>(SpeechInput::Environment::live(scheduler_));
    made->voice = std::make_unique<SpeechOutput>(SpeechOutput::Environment::live(scheduler_));
    AskTalkController::Environment talk;
    talk.model = made->model.get();
    talk.speech = made->speech.get();
    talk.voice = made->voice.get();
    talk.defaults = defaults_;
    talk.workspace = workspace_;
    talk.desktop = platform::desktop();
    made->talk = std::make_unique<AskTalkController>(talk);
    made->setup =
        std::make_unique<AskSetupModel>(AskSetupModel::Environment::live(made->model.get(), workspace_, scheduler_));
    AskSetupModel* setup = made->setup.get();
    // Called once by hand for the present state, since the signals tell only of later changes. The
    // connections have setup as their context, so they end with it and the captured pointer is not
    // used afterwards.
    auto follow = [this, setup] { setup->setAssistants(app_.connected(), app_.installed()); };
    follow();
    connect(&app_, &AppModel::connectedChanged, setup, follow);
    connect(&app_, &AppModel::installedChanged, setup, follow);

    made->window = makeAppWindow(engine_, QStringLiteral("AskWindow.qml"),
                                 {{"ask", QVariant::fromValue<QObject*>(made->model.get())},
                                  {"talk", QVariant::fromValue<QObject*>(made->talk.get())},
                                  {"setup", QVariant::fromValue<QObject*>(setup)}});
    // Leaving here destroys the models just made and does not touch open_.
    if (!made->window) return;
    // Only hiding matters. The drop is queued because it deletes the very window that is emitting
    // this signal, and with the host as context the queued call is discarded if the host goes
    // first.
    connect(made->window, &QQuickWindow::visibleChanged, this, [this](bool visible) {
        if (visible || !open_) return;
        // Not while the window is still telling of its change.
        QMetaObject::invokeMethod(
            this, [this] { drop(); }, Qt::QueuedConnection);
    });
    made->window->show();
    open_ = std::move(made);
}

void AskWindowHost::drop() { open_.reset(); }

}  // namespace corvane::app
