#pragma once
// The hands-free talk loop of the Ask window as a pure state machine: the window
// feeds it what it observes (silence, taps, finished answers, dialogs) and carries
// out the effects it returns, in order. The loop itself performs no input or
// output and keeps no state of its own.

#include <string>
#include <utility>
#include <vector>

namespace corvane::app::TalkLoop {

enum class State : unsigned char {
    idle,       // neither listening nor waiting nor reading
    listening,  // speech input runs and waits for the person to finish
    thinking,   // a question was submitted and its answer is awaited
    speaking,   // the answer is being read aloud
};

struct Model {
    State state = State::idle;
    // Talk mode is on: the loop goes back to listening by itself.
    bool talkOn = false;
    // A confirmation or send-approval dialog is open; the loop does not start
    // listening by itself meanwhile.
    bool approvalOpen = false;

    friend bool operator==(const Model&, const Model&) = default;
};

struct Event {
    enum class Kind : unsigned char {
        silenceDetected,  // speech input fell silent; transcript holds what was heard
        talkOn,           // the person switched talk mode on
        talkOff,          // talk mode was switched off (person, new conversation, blocked input)
        globeTapped,      // the microphone or the voice globe was tapped
        answerReady,      // the answer is complete and worth reading aloud
        answerSkipped,    // the answer is complete with nothing worth reading aloud
        readingFinished,  // reading aloud stopped
        bargeIn,          // the person spoke while the answer was read
        approvalOpened,   // a confirmation or send-approval dialog opened
        approvalClosed,   // that dialog closed
    };

    Kind kind;
    std::string transcript;  // only for silenceDetected

    static Event silenceDetected(std::string transcript) { return {Kind::silenceDetected, std::move(transcript)}; }
    static Event talkOn() { return {Kind::talkOn, {}}; }
    static Event talkOff() { return {Kind::talkOff, {}}; }
    static Event globeTapped() { return {Kind::globeTapped, {}}; }
    static Event answerReady() { return {Kind::answerReady, {}}; }
    static Event answerSkipped() { return {Kind::answerSkipped, {}}; }
    static Event readingFinished() { return {Kind::readingFinished, {}}; }
    static Event bargeIn() { return {Kind::bargeIn, {}}; }
    static Event approvalOpened() { return {Kind::approvalOpened, {}}; }
    static Event approvalClosed() { return {Kind::approvalClosed, {}}; }

    // Same case and, for silenceDetected, the same transcript.
    friend bool operator==(const Event& a, const Event& b) {
        if (a.kind != b.kind) return false;
        return a.kind != Kind::silenceDetected || a.transcript == b.transcript;
    }
};

struct Effect {
    enum class Kind : unsigned char {
        submit,          // send text as the next question
        startListening,  // start speech input (it reports silenceDetected when the person stops)
        stopListening,   // stop speech input
        startReading,    // read the answer aloud now
        stopReading,     // stop reading aloud
    };

    Kind kind;
    std::string text;  // only for submit

    static Effect submit(std::string text) { return {Kind::submit, std::move(text)}; }
    static Effect startListening() { return {Kind::startListening, {}}; }
    static Effect stopListening() { return {Kind::stopListening, {}}; }
    static Effect startReading() { return {Kind::startReading, {}}; }
    static Effect stopReading() { return {Kind::stopReading, {}}; }

    // Same case and, for submit, the same text.
    friend bool operator==(const Effect& a, const Effect& b) {
        if (a.kind != b.kind) return false;
        return a.kind != Kind::submit || a.text == b.text;
    }
};

// The next model and the effects the caller must carry out, in list order.
std::pair<Model, std::vector<Effect>> reduce(const Model& model, const Event& event);

}  // namespace corvane::app::TalkLoop
