/*
 * Computes one step of the talk loop: a model and an event go in, the next model and the effects
 * to carry out come back. Events that do not fit the current state return the model unchanged with
 * no effects, so late or repeated reports do no harm to the loop.
 */
#include "TalkLoop.hpp"

#include "Text.hpp"

namespace corvane::app::TalkLoop {

namespace {
namespace TalkLoop_cpp {

using Result = std::pair<Model, std::vector<Effect>>;

Result unchanged(const Model& model) { return {model, {}}; }

Model withState(Model model, State state) {
    model.state = state;
    return model;
}

// After an answer (read or skipped) the loop listens again on its own only in
// talk mode and while no dialog is open.
Result listenAgainOrRest(const Model& model) {
    if (model.talkOn && !model.approvalOpen) return {withState(model, State::listening), {Effect::startListening()}};
    return {withState(model, State::idle), {}};
}

}  // namespace TalkLoop_cpp
}  // namespace

std::pair<Model, std::vector<Effect>> reduce(const Model& model, const Event& event) {
    using Kind = Event::Kind;
    switch (event.kind) {
        case Kind::talkOn: {
            // Only sets the flag. Listening starts with a later tap from idle, or once an answer
            // has been read or skipped.
            Model next = model;
            next.talkOn = true;
            return {next, {}};
        }
        case Kind::talkOff: {
            // Talk mode ends in idle from every state, but an open dialog stays recorded. Leaving
            // thinking needs no effect: a later answerReady finds the state idle and is ignored.
            Model next{State::idle, false, model.approvalOpen};
            switch (model.state) {
                case State::listening:
                    return {next, {Effect::stopListening()}};
                case State::speaking:
                    return {next, {Effect::stopReading()}};
                case State::idle:
                case State::thinking:
                    return {next, {}};
            }
            return {next, {}};
        }
        case Kind::approvalOpened: {
            Model next = model;
            next.approvalOpen = true;
            return {next, {}};
        }
        case Kind::approvalClosed: {
            Model next = model;
            next.approvalOpen = false;
            // Closing the dialog does not resume listening. A loop that came to rest while it was
            // open stays idle until the next tap.
            return {next, {}};
        }
        case Kind::globeTapped:
            switch (model.state) {
                case State::idle:
                    if (!model.talkOn) return TalkLoop_cpp::unchanged(model);
                    return {TalkLoop_cpp::withState(model, State::listening), {Effect::startListening()}};
                case State::listening:
                    return {TalkLoop_cpp::withState(model, State::idle), {Effect::stopListening()}};
                case State::thinking:
                    return TalkLoop_cpp::unchanged(model);
                case State::speaking:
                    return {TalkLoop_cpp::withState(model, State::idle), {Effect::stopReading()}};
            }
            return TalkLoop_cpp::unchanged(model);
        case Kind::silenceDetected: {
            if (model.state != State::listening) return TalkLoop_cpp::unchanged(model);
            std::string question = text::trimBlanksAndLineEnds(event.transcript);
            // Nothing was said, so nothing is submitted and the loop rests, even in talk mode.
            if (question.empty()) return {TalkLoop_cpp::withState(model, State::idle), {Effect::stopListening()}};
            // Speech input is stopped before the question goes out, as the caller carries out the
            // effects in list order.
            return {TalkLoop_cpp::withState(model, State::thinking),
                    {Effect::stopListening(), Effect::submit(std::move(question))}};
        }
        case Kind::answerReady:
            if (model.state != State::thinking) return TalkLoop_cpp::unchanged(model);
            return {TalkLoop_cpp::withState(model, State::speaking), {Effect::startReading()}};
        case Kind::answerSkipped:
            if (model.state != State::thinking) return TalkLoop_cpp::unchanged(model);
            return TalkLoop_cpp::listenAgainOrRest(model);
        case Kind::readingFinished:
            // A tap or talkOff that stops the reading has already left speaking, so a
            // readingFinished that follows it cannot start listening again.
            if (model.state != State::speaking) return TalkLoop_cpp::unchanged(model);
            return TalkLoop_cpp::listenAgainOrRest(model);
        case Kind::bargeIn:
            if (model.state != State::speaking) return TalkLoop_cpp::unchanged(model);
            // Only talkOn decides here; approvalOpen is not consulted, unlike after a finished
            // answer.
            if (model.talkOn)
                return {TalkLoop_cpp::withState(model, State::listening),
                        {Effect::stopReading(), Effect::startListening()}};
            return {TalkLoop_cpp::withState(model, State::idle), {Effect::stopReading()}};
    }
    return TalkLoop_cpp::unchanged(model);
}

}  // namespace corvane::app::TalkLoop
