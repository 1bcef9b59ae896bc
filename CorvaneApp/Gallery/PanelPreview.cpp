#include "PanelPreview.hpp"

#include <QDateTime>
#include <QJsonArray>

#include <algorithm>
#include <initializer_list>

#include "Gallery/Preview.hpp"
#include "Models/AppActions.hpp"
#include "Models/AppSnapshot.hpp"
#include "Models/AssistantRowsModel.hpp"
#include "Models/MailSectionsModel.hpp"
#include "Models/StatusPanelModel.hpp"
#include "Models/WelcomeModel.hpp"
#include "Platform/AppWorkspace.hpp"
#include "Platform/RunningApplications.hpp"
#include "Platform/Updater.hpp"
#include "Views/PanelViews.hpp"

namespace corvane::app::gallery {

namespace {

[[noreturn]] void refuse(const QString& why) { throw PreviewError(why.toStdString()); }

void onlyKeys(const QJsonObject& object, std::initializer_list<const char*> keys, const QString& where) {
    for (auto it = object.begin(); it != object.end(); ++it) {
        if (std::none_of(keys.begin(), keys.end(), [&](const char* k) { return it.key() == QLatin1String(k); }))
            refuse(QStringLiteral("%1: unknown key \"%2\"").arg(where, it.key()));
    }
}

bool flag(const QJsonObject& in, const char* key, const QString& where) {
    const QJsonValue v = in.value(QLatin1String(key));
    if (v.isUndefined()) return false;
    if (!v.isBool()) refuse(QStringLiteral("%1: \"%2\" must be true or false").arg(where, QLatin1String(key)));
    return v.toBool();
}

std::optional<std::string> text(const QJsonObject& in, const char* key, const QString& where) {
    const QJsonValue v = in.value(QLatin1String(key));
    if (v.isUndefined()) return std::nullopt;
    if (!v.isString()) refuse(QStringLiteral("%1: \"%2\" must be a string").arg(where, QLatin1String(key)));
    return v.toString().toStdString();
}

QJsonObject object(const QJsonObject& in, const char* key, const QString& where) {
    const QJsonValue v = in.value(QLatin1String(key));
    if (v.isUndefined()) return {};
    if (!v.isObject()) refuse(QStringLiteral("%1: \"%2\" must be an object").arg(where, QLatin1String(key)));
    return v.toObject();
}

std::vector<std::string> texts(const QJsonObject& in, const char* key, const QString& where) {
    const QJsonValue v = in.value(QLatin1String(key));
    if (v.isUndefined()) return {};
    if (!v.isArray()) refuse(QStringLiteral("%1: \"%2\" must be a list").arg(where, QLatin1String(key)));
    std::vector<std::string> out;
    for (const QJsonValue& item : v.toArray()) {
        if (!item.isString()) refuse(QStringLiteral("%1: \"%2\" must hold strings").arg(where, QLatin1String(key)));
        out.push_back(item.toString().toStdString());
    }
    return out;
}

AppModel::Check check(const QJsonObject& in, const char* key, const QString& where) {
    const QJsonValue v = in.value(QLatin1String(key));
    if (v.isUndefined() || v == QJsonValue(QStringLiteral("unknown"))) return AppModel::Check::unknown();
    if (v == QJsonValue(QStringLiteral("ok"))) return AppModel::Check::ok();
    if (v.isObject() && v.toObject().size() == 1 && v.toObject().value(QLatin1String("blocked")).isString())
        return AppModel::Check::blocked(v.toObject().value(QLatin1String("blocked")).toString().toStdString());
    refuse(QStringLiteral("%1: \"%2\" must be \"ok\", \"unknown\" or {\"blocked\": reason}").arg(where, key));
}

AppModel::TestState testState(const QJsonObject& in, const QString& where) {
    const QJsonValue v = in.value(QLatin1String("test"));
    if (v.isUndefined() || v == QJsonValue(QStringLiteral("notRun"))) return AppModel::TestState::notRun();
    if (v == QJsonValue(QStringLiteral("running"))) return AppModel::TestState::running();
    if (v.isObject() && v.toObject().size() == 1) {
        const QJsonObject o = v.toObject();
        if (o.value(QLatin1String("passed")).isString())
            return AppModel::TestState::passed(o.value(QLatin1String("passed")).toString().toStdString());
        if (o.value(QLatin1String("failed")).isString())
            return AppModel::TestState::failed(o.value(QLatin1String("failed")).toString().toStdString());
    }
    refuse(QStringLiteral("%1: \"test\" must be \"notRun\", \"running\", {\"passed\": text} or {\"failed\": text}")
               .arg(where));
}

std::set<Connectors::Assistant> assistantSet(const QJsonObject& in, const char* key, const QString& where) {
    std::set<Connectors::Assistant> out;
    for (const auto& name : texts(in, key, where)) {
        auto a = Connectors::assistant(name);
        if (!a) refuse(QStringLiteral("%1: no assistant named \"%2\"").arg(where, QString::fromStdString(name)));
        out.insert(*a);
    }
    return out;
}

std::chrono::system_clock::time_point instant(const QJsonObject& in, const char* key, const QString& where) {
    const auto value = text(in, key, where);
    if (!value) return {};
    const QDateTime t = QDateTime::fromString(QString::fromStdString(*value), Qt::ISODate);
    if (!t.isValid()) refuse(QStringLiteral("%1: \"%2\" must be an ISO 8601 time").arg(where, key));
    return std::chrono::system_clock::time_point(std::chrono::milliseconds(t.toMSecsSinceEpoch()));
}

AppSnapshot snapshot(const QJsonObject& in, const QString& where) {
    AppSnapshot s;
    s.fullDiskAccess = check(in, "fullDiskAccess", where);
    s.mailAutomation = check(in, "mailAutomation", where);
    s.localAI = check(in, "localAI", where);
    s.connected = assistantSet(in, "connected", where);
    s.installed = assistantSet(in, "installed", where);
    s.codexNeedsCLI = flag(in, "codexNeedsCLI", where);
    s.testState = testState(in, where);
    s.needsRelaunch = flag(in, "needsRelaunch", where);
    const QJsonValue waiting = in.value(QLatin1String("waitingOnYou"));
    if (!waiting.isUndefined()) {
        if (!waiting.isDouble() || waiting.toDouble() < 0) refuse(where + ": \"waitingOnYou\" must be a count");
        s.waitingOnYou = size_t(waiting.toDouble());
    }
    s.digestLoading = flag(in, "digestLoading", where);
    s.busy = flag(in, "busy", where);
    s.lastMessage = text(in, "lastMessage", where);
    const QJsonObject triage = object(in, "triage", where);
    const QString triageWhere = where + QStringLiteral(".triage");
    onlyKeys(triage, {"enabled", "key", "accounts"}, triageWhere);
    if (triage.contains(QLatin1String("enabled"))) s.triageEnabled = flag(triage, "enabled", triageWhere);
    s.triageKey = text(triage, "key", triageWhere);
    if (triage.contains(QLatin1String("accounts"))) s.triageAccountIDs = texts(triage, "accounts", triageWhere);
    s.triageActive = s.triageEnabled == true && s.triageKey && !s.triageKey->empty() && s.triageAccountIDs &&
                     !s.triageAccountIDs->empty();
    return s;
}

// The state and the inert actions the views' models are made over, kept
// with them.
class PreviewParts : public QObject {
public:
    PreviewParts(AppSnapshot snapshot, QObject* owner) : QObject(owner), state(std::move(snapshot)) {}
    // The models go before the state and the actions they hold on to.
    ~PreviewParts() override { qDeleteAll(findChildren<QObject*>(Qt::FindDirectChildrenOnly)); }
    AppState state;
    PreviewAppActions actions;
};

class NoWorkspace final : public Workspace {
public:
    bool openURL(const std::string&) override { return false; }
    std::optional<std::string> applicationForURL(const std::string&) override { return std::nullopt; }
    std::optional<std::string> applicationForIdentifier(const std::string&) override { return std::nullopt; }
    bool launchApplication(const std::string&) override { return false; }
    bool revealInFileManager(const std::filesystem::path&) override { return false; }
};

class NoApplications final : public RunningApplications {
public:
    std::vector<std::shared_ptr<RunningApplication>> withIdentifier(const std::string&) override { return {}; }
};

class FixedClock final : public Clock {
public:
    explicit FixedClock(std::chrono::system_clock::time_point now) : now_(now) {}
    std::chrono::system_clock::time_point now() const override { return now_; }
    std::chrono::nanoseconds uptime() const override { return {}; }
    bool sleepFor(std::chrono::nanoseconds, CancelToken*) override { return false; }

private:
    std::chrono::system_clock::time_point now_;
};

const std::initializer_list<const char*> stateKeys = {
    "fullDiskAccess", "mailAutomation", "localAI", "connected", "installed", "codexNeedsCLI", "test",
    "needsRelaunch", "waitingOnYou", "digestLoading", "busy", "lastMessage", "triage"};

}  // namespace

QVariantMap statusPanelPreview(const QJsonObject& fixture, QObject* owner, std::shared_ptr<Scheduler> scheduler) {
    registerPanelViews();
    const QString where = QStringLiteral("panel");
    const QJsonValue value = fixture.value(QLatin1String("panel"));
    if (!value.isObject()) refuse(QStringLiteral("fixture: \"panel\" must be an object"));
    const QJsonObject in = value.toObject();
    std::vector<const char*> keys(stateKeys);
    for (const char* k : {"opened", "now", "lastUsed"}) keys.push_back(k);
    for (auto it = in.begin(); it != in.end(); ++it) {
        if (std::none_of(keys.begin(), keys.end(), [&](const char* k) { return it.key() == QLatin1String(k); }))
            refuse(QStringLiteral("%1: unknown key \"%2\"").arg(where, it.key()));
    }

    auto* parts = new PreviewParts(snapshot(in, where), owner);
    AssistantDetailServices::Parts detail;
    detail.scheduler = scheduler;
    detail.clock = std::make_shared<FixedClock>(instant(in, "now", where));
    if (in.contains(QLatin1String("lastUsed"))) {
        const auto lastUsed = std::chrono::floor<std::chrono::seconds>(instant(in, "lastUsed", where));
        detail.lastUsed = [lastUsed] { return std::optional<Timestamp>(lastUsed); };
    }
    detail.running = std::make_shared<NoApplications>();
    detail.workspace = std::make_shared<NoWorkspace>();
    auto* panel = new StatusPanelModel(parts->state, parts->actions, std::make_shared<NoUpdater>(), scheduler,
                                       std::make_shared<AssistantDetailServices>(std::move(detail)), parts);
    QVariantMap opened;
    const QJsonObject openedIn = object(in, "opened", where);
    for (auto it = openedIn.begin(); it != openedIn.end(); ++it) {
        if (!it.value().isBool()) refuse(where + QStringLiteral(".opened: each value must be true or false"));
        opened.insert(it.key(), it.value().toBool());
    }
    panel->setPresetSections(opened);

    // The Mail and Triage sections over the same state, doing nothing.
    const AppSnapshot& shown = parts->state.snapshot();
    MailSnapshot mail;
    mail.bothGranted = shown.bothGranted();
    mail.digestLoading = shown.digestLoading;
    mail.config.triageEnabled = shown.triageEnabled;
    mail.config.triageKey = shown.triageKey;
    mail.config.triageAccountIDs = shown.triageAccountIDs;
    mail.triageActive = shown.triageActive;
    new MailSectionsModel(std::make_unique<MailState>(std::move(mail)), std::make_unique<PreviewMailPanelActions>(),
                          scheduler, panel);
    return {{"panel", QVariant::fromValue<QObject*>(panel)}};
}

QVariantMap welcomePreview(const QJsonObject& fixture, QObject* owner, std::shared_ptr<Scheduler>) {
    registerPanelViews();
    const QString where = QStringLiteral("welcome");
    const QJsonValue value = fixture.value(QLatin1String("welcome"));
    if (!value.isObject()) refuse(QStringLiteral("fixture: \"welcome\" must be an object"));
    const QJsonObject in = value.toObject();
    onlyKeys(in, stateKeys, where);
    auto* parts = new PreviewParts(snapshot(in, where), owner);
    auto* welcome = new WelcomeModel(parts->state, parts->actions, [] {}, parts);
    return {{"welcome", QVariant::fromValue<QObject*>(welcome)}};
}

}  // namespace corvane::app::gallery
