#include "PanelPreview.hpp"

#include <QDateTime>
#include <QJsonArray>

#include <initializer_list>
#include <map>
#include <optional>
#include <set>
#include <string>

#include "Config.hpp"
#include "Connectors.hpp"
#include "Digest.hpp"
#include "Gallery/FixtureReader.hpp"
#include "Gallery/StandIns.hpp"
#include "MailIndex.hpp"
#include "MailRecords.hpp"
#include "MailScripting.hpp"
#include "Panel/AssistantRowsModel.hpp"
#include "Panel/MailPanelSource.hpp"
#include "Panel/MailSectionsModel.hpp"
#include "Panel/PanelViews.hpp"
#include "Panel/QuestionExamples.hpp"
#include "Panel/StatusPanelModel.hpp"
#include "Panel/TriageSectionModel.hpp"
#include "Panel/UnsubscribeSheetModel.hpp"
#include "State/AppActions.hpp"
#include "State/AppSnapshot.hpp"
#include "System/RunningApplications.hpp"
#include "System/Updater.hpp"
#include "Triage.hpp"
#include "TriageStore.hpp"
#include "Welcome/WelcomeModel.hpp"

namespace corvane::app::gallery {

namespace {
namespace PanelPreview_cpp {

// The objects of a list, each with its own place for messages.
std::vector<std::pair<QJsonObject, QString>> objects(const QJsonObject& in, const char* key, const QString& where) {
    // Each place is built as the list is walked: the second account in "panel.mail" becomes
    // "panel.mail.accounts[1]", and messages about its fields begin with that.
    std::vector<std::pair<QJsonObject, QString>> out;
    const QJsonArray items = array(in, key, where);
    for (qsizetype i = 0; i < items.size(); ++i) {
        const QString at = QStringLiteral("%1.%2[%3]").arg(where, QLatin1String(key)).arg(i);
        if (!items[i].isObject()) refuse(at + QStringLiteral(": must be an object"));
        out.emplace_back(items[i].toObject(), at);
    }
    return out;
}

// Maps a string to the value paired with it in choices. The comparison covers the JSON type as
// well, so a number or null matches nothing, and neither does an absent key: there is no default.
// The names passed over are gathered on the way, so that the message can list what is allowed.
template <typename T>
T named(const QJsonObject& in, const char* key, std::initializer_list<std::pair<const char*, T>> choices,
        const QString& where) {
    const QJsonValue v = in.value(QLatin1String(key));
    QStringList names;
    for (const auto& [name, value] : choices) {
        if (v == QJsonValue(QLatin1String(name))) return value;
        names << QStringLiteral("\"%1\"").arg(QLatin1String(name));
    }
    refuse(QStringLiteral("%1: \"%2\" must be one of %3").arg(where, QLatin1String(key), names.join(", ")));
}

// An absent key means unknown, so a fixture names only the checks it cares about. The blocked form
// must have exactly one key holding a string; {"blocked": "x", "more": 1} is refused, which does
// the work of onlyKeys() here.
AppModel::Check check(const QJsonObject& in, const char* key, const QString& where) {
    const QJsonValue v = in.value(QLatin1String(key));
    if (v.isUndefined() || v == QJsonValue(QStringLiteral("unknown"))) return AppModel::Check::unknown();
    if (v == QJsonValue(QStringLiteral("ok"))) return AppModel::Check::ok();
    if (v.isObject() && v.toObject().size() == 1 && v.toObject().value(QLatin1String("blocked")).isString())
        return AppModel::Check::blocked(v.toObject().value(QLatin1String("blocked")).toString().toStdString());
    refuse(QStringLiteral("%1: \"%2\" must be \"ok\", \"unknown\" or {\"blocked\": reason}").arg(where, key));
}

// Absent means not run. An object must have a single key; one with the right key but a value that
// is no string, such as {"passed": 3}, matches neither branch and falls through to the refusal.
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

// Names are resolved through Connectors, so one it does not know is an error. A name given twice
// counts once, as the result is a set.
std::set<Connectors::Assistant> assistantSet(const QJsonObject& in, const char* key, const QString& where) {
    std::set<Connectors::Assistant> out;
    for (const auto& name : texts(in, key, where)) {
        auto a = Connectors::assistant(name);
        if (!a) refuse(QStringLiteral("%1: no assistant named \"%2\"").arg(where, QString::fromStdString(name)));
        out.insert(*a);
    }
    return out;
}

// An absent key gives the clock's epoch, so a caller that must tell "not given" from a time checks
// contains() first. Qt reads a text with no offset as local time; a fixture that is to show alike
// on every machine needs the "Z". Milliseconds are kept, and callers that store a Timestamp floor
// them to whole seconds.
std::chrono::system_clock::time_point instant(const QJsonObject& in, const char* key, const QString& where) {
    const auto value = optionalText(in, key, where);
    if (!value) return {};
    const QDateTime t = QDateTime::fromString(QString::fromStdString(*value), Qt::ISODate);
    if (!t.isValid()) refuse(QStringLiteral("%1: \"%2\" must be an ISO 8601 time").arg(where, key));
    return std::chrono::system_clock::time_point(std::chrono::milliseconds(t.toMSecsSinceEpoch()));
}

// A verdict: {"kind", "needsReply", "requiresAction", "urgency", "source"}.
Triage verdict(const QJsonObject& in, const QString& where) {
    // The readers below have no fallback, so all five keys must be there: a verdict is given whole
    // or left out by the caller.
    onlyKeys(in, {"kind", "needsReply", "requiresAction", "urgency", "source"}, where);
    const auto kind = named<Triage::Kind>(in, "kind",
                                          {{"person", Triage::Kind::person},
                                           {"transactional", Triage::Kind::transactional},
                                           {"newsletter", Triage::Kind::newsletter},
                                           {"junk", Triage::Kind::junk}},
                                          where);
    const auto source = named<Triage::Source>(
        in, "source",
        {{"kestrel", Triage::Source::kestrel}, {"local", Triage::Source::local}, {"rule", Triage::Source::rule}},
        where);
    // The constructor takes requiresAction last, after the time, unlike the order in the fixture.
    // urgency runs from 0 to 2, the other two scores from 0 to 1. The remaining arguments are
    // fixed and cannot be set from a fixture.
    return Triage(kind, score(in, "needsReply", 1, where), score(in, "urgency", 2, where), 1.0, source, "preview",
                  Timestamp{}, score(in, "requiresAction", 1, where));
}

// One waiting list: [{"subject", "counterpart", "daysWaiting", "triage"}].
std::vector<ThreadItem> threads(const QJsonObject& in, const char* key, int64_t& nextID, const QString& where) {
    std::vector<ThreadItem> out;
    for (const auto& [row, at] : objects(in, key, where)) {
        onlyKeys(row, {"subject", "counterpart", "daysWaiting", "triage"}, at);
        ThreadItem item;
        // The counter belongs to readMail() and is shared by reference, so ids stay distinct
        // across lists: with two threads waiting on you, they get 1 and 2, and the first one
        // waiting on them gets 3.
        item.messageID = nextID++;
        item.accountID = "PREVIEW";
        item.subject = text(row, "subject", at);
        item.counterpart = text(row, "counterpart", at);
        item.daysWaiting = count(row, "daysWaiting", at);
        // Tested first because object() would give an empty object for an absent key, and
        // verdict() refuses that. A thread without the key keeps the triage that ThreadItem starts
        // with.
        if (row.contains(QLatin1String("triage")))
            item.triage = verdict(object(row, "triage", at), at + QStringLiteral(".triage"));
        out.push_back(std::move(item));
    }
    return out;
}

// The Mail and Triage sections' own state (see the header).
void readMail(const QJsonObject& in, const QString& where, PanelFixture& out) {
    MailSnapshot& mail = out.mail;
    onlyKeys(in,
             {"digest", "bulkSenders", "attachmentQuery", "attachmentSearching", "attachmentHits", "accounts",
              "keyInput", "receipt", "scan", "sheet", "questions"},
             where);
    int64_t nextID = 1;
    // Presence matters here: an empty "digest" object gives a digest with empty lists, while
    // leaving the key out sets no digest at all.
    if (in.contains(QLatin1String("digest"))) {
        const QString at = where + QStringLiteral(".digest");
        const QJsonObject d = object(in, "digest", where);
        onlyKeys(d, {"waitingOnYou", "waitingOnThem", "bulkSenderCount"}, at);
        Digest digest;
        // These two calls draw ids from the same counter, so swapping them would renumber the
        // threads.
        digest.waitingOnYou = threads(d, "waitingOnYou", nextID, at);
        digest.waitingOnThem = threads(d, "waitingOnThem", nextID, at);
        digest.bulkSenderCount = count(d, "bulkSenderCount", at);
        mail.digest = std::make_shared<const Digest>(std::move(digest));
    }
    for (const auto& [row, at] : objects(in, "bulkSenders", where)) {
        onlyKeys(row, {"address", "name", "count", "lastDate", "accountID"}, at);
        BulkSender sender;
        sender.address = text(row, "address", at);
        sender.name = optionalText(row, "name", at);
        sender.count = count(row, "count", at);
        // With no "lastDate" this is the epoch. The floor drops the fraction, so 18:00:00.900
        // becomes 18:00:00.
        sender.lastDate = std::chrono::floor<std::chrono::seconds>(instant(row, "lastDate", at));
        sender.sampleMessageID = nextID++;
        // The fallback is the account id that threads and attachment hits are given, so a sender
        // without one falls under the same account.
        sender.accountID = text(row, "accountID", at, "PREVIEW");
        mail.bulkSenders.push_back(std::move(sender));
    }
    out.attachmentQuery = text(in, "attachmentQuery", where);
    mail.attachmentSearching = flag(in, "attachmentSearching", where);
    for (const auto& [row, at] : objects(in, "attachmentHits", where)) {
        onlyKeys(row, {"name", "sender", "subject"}, at);
        AttachmentHit hit;
        hit.messageID = nextID++;
        hit.accountID = "PREVIEW";
        hit.name = text(row, "name", at);
        hit.sender = text(row, "sender", at);
        hit.subject = text(row, "subject", at);
        mail.attachmentHits.push_back(std::move(hit));
    }
    for (const auto& [row, at] : objects(in, "accounts", where)) {
        onlyKeys(row, {"id", "name", "addresses"}, at);
        MailAccount account;
        account.id = text(row, "id", at);
        account.name = text(row, "name", at);
        account.enabled = true;
        account.addresses = texts(row, "addresses", at);
        // text() gives an empty string for an absent key, so this one test refuses both a missing
        // id and an empty one.
        if (account.id.empty()) refuse(at + QStringLiteral(": \"id\" must not be empty"));
        mail.accounts.push_back(std::move(account));
    }
    out.keyInput = text(in, "keyInput", where);
    if (in.contains(QLatin1String("receipt"))) {
        const QString at = where + QStringLiteral(".receipt");
        const QJsonObject r = object(in, "receipt", where);
        onlyKeys(r, {"sentToday", "sentTotal", "decidedLocally", "accountsSent", "problem"}, at);
        TriageStore::Receipt receipt;
        receipt.sentToday = count(r, "sentToday", at);
        receipt.sentTotal = count(r, "sentTotal", at);
        receipt.decidedLocally = count(r, "decidedLocally", at);
        for (auto& id : texts(r, "accountsSent", at)) receipt.accountsSent.insert(std::move(id));
        // Set only when given, so that no problem and a problem with empty text stay different
        // things.
        if (r.contains(QLatin1String("problem"))) receipt.problem = text(r, "problem", at);
        mail.triageReceipt = std::move(receipt);
    }
    // The key itself switches scanning on; an empty "scan" object shows a scan at 0 of 0.
    if (in.contains(QLatin1String("scan"))) {
        const QString at = where + QStringLiteral(".scan");
        const QJsonObject scan = object(in, "scan", where);
        onlyKeys(scan, {"processed", "total"}, at);
        mail.scanning = true;
        mail.scanProcessed = count(scan, "processed", at);
        mail.scanTotal = count(scan, "total", at);
    }
    // As with the scan, the key's presence is what opens the sheet, even when the object is empty.
    if (in.contains(QLatin1String("sheet"))) {
        const QString at = where + QStringLiteral(".sheet");
        const QJsonObject s = object(in, "sheet", where);
        onlyKeys(s, {"checked", "results"}, at);
        for (auto& address : texts(s, "checked", at)) out.sheetChecked.insert(std::move(address));
        const QJsonObject results = object(s, "results", at);
        // The keys of "results" are data, not field names, so onlyKeys() cannot check them; only
        // the values are tested.
        for (auto it = results.begin(); it != results.end(); ++it) {
            if (!it.value().isString()) refuse(at + QStringLiteral(".results: each value must be a string"));
            out.sheetResults[it.key().toStdString()] = it.value().toString().toStdString();
        }
        mail.showUnsubscribeSheet = true;
    }
    if (in.contains(QLatin1String("questions"))) {
        const QString at = where + QStringLiteral(".questions");
        const QJsonObject qs = object(in, "questions", where);
        onlyKeys(qs, {"open", "examples"}, at);
        out.questionsOpen = flag(qs, "open", at);
        if (qs.contains(QLatin1String("examples"))) {
            // The key is known to exist and optionalText() throws for anything but a string, so
            // title holds a value in the loop. The question is named by its full title and kept as
            // its index among all the cases.
            const auto title = optionalText(qs, "examples", at);
            for (size_t i = 0; i < QuestionSlot::allCases().size(); ++i) {
                if (QuestionSlot::allCases()[i].title() == *title) out.examplesFor = int(i);
            }
            if (!out.examplesFor) refuse(at + QStringLiteral(": \"examples\" must name a question"));
            // "open" was read above with false as its fallback, so a fixture that gives "examples"
            // must also say "open": true.
            if (!out.questionsOpen) refuse(at + QStringLiteral(": the examples show only with the editor open"));
        }
    }
}

// Reads the central state shared by the panel and the welcome window. It does not look for unknown
// keys at the top level, because the two callers allow different sets; each must run onlyKeys() on
// the object first.
AppSnapshot snapshot(const QJsonObject& in, const QString& where) {
    AppSnapshot s;
    s.fullDiskAccess = check(in, "fullDiskAccess", where);
    s.mailStoreMissing = flag(in, "mailStoreMissing", where);
    s.fullDiskAccessOpenFailure = optionalText(in, "fullDiskAccessOpenFailure", where);
    s.mailAutomation = check(in, "mailAutomation", where);
    s.localAI = check(in, "localAI", where);
    s.connected = assistantSet(in, "connected", where);
    s.installed = assistantSet(in, "installed", where);
    s.codexNeedsCLI = flag(in, "codexNeedsCLI", where);
    s.testState = testState(in, where);
    s.needsRelaunch = flag(in, "needsRelaunch", where);
    const QJsonValue waiting = in.value(QLatin1String("waitingOnYou"));
    // An absent key leaves the field as AppSnapshot starts it, which keeps "no count given" apart
    // from a count of 0.
    if (!waiting.isUndefined()) {
        if (!waiting.isDouble() || waiting.toDouble() < 0) refuse(where + ": \"waitingOnYou\" must be a count");
        s.waitingOnYou = size_t(waiting.toDouble());
    }
    s.digestLoading = flag(in, "digestLoading", where);
    s.busy = flag(in, "busy", where);
    s.lastMessage = optionalText(in, "lastMessage", where);
    const QJsonObject triage = object(in, "triage", where);
    const QString triageWhere = where + QStringLiteral(".triage");
    onlyKeys(triage, {"enabled", "key", "accounts"}, triageWhere);
    // The triage values pass through a Config so that triageActive() is worked out by Config's own
    // rule from the same values the snapshot gets. A fixture therefore cannot set triageActive
    // directly.
    Config stored;
    // Read only when present: flag() would otherwise give false and overwrite the default that
    // Config starts with. The accounts below are guarded for the same reason, as texts() would
    // give an empty list.
    if (triage.contains(QLatin1String("enabled"))) stored.triageEnabled = flag(triage, "enabled", triageWhere);
    stored.triageKey = optionalText(triage, "key", triageWhere);
    if (triage.contains(QLatin1String("accounts"))) stored.triageAccountIDs = texts(triage, "accounts", triageWhere);
    s.triageEnabled = stored.triageEnabled;
    s.triageKey = stored.triageKey;
    s.triageAccountIDs = stored.triageAccountIDs;
    s.triageActive = stored.triageActive();
    // The Full Disk Access step as this system's person meets it.
    s.mailAccess = platform::mailAccess();
    s.desktop = platform::desktop();
    return s;
}

// The state and the inert actions the views' models are made over, kept
// with them.
class PreviewParts : public QObject {
public:
    PreviewParts(AppSnapshot snapshot, QObject* owner) : QObject(owner), state(std::move(snapshot)) {}
    // The models go before the state and the actions they hold on to.
    ~PreviewParts() override { qDeleteAll(findChildren<QObject*>(Qt::FindDirectChildrenOnly)); }
    // Members are destroyed before the QObject base, whose destructor would delete the children
    // only after these were gone. That is why the destructor above deletes the children itself,
    // while the state and the actions still exist.
    AppState state;
    PreviewAppActions actions;
};

// Reports no running application for any identifier, so what the panel shows does not depend on
// what happens to be open on the machine.
class NoApplications final : public RunningApplications {
public:
    std::vector<std::shared_ptr<RunningApplication>> withIdentifier(const std::string&) override { return {}; }
};

// The top-level keys that snapshot() reads. The two must be kept in step: a key read there but not
// listed here would be refused before snapshot() ran.
const std::initializer_list<const char*> stateKeys = {"fullDiskAccess", "mailStoreMissing", "fullDiskAccessOpenFailure",
                                                      "mailAutomation", "localAI",          "connected",
                                                      "installed",      "codexNeedsCLI",    "test",
                                                      "needsRelaunch",  "waitingOnYou",     "digestLoading",
                                                      "busy",           "lastMessage",      "triage"};

}  // namespace PanelPreview_cpp
}  // namespace

// Reads the whole "panel" object before any model exists. The order inside counts: snapshot() must
// have filled out.app before its values are copied into out.mail at the end.
PanelFixture readPanelFixture(const QJsonObject& fixture) {
    const QString where = QStringLiteral("panel");
    const QJsonObject in = requiredObject(fixture, "panel", "fixture");
    // Copied into a vector because the panel allows four keys more than the welcome window does.
    std::vector<const char*> keys(PanelPreview_cpp::stateKeys);
    for (const char* k : {"opened", "now", "lastUsed", "mail"}) keys.push_back(k);
    onlyKeys(in, keys, where);

    PanelFixture out;
    out.app = PanelPreview_cpp::snapshot(in, where);
    out.now = PanelPreview_cpp::instant(in, "now", where);
    // Guarded because instant() would turn an absent key into the epoch, which would show as a
    // real last use.
    if (in.contains(QLatin1String("lastUsed")))
        out.lastUsed = std::chrono::floor<std::chrono::seconds>(PanelPreview_cpp::instant(in, "lastUsed", where));
    const QJsonObject opened = object(in, "opened", where);
    // Section names are passed on as written; only their values are checked.
    for (auto it = opened.begin(); it != opened.end(); ++it) {
        if (!it.value().isBool()) refuse(where + QStringLiteral(".opened: each value must be true or false"));
        out.opened[it.key()] = it.value().toBool();
    }
    // With no "mail" key this gets an empty object, which readMail() accepts and which leaves the
    // sections at their defaults.
    PanelPreview_cpp::readMail(object(in, "mail", where), where + QStringLiteral(".mail"), out);
    // The sections show the same central state.
    const AppSnapshot& app = out.app;
    // Copied rather than read from "mail", whose allowed keys do not include them, so a fixture
    // cannot make the sections contradict the panel around them.
    out.mail.bothGranted = app.bothGranted();
    out.mail.desktop = app.desktop;
    out.mail.digestLoading = app.digestLoading;
    out.mail.config.triageEnabled = app.triageEnabled;
    out.mail.config.triageKey = app.triageKey;
    out.mail.config.triageAccountIDs = app.triageAccountIDs;
    out.mail.triageActive = app.triageActive;
    return out;
}

// Takes the same state keys as the panel and nothing else, so "mail", "opened", "now" or
// "lastUsed" is refused here.
AppSnapshot readWelcomeFixture(const QJsonObject& fixture) {
    const QString where = QStringLiteral("welcome");
    const QJsonObject in = requiredObject(fixture, "welcome", "fixture");
    onlyKeys(in, PanelPreview_cpp::stateKeys, where);
    return PanelPreview_cpp::snapshot(in, where);
}

QVariantMap statusPanelPreview(const QJsonObject& fixture, QObject* owner, std::shared_ptr<Scheduler> scheduler) {
    PanelFixture in = readPanelFixture(fixture);
    // The snapshot is copied in and the rest of the fixture stays in the local variable, parts of
    // which are moved out further down.
    auto* parts = new PanelPreview_cpp::PreviewParts(in.app, owner);
    AssistantDetailServices::Parts detail;
    detail.scheduler = scheduler;
    // The clock stands still at the fixture's "now", or at the epoch when none is given, so times
    // counted from it do not drift between runs.
    detail.clock = std::make_shared<FixedClock>(in.now);
    // The time is captured by value because the local fixture is gone once this function returns.
    // Without a "lastUsed" the service keeps the function it starts with.
    if (in.lastUsed) detail.lastUsed = [lastUsed = *in.lastUsed] { return std::optional<Timestamp>(lastUsed); };
    detail.running = std::make_shared<PanelPreview_cpp::NoApplications>();
    detail.workspace = std::make_shared<NoWorkspace>();
    auto* panel = new StatusPanelModel(parts->state, parts->actions, std::make_shared<NoUpdater>(), scheduler,
                                       std::make_shared<AssistantDetailServices>(std::move(detail)), parts);
    panel->setPresetSections(in.opened);

    // The Mail and Triage sections over the same state, doing nothing.
    auto* sections = new MailSectionsModel(std::make_unique<MailState>(std::move(in.mail)),
                                           std::make_unique<PreviewMailPanelActions>(), scheduler, panel);
    sections->keyDraft().setText(std::move(in.keyInput));
    sections->digest()->setQuery(QString::fromStdString(in.attachmentQuery));
    // Closing the sheet closes it in the gallery too.
    static_cast<PreviewMailPanelActions&>(sections->actions()).setState(&sections->state());
    if (in.questionsOpen) {
        // Left as a callback because no TriageSectionModel is at hand here. It holds copies of
        // both settings, so it does not depend on the local fixture.
        sections->triagePreset = [open = in.questionsOpen, examples = in.examplesFor](TriageSectionModel& section) {
            section.showEditorForPreview(open, examples);
        };
    }
    // There is a sheet model only in some states, hence the test. The ticked addresses and results
    // are put in after the state that opens the sheet is in place.
    if (sections->sheet()) sections->sheet()->showForPreview(in.sheetChecked, in.sheetResults);
    return {{"panel", QVariant::fromValue<QObject*>(panel)}};
}

// Takes the same arguments as statusPanelPreview(), though the welcome model needs no scheduler.
// If the fixture is refused, the exception leaves before PreviewParts is constructed, so owner
// gains no child.
QVariantMap welcomePreview(const QJsonObject& fixture, QObject* owner, std::shared_ptr<Scheduler>) {
    auto* parts = new PanelPreview_cpp::PreviewParts(readWelcomeFixture(fixture), owner);
    // The empty function stands for the callback the model is given, so invoking it in the gallery
    // has no effect. The model refers to the state and actions in parts and is handed parts as
    // well, which ties their lifetimes together.
    auto* welcome = new WelcomeModel(
        parts->state, parts->actions, [] {}, parts);
    return {{"welcome", QVariant::fromValue<QObject*>(welcome)}};
}

}  // namespace corvane::app::gallery
