#pragma once
// The Kestrel namespace: the remote decision service, its requests and answers,
// and the redaction of snippets before they leave the Mac. The questions and the
// consent it is asked with are in KestrelSettings.hpp.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "CancelToken.hpp"
#include "Clock.hpp"
#include "Error.hpp"
#include "Json.hpp"
#include "KestrelSettings.hpp"
#include "Platform/SystemServices.hpp"
#include "Triage.hpp"

namespace corvane::Kestrel {

// Replaces addresses, phone-like runs and long numbers by markers, collapses
// white space and cuts the text to 300 characters.
std::string snippet(std::string_view text);

// The remote decision service.
inline constexpr std::string_view model = "kestrel-1.13.0";
// Where every request goes. The host is a setting of this code, not of the user.
inline constexpr std::string_view endpoint = "https://kestrel.brightmoor.example/v1/verdictor";
inline constexpr double timeout = 5;
inline constexpr int maxConcurrent = 8;
inline constexpr size_t snippetLimit = 300;
// A longer answer is not an answer.
inline constexpr size_t maxAnswerBytes = 64 * 1024;

// Why a request gave no verdict. These never reach the person: the ranker logs
// them and falls back to the local model.
class Failure : public Error {
public:
    enum class Case { http, notConsented, malformed };

    static Failure http(int status) { return Failure(Case::http, status); }
    static Failure notConsented() { return Failure(Case::notConsented, 0); }
    static Failure malformed() { return Failure(Case::malformed, 0); }

    Case failureCase() const { return case_; }
    int status() const { return status_; }
    std::string description() const override;
    bool operator==(const Failure& other) const { return case_ == other.case_ && status_ == other.status_; }

private:
    Failure(Case c, int status) : case_(c), status_(status) {}
    Case case_;
    int status_;
};

// The request body for one message: the model, the facts and the four questions.
json::Json requestBody(const TriageSubject& subject, const Questions& questions);

// Reads an answer body into a verdict decided at now. Throws Failure::malformed.
Triage parse(std::string_view body, DecisionTime now);

// One request per message; holds no state between requests.
struct Client {
    Consent consent;
    Questions questions;  // stored sanitised
    // Where requests go; the service's own address unless a test points elsewhere.
    std::string url = std::string(endpoint);
    std::shared_ptr<Clock> clock = Clock::system();
    // The most seconds one request may take: Kestrel::timeout, unless a test
    // shortens it.
    double timeLimit = Kestrel::timeout;

    Client(Consent consent, Questions questions);

    // Throws Failure, or http::TransportError for a failure of the transport
    // (including the time limit and cancellation).
    Triage triage(const TriageSubject& subject, const std::string& accountID, CancelToken* cancel = nullptr) const;
};

}  // namespace corvane::Kestrel

namespace corvane::KestrelIntro {
// The four paragraphs that explain the service in the app; the third names
// this machine as the desktop does.
std::vector<std::string> paragraphs(platform::Desktop desktop = platform::desktop());
}  // namespace corvane::KestrelIntro
