#pragma once
// The ranker: everything one ranking run needs, gathered once when the run
// starts, and the run itself.
//
// Triager.cpp holds construction, cache keys and the local classification of one
// message; TriagerRank.cpp holds the ranking run.

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "CancelToken.hpp"
#include "Clock.hpp"
#include "Config.hpp"
#include "Kestrel.hpp"
#include "MailRecords.hpp"
#include "Mutex.hpp"
#include "OllamaModels.hpp"
#include "TriageStore.hpp"

namespace corvane {

class MailIndex;

namespace Ollama {
class Client;
}

namespace Kestrel {
// What the Kestrel requests of a run are sent with: the service's address (a
// loopback stand-in in tests). One shared instance per process.
struct Session {
    std::string url = std::string(endpoint);
    static std::shared_ptr<const Session> shared();
};
}  // namespace Kestrel

struct Triager {
    // The most messages one run classifies with the local model.
    static constexpr int localBudget = 6;

    using LiveConsent = std::function<Kestrel::Consent()>;
    // The plain-text body of one message (account id, row id), or none.
    using BodyReader = std::function<std::optional<std::string>(const std::string& accountID, int64_t id)>;
    // The local model to use now, or none.
    using LocalModel = std::function<std::optional<Ollama::Model>()>;
    // Classifies one message with the local model; may throw. The last argument is
    // the time-out in seconds.
    using LocalClassifier = std::function<Triage(const Ollama::Model&, const TriageSubject&, const std::string& body,
                                                 const Kestrel::Questions&, double timeout)>;
    // Progress of a run: (reported so far, total, the item just decided or none).
    using Progress = RankProgress;

    Kestrel::Consent consent;
    std::shared_ptr<TriageStore> store;
    Kestrel::Questions questions;  // always sanitised
    std::shared_ptr<const Kestrel::Session> session;
    LiveConsent liveConsent;
    BodyReader bodyReader;
    LocalModel localModel;
    LocalClassifier localClassifier;
    std::chrono::duration<double> localTimeBudget;
    // Deadlines and waits of the run; the system clock unless a test injects one.
    std::shared_ptr<Clock> clock = Clock::system();
    // Whether the person's Kestrel switch is on, when the settings say: a
    // message without a verdict then says what is true of it (no key while
    // the switch is on, Kestrel off while it is off). Without it, the
    // consent alone speaks (an empty key with ticked accounts reads as no key).
    std::optional<bool> kestrelSwitch;

    // Operations left empty take their defaults: liveConsent returns consent,
    // bodyReader is readBody, localModel is pickLocalModel, localClassifier is the
    // default local classifier.
    Triager(Kestrel::Consent consent, const Kestrel::Questions& questions, std::shared_ptr<TriageStore> store,
            std::shared_ptr<const Kestrel::Session> session, LiveConsent liveConsent, BodyReader bodyReader,
            LocalModel localModel, LocalClassifier localClassifier, std::chrono::duration<double> localTimeBudget,
            std::shared_ptr<Clock> clock = Clock::system());

    // Built from the settings as the mailbox's ranked operations do: a new store
    // at its default path, the shared session, a consent reloaded from config.json
    // at every call, the default operations and a 12-second local budget.
    static Triager fromConfig(const Config& config);
    // The consent the settings give (the key only while triage is on).
    static Kestrel::Consent consentFrom(const Config& config);

    // The key every decision about the row is stored under.
    std::string cacheKey(const WaitingRow& row) const;
    // The cache key followed by "#local".
    std::string localCacheKey(const WaitingRow& row) const;

    // Ranks the rows: cached verdicts, Kestrel in batches, waiting on other
    // processes, the local fallback. Returns the rows as items sorted by rank,
    // newest first among equals. Stops early when cancel is set.
    std::vector<ThreadItem> rank(const std::vector<WaitingRow>& rows, const Progress& progress = nullptr,
                                 CancelToken* cancel = nullptr) const;

    // Local classification of one message.

    // The model the person chose when the local model server has it and it calls
    // tools, else the server's best tool-capable model; none when the server does
    // not answer or lists nothing usable. Never fails.
    static std::optional<Ollama::Model> pickLocalModel();
    // The same against another server and another source of settings.
    static std::optional<Ollama::Model> pickLocalModel(const Ollama::Client& server,
                                                       const std::function<Config()>& settings);
    // The plain-text body of a message of that account, read from the mail store;
    // none when it cannot be read. Never fails.
    static std::optional<std::string> readBody(const std::string& accountID, int64_t id);
    static std::optional<std::string> readBody(const std::string& accountID, int64_t id, MailIndex& index);
    // The system text for the local model.
    static std::string localPrompt(const Kestrel::Questions& questions);
    // The message text for the local model: the facts, then the body's first
    // localBodyLimit characters.
    static std::string localMessage(const TriageSubject& subject, const std::string& body);
    static constexpr size_t localBodyLimit = 6000;
    // Throws Ollama::Failure::malformed.
    static Triage parseLocal(const json::Json& answer, const std::string& model, Timestamp now);
    // The default local classifier. Throws what the local model server client
    // throws, or what parseLocal throws.
    static Triage classifyLocally(const Ollama::Model& model, const TriageSubject& subject, const std::string& body,
                                  const Kestrel::Questions& questions, double timeout);
    static Triage classifyLocally(const Ollama::Client& server, const Ollama::Model& model,
                                  const TriageSubject& subject, const std::string& body,
                                  const Kestrel::Questions& questions, double timeout);

    // Runs the operation on a worker thread of its own and returns its value, or
    // none when the deadline (an instant of the clock's uptime) passes first or
    // cancel is set. A deadline already past, or a token already cancelled, gives
    // none without starting the operation. The caller never waits for the
    // operation beyond the deadline: one that finishes late runs on and its value
    // is dropped, so the operation must own (capture by value) everything it
    // touches. An operation that throws gives none.
    template <class T>
    static std::optional<T> beforeDeadline(std::chrono::nanoseconds deadline, const Clock& clock,
                                           std::function<std::optional<T>()> operation, CancelToken* cancel = nullptr);

    // The short text of an error in the ranker's two diagnostic lines, in
    // words (a failure on the way to a server says what failed, not a code).
    static std::string describe(const std::exception& error);
    // Whether the error is a failure to reach the server at all (not an
    // answer it gave, and not a cancellation).
    static bool isUnreachable(const std::exception& error);
};

namespace detail {
// What the caller of beforeDeadline and its worker share; either may outlive the other.
template <class T>
struct DeadlineRace {
    Mutex mutex;
    std::condition_variable_any changed;
    bool finished GUARDED_BY(mutex) = false;
    bool cancelled GUARDED_BY(mutex) = false;
    std::optional<T> value GUARDED_BY(mutex);
};
}  // namespace detail

template <class T>
std::optional<T> Triager::beforeDeadline(std::chrono::nanoseconds deadline, const Clock& clock,
                                         std::function<std::optional<T>()> operation, CancelToken* cancel) {
    using namespace std::chrono_literals;
    if (deadline - clock.uptime() <= 0ns) return std::nullopt;
    if (cancel && cancel->isCancelled()) return std::nullopt;
    if (!operation) return std::nullopt;

    auto race = std::make_shared<detail::DeadlineRace<T>>();
    try {
        std::thread([race, operation = std::move(operation)]() mutable {
            std::optional<T> result;
            try {
                result = operation();
            } catch (...) {
                result.reset();
            }
            // The operation's captures go with the worker, whether or not anyone
            // still waits for the value.
            operation = nullptr;
            MutexLock lock(race->mutex);
            race->value = std::move(result);
            race->finished = true;
            race->changed.notify_all();
        }).detach();
    } catch (const std::system_error&) {
        return std::nullopt;
    }

    size_t callback = 0;
    if (cancel) {
        callback = cancel->onCancel([race] {
            MutexLock lock(race->mutex);
            race->cancelled = true;
            race->changed.notify_all();
        });
    }
    std::optional<T> out;
    {
        MutexLock lock(race->mutex);
        while (true) {
            if (race->finished) {
                if (clock.uptime() <= deadline) out = std::move(race->value);
                break;
            }
            if (race->cancelled) break;
            auto left = deadline - clock.uptime();
            if (left <= 0ns) break;
            // Short slices so that a clock moved by someone else is noticed; the
            // last slice ends at the deadline itself.
            race->changed.wait_for(lock, std::min<std::chrono::nanoseconds>(left, 20ms));
        }
    }
    if (cancel) cancel->removeCallback(callback);
    return out;
}

}  // namespace corvane
