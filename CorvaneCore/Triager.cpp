/*
 * Sets up the sorting of waiting mail into a kind plus reply, urgency and action scores, and holds
 * the parts that run against a local model server. Construction fills each collaborator left empty
 * with a working default, so the rest can call them unchecked. The local path picks a model,
 * builds a system prompt and a message from the mail, asks the server for JSON and turns the reply
 * into a Triage. Cache keys cover the inputs and questions behind a verdict, and the last
 * functions turn errors into short phrases. Most helpers are static and share one process-wide
 * server client.
 */
#include "Triager.hpp"

#include <cmath>
#include <nlohmann/json.hpp>

#include "Emlx.hpp"
#include "HttpClient.hpp"
#include "MIME.hpp"
#include "MailIndex.hpp"
#include "Ollama.hpp"
#include "Sha256.hpp"
#include "Text.hpp"

namespace corvane {

// The function-local static is built once, on first use, even when several threads arrive
// together. Callers share ownership of that one const object.
std::shared_ptr<const Kestrel::Session> Kestrel::Session::shared() {
    static const std::shared_ptr<const Session> session = std::make_shared<const Session>();
    return session;
}

// ---------------------------------------------------------------------------
// Construction

Triager::Triager(Kestrel::Consent consent, const Kestrel::Questions& questions, std::shared_ptr<TriageStore> store,
                 std::shared_ptr<const Kestrel::Session> session, LiveConsent liveConsent, BodyReader bodyReader,
                 LocalModel localModel, LocalClassifier localClassifier, std::chrono::duration<double> localTimeBudget,
                 std::shared_ptr<Clock> clock)
    : consent(std::move(consent)),
      store(std::move(store)),
      questions(questions.sanitized()),
      session(std::move(session)),
      liveConsent(std::move(liveConsent)),
      bodyReader(std::move(bodyReader)),
      localModel(std::move(localModel)),
      localClassifier(std::move(localClassifier)),
      localTimeBudget(localTimeBudget),
      clock(clock ? std::move(clock) : Clock::system()) {
    // The parameters have the members' names and were already moved from, so this-> is needed here
    // and in the checks below; the bare name would test the emptied parameter.
    if (!this->session) this->session = Kestrel::Session::shared();
    // Without a live source, consent is frozen at the value given to the constructor. The lambda
    // captures a copy, not this, so it stays valid if the Triager is moved.
    if (!this->liveConsent) this->liveConsent = [fixed = this->consent] { return fixed; };
    if (!this->bodyReader) {
        this->bodyReader = [](const std::string& accountID, int64_t id) { return readBody(accountID, id); };
    }
    if (!this->localModel) this->localModel = [] { return pickLocalModel(); };
    if (!this->localClassifier) {
        // The lambda settles which overload is meant; classifyLocally has two, so its bare name
        // could not be stored in a std::function.
        this->localClassifier = [](const Ollama::Model& model, const TriageSubject& subject, const std::string& body,
                                   const Kestrel::Questions& questions, double timeout) {
            return classifyLocally(model, subject, body, questions, timeout);
        };
    }
}

Kestrel::Consent Triager::consentFrom(const Config& config) { return config.triageConsent(); }

Triager Triager::fromConfig(const Config& config) {
    // Reloads the settings on each call, so a consent changed after construction is picked up
    // without building a new Triager.
    LiveConsent live = [] {
        try {
            return consentFrom(Config::load());
        } catch (...) {
            // Settings that cannot be read allow nothing.
            return Kestrel::Consent();
        }
    };
    // The three nullptr arguments leave the body reader, model picker and classifier to the
    // constructor's defaults. The consent passed first is a snapshot of config, while live rereads
    // the settings. Local work gets a budget of 12 seconds.
    Triager triager(consentFrom(config), config.triageQuestions.value_or(Kestrel::Questions::defaults()),
                    std::make_shared<TriageStore>(TriageStore::defaultPath()), Kestrel::Session::shared(),
                    std::move(live), nullptr, nullptr, nullptr, std::chrono::seconds(12));
    // A setting that was never made counts as off.
    triager.kestrelSwitch = config.triageEnabled.value_or(false);
    return triager;
}

// ---------------------------------------------------------------------------
// Cache keys

namespace {
namespace Triager_cpp {

// The hashed text is compact JSON whose strings escape the quote, the backslash
// and the slash, the usual short forms of control characters and \u00XX for the
// rest below 0x20; everything else is written as UTF-8. Both programs share this
// code, so the form only has to stay fixed.
void appendKeyString(std::string& out, std::string_view raw) {
    static const char* hex = "0123456789abcdef";
    // Invalid UTF-8 is repaired before escaping, so the hashed text is well formed whatever bytes
    // the mail held. The local variable does not hide the namespace, because lookup of a name
    // before :: ignores variables.
    std::string text = text::repairUTF8(raw);
    out += '"';
    // The bytes must be unsigned: where char is signed, a UTF-8 byte of 0x80 or more would be
    // negative, pass the c < 0x20 test and index hex out of range.
    for (unsigned char c : text) {
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '/':
                out += "\\/";
                break;
            case '\b':
                out += "\\b";
                break;
            case '\f':
                out += "\\f";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                if (c < 0x20) {
                    out += "\\u00";
                    out += hex[c >> 4];
                    out += hex[c & 0xF];
                } else {
                    out += static_cast<char>(c);
                }
        }
    }
    out += '"';
}

// The revision of the local prompt; a new text gets a new number, so verdicts
// made under the old one are no longer found.
constexpr int localPromptRevision = 3;

}  // namespace Triager_cpp
}  // namespace

// The key changes with any input written here, so an edited question or a different snippet leads
// to a fresh verdict. The full body and the local model's name are not part of it; a change in
// either alone still finds the old entry. Any change to the member names, order or escaping makes
// stored entries unreachable.
std::string Triager::cacheKey(const WaitingRow& row) const {
    // Members in ascending order of their keys, at both levels.
    std::string text = "{\"account_id\":";
    Triager_cpp::appendKeyString(text, row.item.accountID);
    text += ",\"from\":";
    Triager_cpp::appendKeyString(text, row.subject.from);
    text += ",\"from_known_contact\":";
    text += row.subject.isFromKnownContact ? "true" : "false";
    text += ",\"has_list_unsubscribe\":";
    text += row.subject.hasListUnsubscribe ? "true" : "false";
    text += ",\"is_reply_to_you\":";
    text += row.subject.isReplyToYou ? "true" : "false";
    text += ",\"kestrel_model\":";
    Triager_cpp::appendKeyString(text, Kestrel::model);
    // This sits in the shared text, so raising the revision changes the plain key as well as the
    // local one.
    text += ",\"local_prompt_revision\":" + std::to_string(Triager_cpp::localPromptRevision);
    text += ",\"questions\":{\"action_required\":";
    // The constructor stored the questions sanitized, so wordings that sanitize to the same text
    // share a key.
    Triager_cpp::appendKeyString(text, questions.actionRequired);
    text += ",\"kind\":";
    Triager_cpp::appendKeyString(text, questions.kind);
    text += ",\"needs_reply\":";
    Triager_cpp::appendKeyString(text, questions.needsReply);
    text += ",\"urgency\":";
    Triager_cpp::appendKeyString(text, questions.urgency);
    text += "},\"snippet\":";
    Triager_cpp::appendKeyString(text, row.subject.snippet);
    text += ",\"subject\":";
    Triager_cpp::appendKeyString(text, row.subject.subject);
    text += "}";
    // The store's own key for the message follows the hash in plain form, outside the hashed text.
    return "v3:" + sha256::hex(text) + ":" + TriageStore::key(row.messageIDHeader, row.item.messageID);
}

// The suffix keeps a local verdict and one stored under the plain key apart for the same message,
// so neither overwrites the other.
std::string Triager::localCacheKey(const WaitingRow& row) const { return cacheKey(row) + "#local"; }

// ---------------------------------------------------------------------------
// Local classification

namespace {
namespace Triager_cpp {

// The local model server's client, kept for the whole process (an operation
// abandoned at a deadline may still use it while the process ends).
const Ollama::Client& localServer() {
    // Allocated and never deleted, so no destructor runs at exit while a late operation still
    // holds the reference.
    static const auto* server = new Ollama::Client();
    return *server;
}

}  // namespace Triager_cpp
}  // namespace

std::optional<Ollama::Model> Triager::pickLocalModel() {
    // The settings go in as a function, so they are read only once the server is known to be
    // running.
    return pickLocalModel(Triager_cpp::localServer(), [] { return Config::load(); });
}

// Returns nothing when the server is down or any step throws. That includes loading the settings:
// if it fails, no model is chosen even though the server listed some. An empty settings function
// just means no preference.
std::optional<Ollama::Model> Triager::pickLocalModel(const Ollama::Client& server,
                                                     const std::function<Config()>& settings) {
    try {
        if (!server.isRunning()) return std::nullopt;
        auto models = server.localModels();
        std::optional<std::string> preferred;
        if (settings) preferred = settings().assistantModel;
        return Ollama::pick(models, preferred);
    } catch (...) {
        return std::nullopt;
    }
}

std::optional<std::string> Triager::readBody(const std::string& accountID, int64_t id) {
    try {
        // Opens an index for this single read, inside the try so that a failure to open it also
        // yields nullopt. Callers reading many messages can pass their own index to the other
        // overload.
        MailIndex index;
        return readBody(accountID, id, index);
    } catch (...) {
        return std::nullopt;
    }
}

std::optional<std::string> Triager::readBody(const std::string& accountID, int64_t id, MailIndex& index) {
    try {
        auto bytes = Emlx::read(accountID, id, index);
        if (!bytes) return std::nullopt;
        return MIME::parse(*bytes).body;
    } catch (...) {
        return std::nullopt;
    }
}

namespace {
namespace Triager_cpp {

// The member names and ranges here must match what parseLocal reads and clamps. The text itself is
// not hashed into the cache key, so an edit must come with a higher localPromptRevision or old
// verdicts will still be found.
constexpr std::string_view localSystemText =
    "You sort email for its owner. Answer with one JSON object and nothing else: {\"kind\": \"person\" | "
    "\"transactional\" | \"newsletter\" | \"junk\", \"needs_reply\": number 0 to 1, \"action_required\": number 0 to "
    "1, \"urgency\": number 0 to 2}. kind: person is a human writing to the owner or a thread they are in; "
    "transactional is a receipt, invoice, confirmation, reset or account notice; newsletter is marketing, a digest or "
    "a social notification; junk is unsolicited spam, phishing or a scam, not an ordinary subscribed newsletter. "
    "needs_reply: how much the owner is expected to write back. action_required: whether the owner must reply, pay, "
    "approve, sign or fix something. A stock-sale notice or receipt that only informs the owner is not an action, "
    "even if time-sensitive. urgency: 0 whenever, 1 this week, 2 today.";

}  // namespace Triager_cpp
}  // namespace

std::string Triager::localPrompt(const Kestrel::Questions& input) {
    // Sanitized again because this is static and may be given questions that never went through
    // the constructor.
    auto q = input.sanitized();
    std::string out(Triager_cpp::localSystemText);
    // Default questions add nothing, as the built-in text stands alone. If even one differs, all
    // four are appended.
    if (q == Kestrel::Questions::defaults()) return out;
    out += "\nKind instruction: " + q.kind;
    out += "\nReply instruction: " + q.needsReply;
    out += "\nUrgency instruction: " + q.urgency;
    out += "\nAction instruction: " + q.actionRequired;
    return out;
}

std::string Triager::localMessage(const TriageSubject& subject, const std::string& body) {
    std::string out = "From: " + subject.from;
    out += "\nSubject: " + subject.subject;
    out += std::string("\nReply to something I sent: ") + (subject.isReplyToYou ? "true" : "false");
    out += std::string("\nI have written to this sender before: ") + (subject.isFromKnownContact ? "true" : "false");
    out += "\n\n";
    // Only the body is cut, to localBodyLimit characters; the sender and subject lines go in
    // whole.
    out += text::prefixCharacters(body, localBodyLimit);
    return out;
}

// Reads the model's reply leniently where a fallback is harmless and strictly where it is not:
// kind and action_required must be present and usable, or it throws malformed, while needs_reply
// and urgency have defaults. A JSON null or a quoted number such as "0.9" is neither number nor
// boolean, so it counts as not given.
Triage Triager::parseLocal(const json::Json& answer, const std::string& model, Timestamp now) {
    // The returned pointer refers into answer and is null when the reply is not an object or lacks
    // the key.
    auto member = [&](const char* key) -> const json::Json* {
        if (!answer.is_object()) return nullptr;
        auto it = answer.find(key);
        return it == answer.end() ? nullptr : &*it;
    };

    const json::Json* kindValue = member("kind");
    std::optional<Triage::Kind> kind;
    // Lowercased first, so "Newsletter" is accepted like "newsletter".
    if (kindValue && kindValue->is_string()) kind = triageKind(text::lowercased(kindValue->get<std::string>()));
    if (!kind) throw Ollama::Failure::malformed("kind missing");

    double needsReply = 0.2;
    if (const json::Json* v = member("needs_reply")) {
        if (v->is_number()) {
            needsReply = v->get<double>();
        } else if (v->is_boolean()) {
            // Models sometimes answer true or false instead of a number; true becomes 0.8, and
            // false the same 0.2 as a missing value.
            needsReply = v->get<bool>() ? 0.8 : 0.2;
        }
    }
    double urgency = 0;
    if (const json::Json* v = member("urgency")) {
        if (v->is_number()) {
            urgency = v->get<double>();
        } else if (v->is_boolean()) {
            // A bare true maps to 1, the middle of the 0 to 2 scale.
            urgency = v->get<bool>() ? 1 : 0;
        }
    }
    const json::Json* actionValue = member("action_required");
    double action = 0;
    if (actionValue && actionValue->is_number()) {
        action = actionValue->get<double>();
    } else if (actionValue && actionValue->is_boolean()) {
        action = actionValue->get<bool>() ? 1 : 0;
    } else {
        throw Ollama::Failure::malformed("action_required missing");
    }
    // Must come before clamping: NaN fails both comparisons in clampTo and would pass through
    // unchanged.
    if (!std::isfinite(needsReply) || !std::isfinite(urgency) || !std::isfinite(action)) {
        throw Ollama::Failure::malformed("action_required missing");
    }
    auto clampTo = [](double v, double upper) { return v <= 0 ? 0.0 : v > upper ? upper : v; };
    // Out-of-range scores are pulled in, not rejected: an urgency of 3.5 becomes 2 and a
    // needs_reply of -0.1 becomes 0. The 0.6 is fixed and does not come from the reply.
    return Triage(*kind, clampTo(needsReply, 1), clampTo(urgency, 2), 0.6, Triage::Source::local, model, now,
                  clampTo(action, 1));
}

Triage Triager::classifyLocally(const Ollama::Model& model, const TriageSubject& subject, const std::string& body,
                                const Kestrel::Questions& questions, double timeout) {
    return classifyLocally(Triager_cpp::localServer(), model, subject, body, questions, timeout);
}

// Nothing is caught here, so transport errors and malformed replies reach the caller. The timeout
// is in seconds.
Triage Triager::classifyLocally(const Ollama::Client& server, const Ollama::Model& model, const TriageSubject& subject,
                                const std::string& body, const Kestrel::Questions& questions, double timeout) {
    auto answer = server.answerJSON(model, localPrompt(questions), localMessage(subject, body), Seconds(timeout));
    // The time is read after the reply has arrived, from the system clock, since a static method
    // has no access to the Triager's own clock.
    return parseLocal(answer, model.name, Clock::system()->nowSeconds());
}

// ---------------------------------------------------------------------------
// Diagnostics

namespace {
namespace Triager_cpp {

// Translates the local client's error kinds into the codes transportText understands, so both
// clients share one set of phrases. For example, timedOut becomes -1001 and reads "the server did
// not answer in time".
int transportCode(Ollama::TransportError::Kind kind) {
    switch (kind) {
        case Ollama::TransportError::Kind::cannotConnect:
            return -1004;
        case Ollama::TransportError::Kind::timedOut:
            return -1001;
        case Ollama::TransportError::Kind::cancelled:
            return -999;
        case Ollama::TransportError::Kind::connectionLost:
            return -1005;
        case Ollama::TransportError::Kind::other:
            return -1;
    }
    // Reached only by a value outside the enumerators, and gives the same code as other.
    return -1;
}

// What went wrong on the way to a server, in words.
std::string transportText(int code) {
    switch (code) {
        case -1001:
            return "the server did not answer in time";
        case -1003:
            return "the server's name was not found";
        case -1004:
            return "could not connect to the server";
        case -1005:
            return "the connection was lost";
        case -1200:
        case -1202:
            return "no secure connection could be made";
        case -999:
            return "cancelled";
        case -1000:
        case -1002:
            return "the address is not valid";
        case -1007:
            return "too many redirects";
        default:
            return "the network failed";
    }
}

}  // namespace Triager_cpp
}  // namespace

// A cancelled request does not count as unreachable, as it says nothing about the server. Errors
// that are not transport errors, such as a Kestrel::Failure carrying an HTTP status, give false as
// well.
bool Triager::isUnreachable(const std::exception& error) {
    if (const auto* transport = dynamic_cast<const http::TransportError*>(&error)) return !transport->isCancelled();
    if (const auto* transport = dynamic_cast<const Ollama::TransportError*>(&error))
        return transport->kind() != Ollama::TransportError::Kind::cancelled;
    return false;
}

// Tests the concrete types in turn, using pointer casts that give null on a mismatch. The error's
// what() text is never used: the result is a fixed phrase, a status such as "HTTP 429", or
// typeName's answer for types not handled here.
std::string Triager::describe(const std::exception& error) {
    if (const auto* kestrel = dynamic_cast<const Kestrel::Failure*>(&error)) {
        switch (kestrel->failureCase()) {
            case Kestrel::Failure::Case::http:
                return "HTTP " + std::to_string(kestrel->status());
            case Kestrel::Failure::Case::notConsented:
                return "not consented";
            case Kestrel::Failure::Case::malformed:
                return "malformed reply";
        }
    }
    if (const auto* transport = dynamic_cast<const http::TransportError*>(&error)) {
        return Triager_cpp::transportText(transport->code());
    }
    if (const auto* transport = dynamic_cast<const Ollama::TransportError*>(&error)) {
        return Triager_cpp::transportText(Triager_cpp::transportCode(transport->kind()));
    }
    return typeName(error);
}

}  // namespace corvane
