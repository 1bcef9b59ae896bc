/*
 * Turns question slots to and from their raw names, gives each slot its wording, and holds the
 * table of example questions. Reading a raw name goes through allCases() and id(), so the names
 * written out are the same ones that are read back. Picking a slot's examples is a filter over the
 * one full table. Both tables are built on the first call that needs them and are constant
 * afterwards, so the references handed out stay good while the program runs.
 */
#include "QuestionExamples.hpp"

namespace corvane::app {

// The views returned here point at string literals, so they never dangle. The four names must stay
// distinct, since fromRaw() finds a slot by comparing against them. Renaming one changes both what
// fromRaw() accepts and the ids of that slot's examples.
std::string_view QuestionSlot::id() const {
    switch (value_) {
        case kind:
            return "kind";
        case needsReply:
            return "needsReply";
        case actionRequired:
            return "actionRequired";
        case urgency:
            return "urgency";
    }
    // Reached only when value_ holds none of the four enumerators, as after a cast from another
    // number. The switch has no default label, so a compiler can warn when a new enumerator is
    // left out.
    return "kind";
}

// Wording for people, separate from id(), so it can change without touching raw names or example
// ids. The first slot shows the difference: its id is "kind" and its title "Category".
std::string_view QuestionSlot::title() const {
    switch (value_) {
        case kind:
            return "Category";
        case needsReply:
            return "Needs a reply";
        case actionRequired:
            return "Action required";
        case urgency:
            return "Urgency";
    }
    return "Category";
}

// Nothing is looked up by this text.
std::string_view QuestionSlot::purpose() const {
    switch (value_) {
        case kind:
            return "Which of the four kinds this message is.";
        case needsReply:
            return "How much the sender wants words back from you.";
        case actionRequired:
            return "Whether you must do something, not just read.";
        case urgency:
            return "How soon it has to be handled.";
    }
    // An out-of-range value gets no text here, whereas id() and title() answer as if it were kind.
    return "";
}

// fromRaw() sees only the slots listed here: an enumerator added to Value but not to this list
// would have an id that cannot be read back. The array size has to grow with the list.
const std::array<QuestionSlot, 4>& QuestionSlot::allCases() {
    static const std::array<QuestionSlot, 4> all{kind, needsReply, actionRequired, urgency};
    return all;
}

// Matches whole names with case counting. "urgency" is compared with three other ids before it
// matches the fourth, while "Urgency" and an empty string match none.
std::optional<QuestionSlot> QuestionSlot::fromRaw(std::string_view raw) {
    for (auto slot : allCases())
        if (slot.id() == raw) return slot;
    // An unknown name is reported as empty rather than taken for kind, so the caller can tell it
    // from a real "kind" and has to handle it.
    return std::nullopt;
}

// The id view is copied into a string first so that the rest can be appended. An example in
// needsReply gets "needsReply:" followed by its question. Editing a question's text therefore
// changes its id, and the reason is left out: two examples differing only in why would share an id
// yet compare unequal.
std::string QuestionExample::id() const { return std::string(slot.id()) + ":" + text; }

namespace QuestionExamples {

const std::vector<QuestionExample>& all() {
    // Each entry is slot, text, why, filled by position. The last two are both strings, so
    // swapping them would still compile. Initialization of a local static runs once, even if
    // several threads make the first call together.
    static const std::vector<QuestionExample> examples{
        {QuestionSlot::kind,
         "Sort this message by who sent it and why: a person writing to me, an automated notice about my account, marketing I subscribed to, or unsolicited mail. If none of those fit, pick the closest one.",
         "Names all four cases in plain words and says what to do with the leftovers."},
        {QuestionSlot::kind,
         "Decide whether a human wrote this to me personally or a system sent it. Treat mailing lists and digests as newsletter even when a person signs them.",
         "Settles the case that confuses every classifier: a newsletter with a human byline."},
        {QuestionSlot::kind,
         "I run a one person company. Client and prospect mail is person, money and account notices are transactional, anything I subscribed to is newsletter, anything I did not is junk.",
         "Maps the four labels onto your actual work, so the model is not guessing your life."},
        {QuestionSlot::kind,
         "Classify by the folder I would file this in tomorrow morning, not by how it is written. A polite, personally addressed marketing email is still newsletter.",
         "Points at the outcome you want and blocks the trick that fools tone based sorting."},
        {QuestionSlot::kind,
         "Treat anything from a no-reply address as transactional unless it is plainly selling something, in which case call it newsletter.",
         "One literal signal, one exception, nothing left to interpretation."},
        {QuestionSlot::kind,
         "Automated alerts from tools I pay for are transactional. Cold sales outreach that uses my name is junk, not newsletter, because I never subscribed.",
         "Draws the junk line at consent rather than at politeness."},
        {QuestionSlot::needsReply,
         "Does this message ask me, personally, to write something back? An automated survey or a read receipt request does not count.",
         "One judgment, and it rules out the automated senders that otherwise score high."},
        {QuestionSlot::needsReply,
         "Would the sender notice and follow up if I never answered? Answer high only when a named person is waiting on my words.",
         "Turns a vague question into a test with an observable answer."},
        {QuestionSlot::needsReply, "Is there a question in this message addressed to me that only I can answer?",
         "Short, literal, and it separates questions to me from questions to a list."},
        {QuestionSlot::needsReply, "Does this need words from me, as opposed to a click, a payment, or nothing at all?",
         "Keeps reply separate from action, so the two questions do not measure the same thing."},
        {QuestionSlot::needsReply,
         "Answer high when a person is waiting on my answer, and low when a system, a mailing list or a bot sent this.",
         "Says what high and low mean instead of leaving the scale open."},
        {QuestionSlot::needsReply,
         "Does the sender expect an answer in the next few days? A newsletter that invites replies is not expecting one.",
         "Adds the one exception that makes newsletters stop asking for your attention."},
        {QuestionSlot::actionRequired,
         "Must I do something outside my inbox because of this: pay, sign, approve, upload, book, or fix? Reading it is not an action.",
         "Lists the verbs that count and says plainly what does not."},
        {QuestionSlot::actionRequired,
         "Does this put a task with a deadline on me? A receipt for something already paid puts none.",
         "Stops receipts and confirmations from being read as work."},
        {QuestionSlot::actionRequired,
         "Is there something that goes wrong if I do nothing: an expiry, a cancellation, a late fee, or a blocked account?",
         "Asks about the consequence, which is easier to judge than intent."},
        {QuestionSlot::actionRequired, "Does this need me specifically, rather than anyone else or nobody at all?",
         "One judgment, and it keeps team wide announcements out of your action list."},
        {QuestionSlot::actionRequired,
         "Answer high only for a concrete step I have to take. News about a change somebody else already made is not a step.",
         "Names the common false positive so the model does not have to infer it."},
        {QuestionSlot::actionRequired,
         "Would this belong on my to do list tomorrow morning? Status updates and invitations would not.",
         "Uses a test you can check by hand when you disagree with a result."},
        {QuestionSlot::urgency,
         "How soon must this be handled: whenever, this week, or today? Judge by the deadline written in the message, not by its tone.",
         "Matches the three levels exactly and points at evidence, not mood."},
        {QuestionSlot::urgency,
         "Rate the deadline in this message. Words like urgent, final notice and act now in marketing mail do not make it urgent.",
         "Disarms the phrases every marketing email uses to jump the queue."},
        {QuestionSlot::urgency,
         "How soon does someone else get stuck if I do not act? Today means a person is blocked right now.",
         "Defines the top of the scale by a real event instead of a feeling."},
        {QuestionSlot::urgency, "Judge by the date stated in the message. If no date is stated, answer whenever.",
         "Gives the no evidence case one fixed answer, so it never drifts upward."},
        {QuestionSlot::urgency,
         "Today is for a payment, a flight, a court date, or a person waiting now. This week is for anything with a date inside the next seven days. Everything else is whenever.",
         "Describes each level on its own, which is what a scored question needs."},
        {QuestionSlot::urgency,
         "How soon would a careful assistant put this in front of me: right now, in this week's list, or in the backlog?",
         "One familiar role, three plain slots, no arithmetic to do."},
    };
    // The caller gets the shared table itself, not a copy.
    return examples;
}

// Returns copies that the caller owns and may change without affecting the shared table.
std::vector<QuestionExample> forSlot(QuestionSlot slot) {
    std::vector<QuestionExample> out;
    // Slots compare through their conversion to Value. For needsReply the loop passes over the six
    // kind entries, copies the next six and skips the remaining twelve. Table order is kept, so
    // moving an entry within its group also moves it in this result.
    for (const auto& e : all())
        if (e.slot == slot) out.push_back(e);
    // A slot that matches no entry gives an empty vector, not an error.
    return out;
}

}  // namespace QuestionExamples

}  // namespace corvane::app
