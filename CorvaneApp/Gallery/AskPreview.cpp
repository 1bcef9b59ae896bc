#include "AskPreview.hpp"

#include <QDateTime>
#include <QJsonArray>

#include <map>
#include <set>

#include "Ask/AskModel.hpp"
#include "Ask/AskSetupModel.hpp"
#include "Ask/AskTalkController.hpp"
#include "Ask/AskViews.hpp"
#include "Config.hpp"
#include "Connectors.hpp"
#include "Gallery/FixtureReader.hpp"
#include "Gallery/StandIns.hpp"
#include "LocalAssistant.hpp"
#include "MailActions.hpp"
#include "OllamaInstaller.hpp"
#include "Speech/SpeechInput.hpp"
#include "Speech/SpeechOutput.hpp"
#include "Speech/SpeechPlatform.hpp"
#include "Speech/SpeechSynthesizer.hpp"
#include "System/UserDefaults.hpp"

namespace corvane::app::gallery {

namespace {
namespace AskPreview_cpp {

using Phase = OllamaInstaller::Phase;

// Looks up a fixture word in a table of enum values. A missing key gives the fallback, while a
// word that is not in the table is refused rather than replaced: "readiness" set to "noModel"
// gives R::noModel, and without the key the caller's R::ready is used.
template <typename T>
T askChoice(const QJsonObject& in, const char* key, const QString& where, const std::map<std::string, T>& choices,
            T fallback) {
    if (!in.contains(QLatin1String(key))) return fallback;
    auto it = choices.find(text(in, key, where));
    // Relies on refuse not returning, because the iterator dereferenced next would be the end of
    // the map.
    if (it == choices.end()) refuse(QStringLiteral("%1: unknown \"%2\"").arg(where, QLatin1String(key)));
    return it->second;
}

// Translates display names into assistants by comparing each name with every known assistant. The
// match is exact, including case, and a name listed twice ends up in the set once.
std::set<Connectors::Assistant> assistants(const QJsonArray& names, const QString& where) {
    std::set<Connectors::Assistant> out;
    for (const auto& name : names) {
        bool found = false;
        for (auto a : Connectors::allAssistants) {
            // The display name is passed with its length, so the conversion does not depend on a
            // terminating null.
            if (QString::fromUtf8(Connectors::displayName(a).data(), qsizetype(Connectors::displayName(a).size())) ==
                name.toString()) {
                out.insert(a);
                found = true;
            }
        }
        if (!found) refuse(QStringLiteral("%1: no assistant named \"%2\"").arg(where, name.toString()));
    }
    return out;
}

// ----- Stand-ins that reach nothing -----

class NoAssistant final : public AskAssistant {
public:
    // Drops the question and never calls the event callback, so no answer arrives to change the
    // state being shown.
    void ask(const std::string&, const Ollama::Model&, const std::function<void(const Event&)>&,
             CancelToken*) override {}
    void reset() override {}
    std::string undoLast() override { throw LocalAssistant::ActionFailure::nothingToUndo(); }
    void setConfirmation(LocalAssistant::Confirm) override {}
};

// Answers every query with "nothing there" and returns from pull without reporting progress.
// updateConfig never runs the change it is given, so loadConfig keeps returning a default Config.
class NoServices final : public AskServices {
public:
    bool isServerRunning() override { return false; }
    std::vector<Ollama::Model> localModels() override { return {}; }
    void pull(const std::string&, const std::function<void(int64_t, int64_t)>&) override {}
    bool serverInstalled() override { return false; }
    int countAccounts() override { return 0; }
    Config loadConfig() override { return {}; }
    void updateConfig(const std::function<void(Config&)>&) override {}
};

// Reports the phase it was built with for its whole life. The phase handler is discarded, and
// neither setUpAndWait nor cancel moves the phase or calls anything back.
class FixedInstaller final : public ServerInstaller {
public:
    explicit FixedInstaller(Phase phase) : phase_(std::move(phase)) {}
    Phase phase() const override { return phase_; }
    void setOnPhase(std::function<void(const Phase&)>) override {}
    void setUpAndWait(std::function<void()>) override {}
    void cancel() override {}

private:
    Phase phase_;
};

// Keeps boolean settings in memory for as long as the object lives. Strings are not kept:
// stringValue reports them as unset even after setString.
class MemoryDefaults final : public UserDefaults {
public:
    std::optional<bool> boolValue(const std::string& key) const override {
        auto it = bools_.find(key);
        // An empty result means the key was never set, which callers can tell apart from a stored
        // false.
        return it == bools_.end() ? std::nullopt : std::optional<bool>(it->second);
    }
    std::optional<std::string> stringValue(const std::string&) const override { return std::nullopt; }
    void setBool(const std::string& key, bool value) override { bools_[key] = value; }
    void setString(const std::string&, const std::string&) override {}
    void remove(const std::string& key) override { bools_.erase(key); }

private:
    std::map<std::string, bool> bools_;
};

// Speaks nothing, and an utterance it starts never ends.
class StillSynthesizer final : public SpeechSynthesizer {
public:
    explicit StillSynthesizer(bool withVoice) : withVoice_(withVoice) {}
    std::vector<Voice> availableVoices() override {
        return withVoice_ ? std::vector<Voice>{Voice{"en-us", "English", "en_US"}} : std::vector<Voice>{};
    }
    std::optional<std::string> defaultVoice() override {
        // The same identifier as the single voice in availableVoices, so the default can be found
        // in that list; without a voice both are empty.
        return withVoice_ ? std::optional<std::string>("en-us") : std::nullopt;
    }
    bool useVoice(const std::string&) override { return true; }
    // The first utterance gets number 1, and from then on isSpeaking stays true, because next_ is
    // never lowered, not even by stopSpeaking.
    std::optional<UtteranceID> startSpeaking(const std::string&) override { return ++next_; }
    void stopSpeaking() override {}
    bool isSpeaking() const override { return next_ > 0; }
    // The handler is dropped, so nobody is told that an utterance has finished.
    void setFinishedHandler(Finished) override {}

private:
    bool withVoice_;
    UtteranceID next_ = 0;
};

// Every permission answers as the fixture says; nothing is ever listened to.
class FixedPermissions final : public SpeechPermissions {
public:
    // Empty means that every permission is granted, since an empty optional equals no Which value.
    // With microphone set, status gives denied for microphone and authorized for speech.
    std::optional<Which> denied;
    void activateApp() override {}
    Status status(Which which) override { return denied == which ? Status::denied : Status::authorized; }
    // Answers at once, before request returns, so a caller must be ready for its callback to run
    // inside the call.
    void request(Which which, std::function<void(bool)> answer) override { answer(denied != which); }
    void reset(Which) override {}
};

// Builds an installer phase from its fixture object. An object without "phase" means notInstalled;
// the byte counts are read only for downloading and the reason only for failed.
Phase phase(const QJsonObject& o, const QString& where) {
    onlyKeys(o, {"phase", "received", "total", "reason"}, where);
    const std::string kind = text(o, "phase", where, "notInstalled");
    if (kind == "notInstalled") return Phase::notInstalled();
    if (kind == "downloading")
        return Phase::downloading(int64_t(number(o, "received", where)), int64_t(number(o, "total", where)));
    if (kind == "verifying") return Phase::verifying();
    if (kind == "installing") return Phase::installing();
    if (kind == "starting") return Phase::starting();
    if (kind == "running") return Phase::running();
    if (kind == "failed") return Phase::failed(text(o, "reason", where));
    // Reached only when no word matched. No value is returned after it, so refuse must not come
    // back.
    refuse(where + QStringLiteral(": unknown phase"));
}

// Reads the globe's activity, with idle when the key is missing.
VoiceGlobeMotion::Activity activity(const QJsonObject& o, const QString& where) {
    using A = VoiceGlobeMotion::Activity;
    return askChoice<A>(o, "activity", where,
                        {{"idle", A::idle}, {"listening", A::listening}, {"speaking", A::speaking}}, A::idle);
}

}  // namespace AskPreview_cpp
}  // namespace

// Reads the "ask" section key by key into an AskFixture. Each object is first checked against the
// list of keys it may hold, so a new key has to be added to that list as well as read below.
// Optional parts are filled only when their key is present, which lets askPreview tell an absent
// section from one with default values.
AskFixture readAskFixture(const QJsonObject& fixture) {
    const QString where = QStringLiteral("ask");
    const QJsonObject ask = object(fixture, "ask", "fixture");
    onlyKeys(ask, {"now",          "readiness", "models",     "selected",     "turns",      "input",   "busy",
                   "problem",      "pulling",   "setupPhase", "confirmation", "speech",     "voice",   "talk",
                   "voicePreview", "machine",   "connected",  "installed",    "showModels", "showHelp"},
             where);
    AskFixture out;
    // Read before the turns and the confirmation, because undo deadlines and generated message
    // dates are counted from it.
    const Timestamp now = time(ask, "now", where, "2026-12-13T18:00:00Z");
    out.now = now;

    AskModel::PreviewState& state = out.state;
    using R = AskModel::Readiness;
    state.readiness = AskPreview_cpp::askChoice<R>(ask, "readiness", where,
                                                   {{"checking", R::checking},
                                                    {"notInstalled", R::notInstalled},
                                                    {"notRunning", R::notRunning},
                                                    {"noModel", R::noModel},
                                                    {"ready", R::ready}},
                                                   R::ready);
    const QJsonArray models = array(ask, "models", where);
    for (qsizetype i = 0; i < models.size(); ++i) {
        // Names the element for error messages, so a refusal in the third model points to
        // ask.models[2].
        const QString at = QStringLiteral("ask.models[%1]").arg(i);
        const QJsonObject m = entry(models, i, "ask.models");
        onlyKeys(m, {"name", "parameterSize", "tools"}, at);
        // Filled by position, so the order must follow the model type's fields. The 0 and the last
        // false have no fixture key; tools counts as true unless the fixture says otherwise.
        state.models.push_back(
            {text(m, "name", at), text(m, "parameterSize", at), 0, flag(m, "tools", at, true), false});
    }
    // Assigned only when present; otherwise the preview state keeps its own initial value.
    if (ask.contains("selected")) state.selected = text(ask, "selected", where);
    const QJsonArray turns = array(ask, "turns", where);
    for (qsizetype i = 0; i < turns.size(); ++i) {
        const QString at = QStringLiteral("ask.turns[%1]").arg(i);
        const QJsonObject t = entry(turns, i, "ask.turns");
        onlyKeys(t, {"role", "text", "activity", "actionLine", "undoIn"}, at);
        // A turn without a role belongs to the assistant.
        LocalAssistant::Turn turn(text(t, "role", at, "assistant"), text(t, "text", at));
        for (const auto& line : array(t, "activity", at)) turn.activity.push_back(line.toString().toStdString());
        if (t.contains("actionLine")) turn.actionLine = text(t, "actionLine", at);
        // undoIn is a number of seconds from the fixture's now: 30 lets the undo run out half a
        // minute after the moment shown, and a negative value puts the deadline in the past.
        if (t.contains("undoIn")) turn.undoUntil = now + std::chrono::seconds(int64_t(number(t, "undoIn", at)));
        state.turns.push_back(std::move(turn));
    }
    state.input = text(ask, "input", where);
    state.busy = flag(ask, "busy", where);
    if (ask.contains("problem")) state.problem = text(ask, "problem", where);
    if (ask.contains("pulling")) {
        const QJsonObject p = object(ask, "pulling", where);
        onlyKeys(p, {"name", "done", "total"}, "ask.pulling");
        state.pullingName = text(p, "name", "ask.pulling");
        // Without "total" the size is 1, so a fixture that leaves it out does not describe a pull
        // of size zero.
        state.pulling =
            AskModel::Pulling{int64_t(number(p, "done", "ask.pulling")), int64_t(number(p, "total", "ask.pulling", 1))};
    }
    out.setupPhase = AskPreview_cpp::phase(object(ask, "setupPhase", where), "ask.setupPhase");
    state.setupPhase = out.setupPhase;
    if (ask.contains("confirmation")) {
        const QJsonObject c = object(ask, "confirmation", where);
        onlyKeys(c, {"action", "targets", "count"}, "ask.confirmation");
        auto action = MailAction::fromRawValue(text(c, "action", "ask.confirmation", "trash"));
        // fromRawValue gives nothing for a word it does not know, and the action is dereferenced
        // below, so the check must come first.
        if (!action) refuse(QStringLiteral("ask.confirmation: unknown action"));
        std::vector<ActionTarget> targets;
        const QJsonArray list = array(c, "targets", "ask.confirmation");
        for (qsizetype i = 0; i < list.size(); ++i) {
            const QString at = QStringLiteral("ask.confirmation.targets[%1]").arg(i);
            const QJsonObject t = entry(list, i, "ask.confirmation.targets");
            onlyKeys(t, {"from", "subject", "date"}, at);
            ActionTarget target;
            // Listed targets are numbered from 1000 and generated ones from 2000, so the ids stay
            // distinct as long as fewer than 1000 are listed. Two listed and three generated
            // targets get 1000, 1001, 2000, 2001 and 2002.
            target.id = 1000 + i;
            target.from = text(t, "from", at);
            target.subject = text(t, "subject", at);
            target.date = time(t, "date", at, "2026-12-13T09:00:00Z");
            targets.push_back(std::move(target));
        }
        // The generated targets are added after the listed ones; count is not the total. Two
        // listed targets with a count of 3 make five, and zero or less adds none.
        const auto count = int64_t(number(c, "count", "ask.confirmation"));
        for (int64_t i = 0; i < count; ++i) {
            ActionTarget target;
            target.id = 2000 + i;
            target.from = "Sender " + std::to_string(i + 1);
            target.subject = "Message " + std::to_string(i + 1);
            // Generated messages lie three hours apart, going back from now: the first is 3 hours
            // old, the second 6, the third 9.
            target.date = now - std::chrono::hours(3 * (i + 1));
            targets.push_back(std::move(target));
        }
        state.pendingConfirmation = ActionConfirmation(*action, std::move(targets));
    }

    const QJsonObject speech = object(ask, "speech", where);
    onlyKeys(speech, {"blocked"}, "ask.speech");
    if (speech.contains("blocked")) {
        using W = SpeechPermissions::Which;
        // The key is known to be present here, so the fallback is never used. Without the key
        // blocked stays empty, and askPreview does not start dictation.
        out.blocked = AskPreview_cpp::askChoice<W>(
            speech, "blocked", "ask.speech", {{"microphone", W::microphone}, {"speech", W::speech}}, W::microphone);
    }
    const QJsonObject voice = object(ask, "voice", where);
    onlyKeys(voice, {"hasVoice", "enabled", "speaking"}, "ask.voice");
    out.hasVoice = flag(voice, "hasVoice", "ask.voice", true);
    out.readAloud = flag(voice, "enabled", "ask.voice");
    out.speaking = flag(voice, "speaking", "ask.voice");
    if (ask.contains("voicePreview")) {
        const QJsonObject p = object(ask, "voicePreview", where);
        onlyKeys(p, {"activity", "level", "heard"}, "ask.voicePreview");
        // Set only when the fixture has a voicePreview section; it is passed on to the talk
        // controller as it stands.
        out.voicePreview = AskTalkController::VoicePreview{AskPreview_cpp::activity(p, "ask.voicePreview"),
                                                           number(p, "level", "ask.voicePreview"),
                                                           text(p, "heard", "ask.voicePreview")};
    }
    if (ask.contains("talk")) {
        const QJsonObject t = object(ask, "talk", where);
        onlyKeys(t, {"state", "talkOn", "note"}, "ask.talk");
        using S = TalkLoop::State;
        // Only the state and talkOn come from the fixture; approvalOpen keeps its default of
        // false.
        TalkLoop::Model loop;
        loop.state = AskPreview_cpp::askChoice<S>(
            t, "state", "ask.talk",
            {{"idle", S::idle}, {"listening", S::listening}, {"thinking", S::thinking}, {"speaking", S::speaking}},
            S::idle);
        loop.talkOn = flag(t, "talkOn", "ask.talk");
        out.talk = loop;
        if (t.contains("note")) out.talkNote = text(t, "note", "ask.talk");
    }

    const QJsonObject machine = object(ask, "machine", where);
    onlyKeys(machine, {"memoryGB", "appleSilicon", "serverSetup"}, "ask.machine");
    // Converts gigabytes of 2^30 bytes: the default of 16 becomes 17179869184 bytes.
    out.memoryBytes = uint64_t(number(machine, "memoryGB", "ask.machine", 16) * double(1ull << 30));
    out.appleSilicon = flag(machine, "appleSilicon", "ask.machine", true);
    // How the server is got: this system's way unless the fixture names one
    // ("downloadsApp", the Mac's download, or "startsInstalled").
    using Setup = platform::ServerSetup;
    out.serverSetup = AskPreview_cpp::askChoice<Setup>(
        machine, "serverSetup", "ask.machine",
        {{"downloadsApp", Setup::downloadsApp}, {"startsInstalled", Setup::startsInstalled}}, platform::serverSetup());
    // Connected and installed are read independently: nothing here requires a connected assistant
    // to be listed as installed too.
    out.connected = AskPreview_cpp::assistants(array(ask, "connected", where), "ask.connected");
    out.installed = AskPreview_cpp::assistants(array(ask, "installed", where), "ask.installed");
    out.showModels = flag(ask, "showModels", where);
    out.showHelp = flag(ask, "showHelp", where);
    return out;
}

QVariantMap askPreview(const QJsonObject& fixture, QObject* owner, std::shared_ptr<Scheduler> scheduler) {
    AskFixture in = readAskFixture(fixture);

    AskModel::Environment env;
    env.assistant = std::make_shared<AskPreview_cpp::NoAssistant>();
    env.services = std::make_shared<AskPreview_cpp::NoServices>();
    env.installer = std::make_shared<AskPreview_cpp::FixedInstaller>(in.setupPhase);
    env.scheduler = scheduler;
    // The clock stands still at the fixture's now, so the undo deadlines computed from it keep the
    // same distance however long the preview is open.
    env.clock = std::make_shared<FixedClock>(in.now);
    // Locale and time zone are fixed instead of taken from the machine, so one fixture does not
    // vary with the settings of the computer it runs on.
    env.locale = "en_US";
    env.timeZone = "UTC";
    auto* model = new AskModel(env, owner);
    // Moves the state out of the fixture, so in.state must not be read after this line. The other
    // fields stay usable and are read further down.
    model->showStateForPreview(std::move(in.state));

    // Dictation: blocked by a permission when the fixture says so.
    auto permissions = std::make_shared<AskPreview_cpp::FixedPermissions>();
    SpeechInput::Environment speechEnv;
    speechEnv.scheduler = scheduler;
    speechEnv.permissions = permissions;
    // Both factories return null pointers: no microphone is opened and no recognizer is created.
    speechEnv.makeMicrophone = [] { return std::unique_ptr<AudioInput>(); };
    speechEnv.makeRecognizer = [](const std::string&) { return std::shared_ptr<Recognizer>(); };
    speechEnv.locale = "en_US";
    auto* speech = new SpeechInput(speechEnv, owner);
    if (in.blocked) {
        // Set before start, so that a permission asked for during start already gets the denial.
        // speechEnv holds a pointer to this same object, which is why the change still reaches it
        // after SpeechInput was built.
        permissions->denied = in.blocked;
        speech->start(std::chrono::seconds(2), [](const std::string&) {});
    }

    // Speech output: a voice or none, reading aloud on or off, speaking or not.
    Config spoken;
    spoken.speakAnswers = in.readAloud;
    SpeechOutput::Environment outEnv;
    outEnv.synthesizer = std::make_shared<AskPreview_cpp::StillSynthesizer>(in.hasVoice);
    // Captures the config by value, since the function is kept in the environment after the local
    // variable is gone. updateConfig ignores changes, so every load gives the fixture's setting
    // again.
    outEnv.loadConfig = [spoken] { return spoken; };
    outEnv.updateConfig = [](const std::function<void(Config&)>&) {};
    outEnv.locale = "en_US";
    auto* voice = new SpeechOutput(outEnv, owner);

    AskTalkController::Environment talkEnv;
    talkEnv.model = model;
    talkEnv.speech = speech;
    talkEnv.voice = voice;
    // A new store for each preview, so no setting carries over from one to the next.
    talkEnv.defaults = std::make_shared<AskPreview_cpp::MemoryDefaults>();
    talkEnv.workspace = std::make_shared<NoWorkspace>();
    talkEnv.checksOnAppear = false;
    talkEnv.desktop = platform::desktop();
    talkEnv.voicePreview = in.voicePreview;
    // The globes draw this moment and run no clock.
    talkEnv.globeDate = QDateTime::fromSecsSinceEpoch(in.now.time_since_epoch().count(), Qt::UTC);
    auto* talk = new AskTalkController(talkEnv, owner);
    if (in.speaking) {
        voice->setForced(true);
        voice->announce("Reading the answer aloud.");
    }
    // Without a talk section the controller stays in the state its constructor gave it.
    if (in.talk) talk->showTalkForPreview(*in.talk, in.talkNote);

    AskSetupModel::Environment setupEnv;
    setupEnv.model = model;
    setupEnv.workspace = std::make_shared<NoWorkspace>();
    setupEnv.scheduler = scheduler;
    // The pane's re-check is a timer: it runs only when the fixture asks for timers.
    setupEnv.polls = flag(fixture, "timers", "fixture");
    setupEnv.memoryBytes = in.memoryBytes;
    setupEnv.appleSilicon = in.appleSilicon;
    setupEnv.serverSetup = in.serverSetup;
    auto* setup = new AskSetupModel(setupEnv, owner);
    setup->setAssistants(in.connected, in.installed);

    // The models are stored as plain QObject pointers, which the variants do not own, so the map
    // is usable only while those objects live. The two flags only tell the receiver what to show
    // at the start; nothing is opened here.
    return {{"ask", QVariant::fromValue<QObject*>(model)},
            {"talk", QVariant::fromValue<QObject*>(talk)},
            {"setup", QVariant::fromValue<QObject*>(setup)},
            {"showModelsAtStart", in.showModels},
            {"showHelpAtStart", in.showHelp}};
}

}  // namespace corvane::app::gallery
