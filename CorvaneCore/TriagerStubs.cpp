// TEMPORARY stand-ins for the parts of Triager that Triager.cpp provides
// (construction, cache keys, describe, beforeDeadline), so that the ranking run
// builds and its tests run before Triager.cpp lands. Drop this whole file when
// merging the real Triager.cpp. Nothing here is used by the ranking run beyond
// the declared Triager functions themselves.

#include <condition_variable>
#include <functional>
#include <mutex>
#include <sstream>
#include <thread>
#include <typeinfo>

#include "HttpClient.hpp"
#include "Ollama.hpp"
#include "Triager.hpp"

namespace corvane {

// The parameters carry the members' names, and most have been moved from once the body runs, so
// the body must say this-> to reach the stored values. An empty function object throws when
// called, so the four hooks get a fallback here if none was given.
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
      clock(std::move(clock)) {
    // The fallback holds a copy of the consent given at construction, so it answers with that same
    // value for as long as it is in use.
    if (!this->liveConsent) this->liveConsent = [c = this->consent] { return c; };
    if (!this->bodyReader) this->bodyReader = [](const std::string&, int64_t) { return std::optional<std::string>(); };
    if (!this->localModel) this->localModel = [] { return std::optional<Ollama::Model>(); };
    // The fallback throws instead of returning a made-up Triage, so a lack of classifier shows up
    // as a failure of the local model.
    if (!this->localClassifier)
        this->localClassifier = [](const Ollama::Model&, const TriageSubject&, const std::string&,
                                   const Kestrel::Questions&, double) -> Triage {
            throw Ollama::Failure::notRunning();
        };
}

// The texts of the questions are part of the hashed facts, so rewording one leads to a new key.
// The three flags become digits: with a list-unsubscribe header, from a stranger, in reply to you
// gives "101".
std::string Triager::cacheKey(const WaitingRow& row) const {
    // Placeholder digest: stable within one build, not the real hashed form.
    std::string facts = row.item.accountID + '\n' + row.subject.from + '\n' + row.subject.subject + '\n' +
                        row.subject.snippet + '\n' + (row.subject.hasListUnsubscribe ? "1" : "0") +
                        (row.subject.isFromKnownContact ? "1" : "0") + (row.subject.isReplyToYou ? "1" : "0") + '\n' +
                        questions.kind + '\n' + questions.needsReply + '\n' + questions.urgency + '\n' +
                        questions.actionRequired;
    std::ostringstream hex;
    hex << std::hex << std::hash<std::string>{}(facts);
    return "v3:" + hex.str() + ":" + TriageStore::key(row.messageIDHeader, row.item.messageID);
}

// The suffix keeps an answer of the local model from being stored or found under the plain key of
// the same row.
std::string Triager::localCacheKey(const WaitingRow& row) const { return cacheKey(row) + "#local"; }

std::string Triager::describe(const std::exception& error) {
    // A pointer cast gives null for another type where a reference cast would throw, so the checks
    // can follow one another. A status of 503 comes out as "HTTP 503".
    if (auto* f = dynamic_cast<const Kestrel::Failure*>(&error)) {
        switch (f->failureCase()) {
            case Kestrel::Failure::Case::http: return "HTTP " + std::to_string(f->status());
            case Kestrel::Failure::Case::notConsented: return "not consented";
            case Kestrel::Failure::Case::malformed: return "malformed reply";
        }
    }
    if (auto* t = dynamic_cast<const http::TransportError*>(&error)) return "network " + std::to_string(t->code());
    return typeid(error).name();
}

template <class T>
std::optional<T> Triager::beforeDeadline(std::chrono::nanoseconds deadline, const Clock& clock,
                                         std::function<std::optional<T>()> operation) {
    auto left = deadline - clock.uptime();
    // With the deadline and the uptime both at 10 s nothing is left, and the operation is not even
    // started.
    if (left <= std::chrono::nanoseconds(0)) return std::nullopt;
    struct Shared {
        std::mutex mutex;
        std::condition_variable done;
        bool finished = false;
        std::optional<T> value;
    };
    // Owned by both sides: after a timeout the caller leaves while the thread still has to write
    // its result here.
    auto shared = std::make_shared<Shared>();
    std::thread([shared, operation = std::move(operation)] {
        std::optional<T> value;
        // An exception leaving a thread's function would end the process. Swallowed here, it
        // reaches the caller as an empty value, just like a timeout.
        try {
            value = operation();
        } catch (...) {
        }
        std::lock_guard lock(shared->mutex);
        shared->value = std::move(value);
        shared->finished = true;
        shared->done.notify_all();
    }).detach();
    std::unique_lock lock(shared->mutex);
    // The predicate covers a thread that finishes before the wait begins, as well as spurious
    // wake-ups. A timeout does not stop the operation, so whatever it refers to must outlive this
    // call.
    if (!shared->done.wait_for(lock, left, [&] { return shared->finished; })) return std::nullopt;
    return shared->value;
}

// The template's body is in a source file, so other files can link only to the instantiations
// listed here; a further result type needs its own line.
template std::optional<Ollama::Model> Triager::beforeDeadline<Ollama::Model>(
    std::chrono::nanoseconds, const Clock&, std::function<std::optional<Ollama::Model>()>);
template std::optional<std::string> Triager::beforeDeadline<std::string>(
    std::chrono::nanoseconds, const Clock&, std::function<std::optional<std::string>()>);
template std::optional<Triage> Triager::beforeDeadline<Triage>(std::chrono::nanoseconds, const Clock&,
                                                               std::function<std::optional<Triage>()>);

}  // namespace corvane
