#include "Preview.hpp"

#include <QDateTime>
#include <QEventLoop>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQmlError>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <system_error>

#include "AtomicFile.hpp"
#include "Gallery/AskPreview.hpp"
#include "Gallery/FixtureReader.hpp"
#include "Gallery/PanelPreview.hpp"
#include "Gallery/TriageInboxPreview.hpp"
#include "Kit/ActionButton.hpp"
#include "Kit/NeuCardItem.hpp"
#include "Kit/ShownTexts.hpp"
#include "Kit/UpdateCheck.hpp"
#include "Kit/ViewKit.hpp"
#include "Platform/Machine.hpp"
#include "Speech/VoiceGlobe.hpp"
#include "System/Accessibility.hpp"
#include "System/Scheduler.hpp"
#include "System/Updater.hpp"

namespace corvane::app::gallery {

namespace {
namespace Preview_cpp {

// ---------------------------------------------------------------------------
// Reading a fixture

template <typename T>
T choice(const QJsonObject& object, const char* key, const QString& where, const std::map<QString, T>& choices,
         T fallback) {
    const QJsonValue v = object.value(QLatin1String(key));
    if (v.isUndefined()) return fallback;
    auto it = choices.find(v.toString());
    if (!v.isString() || it == choices.end()) {
        QStringList names;
        for (const auto& [name, value] : choices) names << name;
        refuse(QStringLiteral("%1: \"%2\" must be one of %3").arg(where, QLatin1String(key), names.join(", ")));
    }
    return it->second;
}

// ---------------------------------------------------------------------------
// The models of each view

// The models of a preview never reach out: timers stand still unless the
// fixture asks for them, and an action does nothing.
class StilledScheduler final : public Scheduler {
public:
    explicit StilledScheduler(std::shared_ptr<Scheduler> live) : live_(std::move(live)) {}
    void post(std::function<void()> job) override { live_->post(std::move(job)); }
    void runInBackground(std::function<void()> job) override { live_->runInBackground(std::move(job)); }
    std::shared_ptr<TimerHandle> schedule(std::chrono::nanoseconds, std::function<void()>) override {
        return std::make_shared<Never>();
    }
    std::chrono::nanoseconds uptime() const override { return live_->uptime(); }

private:
    struct Never final : TimerHandle {
        void cancel() override {}
    };
    std::shared_ptr<Scheduler> live_;
};

// An updater with a fixed answer that never checks anything.
class FixedUpdater final : public Updater {
public:
    explicit FixedUpdater(bool canCheck) : canCheck_(canCheck) {}
    bool canCheckForUpdates() const override { return canCheck_; }
    void checkForUpdates() override {}
    std::shared_ptr<void> observeCanCheckForUpdates(std::function<void(bool)> observer) override {
        observer(canCheck_);
        return std::make_shared<int>(0);
    }

private:
    bool canCheck_;
};

Task<std::optional<std::string>> doNothing() { co_return std::nullopt; }

struct BuildContext {
    QObject* owner;
    std::shared_ptr<Scheduler> scheduler;
};

using Builder = std::function<QVariantMap(const QJsonObject& fixture, BuildContext& context)>;

// "buttons": [{"title", "systemImage", "iconOnly", "style": "bordered" | "prominent",
//   "controlSize": "small" | "regular" | "large", "state": "idle" | "working" |
//   "succeeded" | "failed", "text" (the success text or failure reason), "probe"}]
QVariantMap actionButtons(const QJsonObject& fixture, BuildContext& context) {
    const QJsonArray items = requiredArray(fixture, "buttons", "fixture");
    QVariantList buttons;
    for (qsizetype i = 0; i < items.size(); ++i) {
        const QJsonObject item = entry(items, i, "buttons");
        const QString where = QStringLiteral("buttons[%1]").arg(i);
        onlyKeys(item, {"title", "systemImage", "iconOnly", "style", "controlSize", "state", "text", "probe"}, where);
        ActionButton::Fields fields;
        fields.title = string(item, "title", where, std::nullopt).toStdString();
        const QString symbol = string(item, "systemImage", where);
        if (!symbol.isEmpty()) fields.systemImage = symbol.toStdString();
        fields.iconOnly = flag(item, "iconOnly", where);
        fields.style = choice<ActionButton::Style>(
            item, "style", where,
            {{"bordered", ActionButton::Style::Bordered}, {"prominent", ActionButton::Style::Prominent}},
            ActionButton::Style::Bordered);
        fields.controlSize = choice<ActionButton::ControlSize>(item, "controlSize", where,
                                                               {{"small", ActionButton::ControlSize::Small},
                                                                {"regular", ActionButton::ControlSize::Regular},
                                                                {"large", ActionButton::ControlSize::Large}},
                                                               ActionButton::ControlSize::Regular);
        enum class Shown { idle, working, succeeded, failed };
        const Shown shown = choice<Shown>(item, "state", where,
                                          {{"idle", Shown::idle},
                                           {"working", Shown::working},
                                           {"succeeded", Shown::succeeded},
                                           {"failed", Shown::failed}},
                                          Shown::idle);
        auto* button = new ActionButton(std::move(fields), doNothing, context.scheduler, context.owner);
        button->setObjectName(string(item, "probe", where));
        const std::string said = string(item, "text", where).toStdString();
        switch (shown) {
            case Shown::idle:
                break;
            case Shown::working:
                button->showStateForPreview(ActionState::working());
                break;
            case Shown::succeeded:
                button->showStateForPreview(ActionState::succeeded(said));
                break;
            case Shown::failed:
                button->showStateForPreview(ActionState::failed(said));
                break;
        }
        buttons << QVariant::fromValue<QObject*>(button);
    }
    return {{"buttons", buttons}};
}

// "rows": [{"setting" (the name beside the mark), "shown", "probe"}]
QVariantMap savedIndicators(const QJsonObject& fixture, BuildContext& context) {
    const QJsonArray items = requiredArray(fixture, "rows", "fixture");
    QVariantList rows;
    for (qsizetype i = 0; i < items.size(); ++i) {
        const QJsonObject item = entry(items, i, "rows");
        const QString where = QStringLiteral("rows[%1]").arg(i);
        onlyKeys(item, {"setting", "shown", "probe"}, where);
        auto* indicator = new SavedIndicator(context.scheduler, context.owner);
        indicator->setShown(flag(item, "shown", where));
        rows << QVariantMap{{"setting", string(item, "setting", where)},
                            {"probe", string(item, "probe", where)},
                            {"indicator", QVariant::fromValue<QObject*>(indicator)}};
    }
    return {{"rows", rows}};
}

// "cards": [{"title", "detail", "radius": "small" | "medium" | "large", "pressed",
//   "hovering", "accentTint", "halfDepth", "probe"}]
QVariantMap cards(const QJsonObject& fixture, BuildContext&) {
    const QJsonArray items = requiredArray(fixture, "cards", "fixture");
    QVariantList cards;
    for (qsizetype i = 0; i < items.size(); ++i) {
        const QJsonObject item = entry(items, i, "cards");
        const QString where = QStringLiteral("cards[%1]").arg(i);
        onlyKeys(item, {"title", "detail", "radius", "pressed", "hovering", "accentTint", "halfDepth", "probe"}, where);
        const int radius =
            choice<int>(item, "radius", where,
                        {{"small", NeuCardItem::Small}, {"medium", NeuCardItem::Medium}, {"large", NeuCardItem::Large}},
                        NeuCardItem::Medium);
        cards << QVariantMap{{"title", string(item, "title", where)},
                             {"detail", string(item, "detail", where)},
                             {"radius", radius},
                             {"pressed", flag(item, "pressed", where)},
                             {"hovering", flag(item, "hovering", where)},
                             {"accentTint", flag(item, "accentTint", where)},
                             {"halfDepth", flag(item, "halfDepth", where)},
                             {"probe", string(item, "probe", where)}};
    }
    return {{"cards", cards}};
}

// "updater": "none" (this system's updater, which never allows a check) or
// {"canCheckForUpdates": bool}
QVariantMap updateButton(const QJsonObject& fixture, BuildContext& context) {
    const QJsonValue value = fixture.value(QLatin1String("updater"));
    std::shared_ptr<Updater> updater;
    if (value.isString() && value.toString() == QLatin1String("none")) {
        updater = std::make_shared<NoUpdater>();
    } else if (value.isObject()) {
        onlyKeys(value.toObject(), {"canCheckForUpdates"}, QStringLiteral("updater"));
        updater = std::make_shared<FixedUpdater>(flag(value.toObject(), "canCheckForUpdates", "updater"));
    } else {
        refuse(QStringLiteral("fixture: \"updater\" must be \"none\" or {\"canCheckForUpdates\": true | false}"));
    }
    auto* viewModel = new CheckForUpdatesViewModel(updater, context.owner);
    auto* button = new ActionButton(checkForUpdatesButtonFields(), checkForUpdatesAction(updater, context.scheduler),
                                    context.scheduler, context.owner);
    return {{"viewModel", QVariant::fromValue<QObject*>(viewModel)}, {"button", QVariant::fromValue<QObject*>(button)}};
}

// "globes": [{"activity": "idle" | "listening" | "speaking", "level", "size"
//   (points), "date" (the moment drawn, ISO 8601; required, so that a grab
//   never depends on the clock), "probe"}]
QVariantMap voiceGlobes(const QJsonObject& fixture, BuildContext&) {
    const QJsonArray items = requiredArray(fixture, "globes", "fixture");
    QVariantList globes;
    for (qsizetype i = 0; i < items.size(); ++i) {
        const QJsonObject item = entry(items, i, "globes");
        const QString where = QStringLiteral("globes[%1]").arg(i);
        onlyKeys(item, {"activity", "level", "size", "date", "probe"}, where);
        const int activity = choice<int>(
            item, "activity", where,
            {{"idle", VoiceGlobe::Idle}, {"listening", VoiceGlobe::Listening}, {"speaking", VoiceGlobe::Speaking}},
            VoiceGlobe::Idle);
        const QDateTime date = QDateTime::fromString(string(item, "date", where, std::nullopt), Qt::ISODateWithMs);
        if (!date.isValid()) refuse(QStringLiteral("%1: \"date\" must be an ISO 8601 date and time").arg(where));
        const double size = number(item, "size", where, 28);
        if (!(size > 0)) refuse(QStringLiteral("%1: \"size\" must be above 0").arg(where));
        globes << QVariantMap{{"activity", activity},
                              {"level", number(item, "level", where)},
                              {"size", size},
                              {"date", date},
                              {"probe", string(item, "probe", where)}};
    }
    return {{"globes", globes}};
}

struct ViewEntry {
    const char* name;
    const char* modelKey;  // the fixture's key for the view's models
    Builder build;
};

const std::vector<ViewEntry>& viewTable() {
    static const std::vector<ViewEntry> table = {
        {"ActionButtonGallery", "buttons", actionButtons},
        {"SavedIndicatorGallery", "rows", savedIndicators},
        {"NeuCardGallery", "cards", cards},
        {"CheckForUpdatesView", "updater", updateButton},
        {"VoiceGlobeGallery", "globes", voiceGlobes},
        {"TriageInboxView", "triage",
         [](const QJsonObject& f, BuildContext& c) { return triageInboxPreview(f, c.owner, c.scheduler); }},
        {"AskView", "ask", [](const QJsonObject& f, BuildContext& c) { return askPreview(f, c.owner, c.scheduler); }},
        {"StatusView", "panel",
         [](const QJsonObject& f, BuildContext& c) { return statusPanelPreview(f, c.owner, c.scheduler); }},
        {"WelcomeView", "welcome",
         [](const QJsonObject& f, BuildContext& c) { return welcomePreview(f, c.owner, c.scheduler); }},
    };
    return table;
}

const ViewEntry& viewNamed(const QString& name) {
    const auto& table = viewTable();
    auto entry =
        std::find_if(table.begin(), table.end(), [&](const ViewEntry& e) { return name == QLatin1String(e.name); });
    if (entry == table.end()) {
        refuse(QStringLiteral("no view named \"%1\"; the gallery shows %2").arg(name, Preview::views().join(", ")));
    }
    return *entry;
}

// The fixture file's object, with its top-level keys checked against the
// view's.
QJsonObject readFixture(const QString& path, const ViewEntry& entry) {
    // Read as every file from outside is: only a regular file, never waited
    // on, within a bound.
    std::string bytes;
    files::Found found = files::Found::missing;
    try {
        found = files::readRegular(path.toStdString(), size_t{16} << 20, bytes);
    } catch (const std::system_error& e) {
        refuse(QStringLiteral("cannot read %1: %2").arg(path, QString::fromStdString(e.code().message())));
    }
    if (found != files::Found::file)
        refuse(QStringLiteral("cannot read %1: %2")
                   .arg(path, found == files::Found::missing    ? QStringLiteral("it does not exist")
                              : found == files::Found::notAFile ? QStringLiteral("it is not a regular file")
                                                                : QStringLiteral("it is larger than 16 MB")));
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(QByteArray::fromStdString(bytes), &parseError);
    if (parseError.error != QJsonParseError::NoError || !document.isObject()) {
        refuse(QStringLiteral("%1 is not a JSON object: %2").arg(path, parseError.errorString()));
    }
    const QJsonObject fixture = document.object();
    onlyKeys(fixture, {"settings", "width", "timers", entry.modelKey}, QStringLiteral("fixture"));
    return fixture;
}

}  // namespace Preview_cpp
}  // namespace

// ---------------------------------------------------------------------------
// Preview

struct Preview::Parts {
    AccessibilitySettings settings;
    std::shared_ptr<Scheduler> scheduler;
    QObject models;
    QQmlEngine engine;
    QQuickWindow window;
    QQuickItem* stage = nullptr;
    QQuickItem* view = nullptr;
    QStringList warnings;

    ~Parts() {
        // The items go before the engine that made them, and the models they
        // bind to after them.
        delete view;
        delete stage;
    }
};

Preview::Preview(const QString& fixturePath, const QString& viewName) : Preview(fixturePath, viewName, nullptr) {}

Preview::Preview(const QString& fixturePath, const QString& viewName, Models models)
    : parts_(std::make_unique<Parts>()) {
    const Preview_cpp::ViewEntry* entry = &Preview_cpp::viewNamed(viewName);
    const QJsonObject fixture = Preview_cpp::readFixture(fixturePath, *entry);

    const QJsonObject settings = object(fixture, "settings", QStringLiteral("fixture"));
    onlyKeys(settings, {"colorScheme", "reduceMotion", "reduceTransparency"}, QStringLiteral("settings"));
    AccessibilitySettings::Values values;
    values.darkScheme = Preview_cpp::choice<bool>(settings, "colorScheme", QStringLiteral("settings"),
                                                  {{"light", false}, {"dark", true}}, false);
    values.reduceMotion = flag(settings, "reduceMotion", QStringLiteral("settings"));
    values.reduceTransparency = flag(settings, "reduceTransparency", QStringLiteral("settings"));
    parts_->settings.setValues(values);

    auto live = makeQtScheduler();
    parts_->scheduler = flag(fixture, "timers", QStringLiteral("fixture"))
                            ? live
                            : std::make_shared<Preview_cpp::StilledScheduler>(live);

    Parts& p = *parts_;
    QObject::connect(&p.engine, &QQmlEngine::warnings, &p.models, [&p](const QList<QQmlError>& warnings) {
        for (const auto& w : warnings) p.warnings << w.toString();
    });
    setUpViewKit(p.engine, p.settings);

    Preview_cpp::BuildContext context{&p.models, p.scheduler};
    const QVariantMap properties = models ? models(&p.models) : entry->build(fixture, context);

    auto create = [&p](const QString& name, const QVariantMap& properties) -> QQuickItem* {
        QQmlComponent component(&p.engine, appViewUrl(name + QStringLiteral(".qml")));
        QObject* made = component.isReady() ? component.createWithInitialProperties(properties) : nullptr;
        auto* item = qobject_cast<QQuickItem*>(made);
        if (!item) {
            delete made;
            QStringList errors;
            for (const auto& e : component.errors()) errors << e.toString();
            errors << p.warnings;
            refuse(QStringLiteral("%1 could not be made: %2").arg(name, errors.join("; ")));
        }
        return item;
    };
    p.stage = create(QStringLiteral("PreviewStage"), {});
    p.stage->setParentItem(p.window.contentItem());
    auto* holder = p.stage->property("contentItem").value<QQuickItem*>();
    p.view = create(viewName, properties);
    p.view->setParentItem(holder ? holder : p.stage);

    const std::optional<double> fixedWidth = fixture.contains(QLatin1String("width"))
                                                 ? std::optional<double>(number(fixture, "width", "fixture"))
                                                 : std::nullopt;
    // The window fits the view, also when the view's size settles only once
    // its layouts have run.
    auto fit = [&p, fixedWidth] {
        p.view->setWidth(fixedWidth.value_or(p.view->implicitWidth()));
        p.view->setHeight(p.view->implicitHeight());
        const double padding = p.stage->property("padding").toDouble();
        p.stage->setSize(QSizeF(p.view->width() + 2 * padding, p.view->height() + 2 * padding));
        p.window.resize(int(std::ceil(p.stage->width())), int(std::ceil(p.stage->height())));
    };
    QObject::connect(p.view, &QQuickItem::implicitWidthChanged, &p.models, fit);
    QObject::connect(p.view, &QQuickItem::implicitHeightChanged, &p.models, fit);
    fit();
    p.window.setColor(
        KitLook::toQColor(look::palette(values.darkScheme ? look::Scheme::dark : look::Scheme::light).baseFill));
    p.window.show();
}

Preview::~Preview() = default;

QQuickWindow& Preview::window() { return parts_->window; }

QQuickItem* Preview::view() { return parts_->view; }

void Preview::settle() {
    QQuickWindow& window = parts_->window;
    // A frame runs the layouts, which may resize the window; then one more
    // frame draws it at its final size.
    for (int round = 0; round < 4; ++round) {
        const QSize before = window.size();
        QEventLoop loop;
        QObject::connect(&window, &QQuickWindow::frameSwapped, &loop, &QEventLoop::quit);
        QTimer::singleShot(2000, &loop, &QEventLoop::quit);
        window.update();
        loop.exec();
        QCoreApplication::processEvents();
        if (window.size() == before) return;
    }
}

QImage Preview::grab() {
    settle();
    return parts_->window.grabWindow();
}

QStringList Preview::warnings() const { return parts_->warnings; }

QStringList Preview::views() {
    QStringList names;
    for (const auto& e : Preview_cpp::viewTable()) names << QLatin1String(e.name);
    return names;
}

QVariantMap Preview::modelsOf(const QString& fixturePath, const QString& viewName, QObject* owner) {
    const Preview_cpp::ViewEntry& entry = Preview_cpp::viewNamed(viewName);
    const QJsonObject fixture = Preview_cpp::readFixture(fixturePath, entry);
    Preview_cpp::BuildContext context{owner, std::make_shared<Preview_cpp::StilledScheduler>(makeQtScheduler())};
    return entry.build(fixture, context);
}

// ---------------------------------------------------------------------------
// The command

int runPreview(int argc, char** argv) {
    QString fixture, view, grabPath;
    bool firstFrame = false;
    auto usage = [] {
        std::fprintf(stderr,
                     "usage: corvane-app --preview FIXTURE.json --show VIEW [--grab OUT.png] [--first-frame]\n");
        return 2;
    };
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        auto next = [&]() -> QString { return i + 1 < argc ? QString::fromLocal8Bit(argv[++i]) : QString(); };
        if (arg == "--preview") {
            fixture = next();
        } else if (arg == "--show") {
            view = next();
        } else if (arg == "--grab") {
            grabPath = next();
        } else if (arg == "--first-frame") {
            firstFrame = true;
        } else {
            return usage();
        }
    }
    if (fixture.isEmpty() || view.isEmpty()) return usage();

    // Always offscreen and drawn in software, whatever the session says, so
    // that every grab is made the same way.
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    ::setenv("QT_QUICK_BACKEND", "software", 1);
    QGuiApplication app(argc, argv);
    QGuiApplication::setApplicationName("Corvane");
    QGuiApplication::setOrganizationDomain("ondrelworks.io");

    try {
        Preview preview(fixture, view);
        if (firstFrame) {
            QObject::connect(
                &preview.window(), &QQuickWindow::frameSwapped, &app,
                [] {
                    std::printf("first-frame rss-kb=%ld\n", platform::residentKilobytes());
                    std::fflush(stdout);
                    QCoreApplication::exit(0);
                },
                Qt::SingleShotConnection);
            return QGuiApplication::exec();
        }
        const QImage picture = preview.grab();
        if (!grabPath.isEmpty() && !picture.save(grabPath, "PNG")) {
            std::fprintf(stderr, "corvane-app: could not write %s\n", qPrintable(grabPath));
            return 1;
        }
        for (const QString& line : visibleTexts(preview.window().contentItem()))
            std::printf("%s\n", line.toUtf8().constData());
        // The engine has written each warning to stderr already.
        return preview.warnings().isEmpty() ? 0 : 1;
    } catch (const PreviewError& e) {
        std::fprintf(stderr, "corvane-app: %s\n", e.what());
        return 2;
    }
}

}  // namespace corvane::app::gallery
