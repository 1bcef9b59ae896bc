#include "AppAssembly.hpp"

#include <QClipboard>
#include <QCoreApplication>
#include <QDir>
#include <QGuiApplication>
#include <QPalette>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QTimer>

#include "AppLaunch.hpp"
#include "Ask/AskViews.hpp"
#include "FileOperations.hpp"
#include "HelperUsage.hpp"
#include "Kit/ViewKit.hpp"
#include "OllamaInstaller.hpp"
#include "Panel/AssistantRowsModel.hpp"
#include "Panel/MailSectionsModel.hpp"
#include "Panel/PanelSymbols.hpp"
#include "Panel/PanelViews.hpp"
#include "Panel/StatusPanelModel.hpp"
#include "Panel/SystemTrayIcon.hpp"
#include "State/AppActions.hpp"
#include "State/AppModel.hpp"
#include "State/AppSnapshot.hpp"
#include "State/WindowRouter.hpp"
#include "System/Accessibility.hpp"
#include "System/MessageBoxAlerts.hpp"
#include "System/RunningApplications.hpp"
#include "System/Updater.hpp"
#include "TriageInbox/TriageInboxModel.hpp"
#include "TriageInbox/TriageInboxWindowModel.hpp"
#include "TriageInbox/TriageViews.hpp"
#include "Welcome/WelcomeViews.hpp"

namespace corvane::app {

AppAssembly::AppAssembly(AppModel& model, Options options, QObject* parent) : QObject(parent), model_(model) {
    const AppModel::Environment& env = model.environment();
    const bool desktopIsDark = QGuiApplication::palette().color(QPalette::Window).lightness() < 128;
    settings_ = std::make_unique<AccessibilitySettings>(
        AccessibilitySettings::resolve(AccessibilitySettings::processEnvironment(), *env.defaults, desktopIsDark));
    state_ = std::make_unique<AppState>();
    state_->follow(model);
    router_ = std::make_unique<RoutedWindows>();

    // The panel's opening shows the welcome window on a first run; the tray's
    // panel keeps the focus, as it closes when it loses it.
    auto showWelcome = [this] {
        if (QQuickWindow* panel = panel_->window(); popup_ && panel)
            welcome_->showBeside(*panel);
        else
            welcome_->show();
    };
    actions_ = std::make_unique<LiveAppActions>(model, *router_, env.workspace, std::move(showWelcome),
                                                [] { QCoreApplication::quit(); });

    // One engine for every window: the views' types load once.
    engine_ = std::make_unique<QQmlEngine>();
    setUpViewKit(*engine_, *settings_);

    triage_ = std::make_unique<TriageInboxWindowHost>(
        TriageInboxModel::shared(), [&model](TriageInboxWindowModel& m) { m.link(model); }, *engine_);
    ask_ = std::make_unique<AskWindowHost>(model, env.defaults, env.workspace, env.scheduler, *engine_);
    router_->route(windowIDs::triageInbox, [this] { triage_->open(); });
    router_->route(windowIDs::ask, [this] { ask_->open(); });

    AssistantDetailServices::Parts parts;
    parts.scheduler = env.scheduler;
    parts.clock = Clock::system();
    parts.lastUsed = [] { return HelperUsage::lastUsed(); };
    parts.running = std::make_shared<ProcessApplications>();
    parts.workspace = env.workspace;
    parts.copyText = [](const std::string& text) {
        if (QClipboard* clipboard = QGuiApplication::clipboard()) clipboard->setText(QString::fromStdString(text));
    };
    panelModel_ = std::make_unique<StatusPanelModel>(*state_, *actions_, std::make_shared<NoUpdater>(), env.scheduler,
                                                     std::make_shared<AssistantDetailServices>(std::move(parts)));
    MailSectionsModel::attach(*panelModel_, model, *actions_, &TriageInboxModel::shared());

    const bool trayHost = SystemTrayIcon::trayHostAvailable();
    popup_ = trayHost && !options.panelAsWindow;
    panel_ = std::make_unique<StatusPanelHost>(*engine_, *panelModel_, popup_);
    welcome_ = std::make_unique<WelcomeWindowHost>(*engine_, *state_, *actions_, env.defaults, trayHost);
    if (trayHost) tray_ = std::make_unique<SystemTrayIcon>(panelsymbols::trayIcon, env.scheduler);
    menuBar_ = std::make_unique<MenuBarController>(*state_, tray_.get(), *panel_, popup_, env.scheduler);
    panel_->setOnDeactivated([this](bool own) { menuBar_->panelDeactivated(own); });
    // The welcome window shown at launch may get the focus it asked for only
    // after a click on the icon opened the panel, which that would close:
    // while the panel shows, the welcome window takes none.
    if (popup_) panel_->setOnShowing([this](QWindow& panel) { welcome_->yieldFocusTo(panel); });
    // Without a tray icon the panel's window is the only way in: closing it
    // ends the app rather than leave it running out of reach.
    if (!popup_ && !trayHost) panel_->setOnClosed([] { QCoreApplication::quit(); });

    AppDelegate::Duties duties;
    duties.log = env.log;
    duties.offerMove = [this] { return offerMove(); };
    duties.needsWelcome = [&model] { return model.needsWelcome(); };
    duties.showWelcome = [this] { welcome_->show(); };
    duties.stopServer = [] { OllamaInstaller::shared()->stopServer(); };
    delegate_ = std::make_unique<AppDelegate>(std::move(duties));
}

AppAssembly::~AppAssembly() {
    // Windows before the models they bind to, the models before the state
    // they follow.
    menuBar_.reset();
    tray_.reset();
    welcome_.reset();
    panel_.reset();
    panelModel_.reset();
    ask_.reset();
    triage_.reset();
    engine_.reset();
}

MoveOutcome AppAssembly::offerMove() {
    const AppModel::Environment& env = model_.environment();
    MoveEnvironment move;
    auto files = std::make_shared<LocalFileOperations>();
    move.bundle = env.bundle;
    move.bundleIdentifier = files->bundleIdentifier(env.bundle);
    move.home = QDir::homePath().toStdString();
    move.defaults = env.defaults;
    move.log = env.log;
    move.alerts = std::make_shared<MessageBoxAlerts>();
    move.running = std::make_shared<ProcessApplications>();
    move.files = files;
    move.launcher = env.launcher;
    move.terminate = [] { QCoreApplication::quit(); };
    move.newUUID = newUUIDText;
    const MoveOutcome outcome = offerMoveToApplications(move);
    moved_ = outcome == MoveOutcome::moved;
    return outcome;
}

void AppAssembly::start() {
    QTimer::singleShot(0, this, [this] {
        delegate_->didFinishLaunching();
        // Nothing shows in this copy if it is ending because the new one in
        // Applications started.
        if (moved_) return;
        // The panel's views load in the background while the app answers.
        // An ordinary window is the app's face: it shows once made. The
        // popup is made hidden, rather than on the first click, which then
        // only shows it; making it starts nothing, as the checks start when
        // it shows. Then the other windows' views load the same way, so
        // that their first opening only makes them.
        panel_->prepare([this] {
            if (!popup_) panel_->showUnder(QRect());
            triage_->prepare();
            ask_->prepare();
        });
    });
}

void AppAssembly::showPanel() {
    // Nothing shows in a copy that is ending for the one in Applications.
    if (!moved_) menuBar_->showPanel();
}

void AppAssembly::willTerminate() { delegate_->willTerminate(); }

void AppAssembly::endWork() {
    model_.end();
    TriageInboxModel::shared().cancel();
    ask_->end();
}

QRect AppAssembly::trayGeometry() const { return tray_ ? tray_->geometry() : QRect(); }

}  // namespace corvane::app
