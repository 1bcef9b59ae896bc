#pragma once
// The ranker: everything one ranking run needs, gathered once when the run
// starts, and the run itself.
//
// Triager.cpp holds construction, cache keys and the local classification of one
// message; TriagerRank.cpp holds the ranking run.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Clock.hpp"
#include "Config.hpp"
#include "Kestrel.hpp"
#include "MailRecords.hpp"
#include "OllamaModels.hpp"
#include "TriageStore.hpp"

namespace corvane {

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
    using Progress = std::function<void(int reported, int total, const ThreadItem* item)>;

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
    static std::optional<Ollama::Model> pickLocalModel();
    static std::optional<std::string> readBody(const std::string& accountID, int64_t id);
    static std::string localPrompt(const Kestrel::Questions& questions);
    // Throws Ollama::Failure::malformed.
    static Triage parseLocal(const json::Json& answer, const std::string& model, Timestamp now);
    static Triage classifyLocally(const Ollama::Model& model, const TriageSubject& subject, const std::string& body,
                                  const Kestrel::Questions& questions, double timeout);

    // Runs the operation on a worker of its own and returns its value, or none
    // when the deadline (on the clock's uptime) passes first. The operation owns
    // everything it uses, so it may finish late safely; the caller never waits for it.
    template <class T>
    static std::optional<T> beforeDeadline(std::chrono::nanoseconds deadline, const Clock& clock,
                                           std::function<std::optional<T>()> operation);

    // The short text of an error in the ranker's two diagnostic lines.
    static std::string describe(const std::exception& error);
};

}  // namespace corvane
