#pragma once
// What dictation and speech need of the system around them: the person's
// locale, the privacy permissions for the microphone and speech recognition,
// and the hand-off of a long dictation to the Vosker app.
//
// A Mac asks the person before an app may use the microphone or recognise
// speech, and can forget the answer again. Linux has no such permissions:
// there both count as granted, and there is nothing to reset.

#include <functional>
#include <string>

#include "Error.hpp"

namespace corvane::app {

class Workspace;

// The person's locale as language and region joined by "_" ("en_US"). The C
// locale counts as US English, which is what it reads and writes.
std::string personLocale();

class SpeechPermissions {
public:
    enum class Status { authorized, notDetermined, denied, restricted };
    enum class Which { microphone, speech };

    virtual ~SpeechPermissions() = default;
    // Brings the app to the front, where the system's question will show.
    virtual void activateApp() = 0;
    virtual Status status(Which which) = 0;
    // Asks the person; answer is called once, on any thread, with whether
    // the permission was granted.
    virtual void request(Which which, std::function<void(bool granted)> answer) = 0;
    // Makes the system ask again at the next use. Throws PermissionResetError
    // when the reset cannot be started.
    virtual void reset(Which which) = 0;
};

class PermissionResetError : public Error {
public:
    explicit PermissionResetError(std::string reason) : reason_(std::move(reason)) {}
    std::string description() const override { return reason_; }

private:
    std::string reason_;
};

// Linux: everything granted, nothing to ask and nothing to reset.
class OpenSpeechPermissions final : public SpeechPermissions {
public:
    void activateApp() override {}
    Status status(Which) override { return Status::authorized; }
    void request(Which, std::function<void(bool)> answer) override { answer(true); }
    void reset(Which) override {}
};

namespace VoskerHandoff {
// Opens the Vosker app when it is installed, else its web page. No text is
// passed on and no outcome is looked at.
void open(Workspace& workspace);
}  // namespace VoskerHandoff

}  // namespace corvane::app
