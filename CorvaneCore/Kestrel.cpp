/*
 * Asks a remote decision model set questions about one email and turns the reply into a Triage.
 * Client::triage refuses without consent, has requestBody lay out the email and the questions,
 * sends them, and hands the body of a 200 answer to parse. The question names and answer fields
 * are written in requestBody and read back in parse, so the two change together. Refusals and
 * unusable replies leave as a Failure. The paragraphs at the end tell the user what is sent, and
 * so depend on what requestBody and snippet do.
 */
#include "Kestrel.hpp"

#include <cmath>
#include <nlohmann/json.hpp>

#include "HttpClient.hpp"
#include "Text.hpp"

namespace corvane::Kestrel {

// The parameters put actionRequired third, while the member list here puts urgency there. All four
// are strings, so two swapped in a call still compile.
Questions::Questions(std::string kind, std::string needsReply, std::string actionRequired, std::string urgency)
    : kind(std::move(kind)),
      needsReply(std::move(needsReply)),
      urgency(std::move(urgency)),
      actionRequired(std::move(actionRequired)) {}

const Questions& Questions::defaults() {
    // Built on the first call and kept until the program ends, so the reference may be held on to.
    static const Questions builtIn(
        "Classify this email for someone clearing their inbox.",
        "Does this message want a reply written by the person who received it?",
        "Does the recipient need to take a concrete action, such as replying, paying, approving, signing, or fixing "
        "something? An informational receipt or market notification alone requires no action.",
        "How soon does this need attention?");
    return builtIn;
}

// Trims before it cuts, so leading blanks use up none of the length, and text of blanks alone
// gives the fallback.
std::string bounded(std::string_view text, std::string_view fallback) {
    auto trimmed = text::trimBlanksAndLineEnds(text);
    if (trimmed.empty()) return std::string(fallback);
    return text::prefixCharacters(trimmed, Questions::maxLength);
}

Questions Questions::sanitized() const {
    const auto& d = defaults();
    return Questions(bounded(kind, d.kind), bounded(needsReply, d.needsReply),
                     bounded(actionRequired, d.actionRequired), bounded(urgency, d.urgency));
}

json::Json Questions::toJson() const {
    return json::Json{
        {"kind", kind}, {"needsReply", needsReply}, {"urgency", urgency}, {"actionRequired", actionRequired}};
}

Questions Questions::fromJson(const json::Json& value) {
    json::requireObject(value, "triageQuestions");
    // The only key that may be missing: such a record gets the built-in wording, while any other
    // missing key throws DecodeError. Length and blanks are not looked at here; sanitized does
    // that.
    auto action = json::optionalString(value, "actionRequired");
    return Questions(json::requireString(value, "kind"), json::requireString(value, "needsReply"),
                     action ? *action : defaults().actionRequired, json::requireString(value, "urgency"));
}

Consent::Consent(std::string apiKey, std::set<std::string> optedInAccountIDs)
    : apiKey(std::move(apiKey)), optedInAccountIDs(std::move(optedInAccountIDs)) {}

// An empty key covers no account, even one that is ticked.
bool Consent::covers(std::string_view accountID) const {
    return !apiKey.empty() && optedInAccountIDs.count(std::string(accountID)) > 0;
}

std::string snippet(std::string_view input) {
    static const text::Regex email("[A-Za-z0-9._%+-]+@[A-Za-z0-9.-]+\\.[A-Za-z]{2,}");
    static const text::Regex phone("\\+?\\d[\\d\\s().-]{7,}\\d");
    static const text::Regex number("\\d{6,}");
    static const text::Regex space("\\s+");
    // Addresses go first: were numbers blanked before them, one beginning 12345678@ would become
    // [number]@ and no longer match the email pattern, leaving its domain in the text.
    auto s = email.replaceAll(text::repairUTF8(input), "[email]");
    // Takes at least nine characters from first digit to last, so 555 123 4567 becomes [phone]. A
    // bare run of six to eight digits is left to the number pattern, and five digits stay.
    s = phone.replaceAll(s, "[phone]");
    s = number.replaceAll(s, "[number]");
    s = space.replaceAll(s, " ");
    s = text::trimBlanksAndLineEnds(s);
    // Cut last, so that a number lying across the 300th character is blanked whole and not left as
    // a shorter run that no pattern matches.
    return text::prefixCharacters(s, 300);
}

std::string Failure::description() const {
    switch (case_) {
        case Case::http:
            return "HTTP " + std::to_string(status_);
        case Case::notConsented:
            return "not consented";
        case Case::malformed:
            return "malformed reply";
    }
    return "malformed reply";
}

json::Json requestBody(const TriageSubject& subject, const Questions& input) {
    // Sanitized here as well as in Client's constructor, since this function can be called with
    // questions that never went through a Client.
    auto q = input.sanitized();
    // parse passes the chosen name to triageKind and fails the whole answer when that does not
    // know it, so these keys have to agree with it.
    json::Json kindCriteria = {
        {"person", "A person writing to this mailbox, or a thread they are part of."},
        {"transactional",
         "A receipt, invoice, confirmation, password reset, shipping or account notice. Real, but not a person writing."},
        {"newsletter", "Marketing, a digest, a newsletter, or a social network notification."},
        {"junk", "Unsolicited spam, phishing, or a scam. An ordinary subscribed newsletter is not junk."},
    };
    // parse limits the score to 0 to 2, in step with these three levels; another level needs that
    // limit raised.
    json::Json urgencyCriteria =
        json::Json::array({"Whenever, or never.", "This week.", "Today: a deadline, a payment, or someone waiting."});
    // Only the snippet is blanked and shortened here; from and subject go in as the caller gave
    // them.
    return json::Json{
        {"model", std::string(model)},
        {"state",
         {{"from", subject.from},
          {"subject", subject.subject},
          {"snippet", snippet(subject.snippet)},
          {"has_list_unsubscribe", subject.hasListUnsubscribe},
          {"from_known_contact", subject.isFromKnownContact},
          {"is_reply_to_you", subject.isReplyToYou}}},
        {"questions",
         {{"kind", {{"type", "choice"}, {"instructions", q.kind}, {"criteria", kindCriteria}}},
          {"needs_reply", {{"type", "noul"}, {"instructions", q.needsReply}}},
          {"action_required", {{"type", "noul"}, {"instructions", q.actionRequired}}},
          {"urgency", {{"type", "score"}, {"instructions", q.urgency}, {"criteria", urgencyCriteria}}}}},
    };
}

namespace {
namespace Kestrel_cpp {

// Numbers too large for a double (1e999) are kept by the JSON reader as text of
// their own kind; anything that is not a finite number fails.
double finiteNumber(const json::Json* v) {
    // A null pointer is what child gives for a missing key, so absent and wrongly typed numbers
    // fail alike.
    if (!v || !v->is_number()) throw Failure::malformed();
    double d = v->get<double>();
    if (!std::isfinite(d)) throw Failure::malformed();
    return d;
}

// Null in gives null out, as does a parent that is no object, so lookups can be chained and only
// the last result checked. A member holding JSON null still gives a pointer, and the caller's type
// check refuses it.
const json::Json* child(const json::Json* object, const char* key) {
    if (!object || !object->is_object()) return nullptr;
    auto it = object->find(key);
    return it == object->end() ? nullptr : &*it;
}

}  // namespace Kestrel_cpp
}  // namespace

// Gives a whole Triage or throws: the kind, its confidence and the three numbers are required, and
// only the other confidences may be absent.
Triage parse(std::string_view body, DecisionTime now) {
    auto doc = json::parse(body);
    if (!doc || !doc->is_object()) throw Failure::malformed();
    const json::Json* answers = Kestrel_cpp::child(&*doc, "answers");
    if (!answers || !answers->is_object()) throw Failure::malformed();
    const json::Json* kindAnswer = Kestrel_cpp::child(answers, "kind");
    const json::Json* choice = Kestrel_cpp::child(kindAnswer, "choice");
    if (!choice || !choice->is_string()) throw Failure::malformed();
    auto kind = triageKind(choice->get<std::string>());
    if (!kind) throw Failure::malformed();
    double kindConfidence = Kestrel_cpp::finiteNumber(Kestrel_cpp::child(kindAnswer, "confidence"));
    const json::Json* reply = Kestrel_cpp::child(answers, "needs_reply");
    const json::Json* action = Kestrel_cpp::child(answers, "action_required");
    const json::Json* urgency = Kestrel_cpp::child(answers, "urgency");
    double needsReply = Kestrel_cpp::finiteNumber(Kestrel_cpp::child(reply, "noul"));
    double requiresAction = Kestrel_cpp::finiteNumber(Kestrel_cpp::child(action, "noul"));
    double score = Kestrel_cpp::finiteNumber(Kestrel_cpp::child(urgency, "score"));
    // The lowest confidence stands for the whole: kind 0.9, reply 0.7, no action confidence and
    // urgency 0.8 give 0.7.
    double confidence = kindConfidence;
    for (const json::Json* answer : {reply, action, urgency}) {
        const json::Json* c = Kestrel_cpp::child(answer, "confidence");
        if (!c || !c->is_number()) continue;  // absent or of another type: passed over
        confidence = std::min(confidence, Kestrel_cpp::finiteNumber(c));
    }
    // Pulls a stray value to the nearest limit, so a score of 2.6 becomes 2 and -0.1 becomes 0.
    // NaN would pass both comparisons unchanged, which is why finiteNumber has to come first.
    auto clampTo = [](double v, double upper) { return v <= 0 ? 0.0 : v > upper ? upper : v; };
    return Triage(*kind, clampTo(needsReply, 1), clampTo(score, 2), clampTo(confidence, 1), Triage::Source::kestrel,
                  std::string(model), now, clampTo(requiresAction, 1));
}

// Inside the initializer, questions is the parameter and not the member, so the member starts out
// as the bounded copy.
Client::Client(Consent consent, Questions questions) : consent(std::move(consent)), questions(questions.sanitized()) {}

namespace {
namespace Kestrel_cpp {

bool hasControlCharacter(std::string_view key) {
    // Read as unsigned because with a signed char the bytes of non-ASCII text would be negative
    // and count as below 0x20.
    for (unsigned char c : key)
        if (c < 0x20 || c == 0x7F) return true;
    return false;
}

}  // namespace Kestrel_cpp
}  // namespace

// Both refusals come before a request exists, so nothing leaves without consent. The accountID
// only decides that; it is not put in the request.
Triage Client::triage(const TriageSubject& subject, const std::string& accountID, CancelToken* cancel) const {
    // A key that could break out of its header line is never sent.
    if (!consent.covers(accountID) || Kestrel_cpp::hasControlCharacter(consent.apiKey)) throw Failure::notConsented();
    // The key travels only encrypted, or to a stand-in on this machine.
    if (!text::startsWith(url, "https://") && !http::isLoopbackURL(url)) throw Failure::notConsented();
    http::Request request;
    request.method = "POST";
    request.url = url;
    request.headers = {{"Authorization", "Bearer " + consent.apiKey},
                       {"Content-Type", "application/json"},
                       {"X-Zero-Data-Retention", "true"}};
    request.body = json::write(requestBody(subject, questions));
    request.totalTimeout = timeLimit;
    request.maxResponseBytes = maxAnswerBytes;
    request.cancel = cancel;
    auto response = http::send(request);
    // The status is checked before the size, so an oversized error page is still reported by its
    // HTTP status.
    if (response.status != 200) throw Failure::http(static_cast<int>(response.status));
    if (response.tooLarge) throw Failure::malformed();
    // To the millisecond: a scan tells the answers it asked for from those
    // stored before it by when they were decided.
    return parse(response.body, std::chrono::floor<std::chrono::milliseconds>(clock->now()));
}

}  // namespace corvane::Kestrel

namespace corvane::KestrelIntro {

// Gives one string for each paragraph. The 300 characters and the blanked items named here repeat
// what snippet does, so a change there, or a new field in requestBody, has to be told here too.
std::vector<std::string> paragraphs(platform::Desktop desktop) {
    return {
        "Kestrel is a decision model made by Brightmoor. It answers set questions about an email with a number and a "
        "confidence. It never writes text and never sends mail.",
        "It sees the sender, the subject and up to 300 characters with emails, phone numbers and long numbers blanked "
        "out. Never the body, the people copied, or attachments.",
        std::string("Only while the Triage switch is on and only for accounts you tick. Off means everything happens "
                    "on ") +
            platform::thisMachine(desktop) + ".",
        "Read more any time in this app's receipt, which lists every request Kestrel has made.",
    };
}

}  // namespace corvane::KestrelIntro
