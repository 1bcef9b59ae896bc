// osascript-standin: takes the place of osascript, Mail.app and System Events
// where they do not exist. It runs exactly the scripts the system sends (given
// as "-e" arguments, as osascript takes them) and rejects every other script
// with a syntax error, as osascript would reject a script it cannot compile.
// Mail's part acts on the mail store under the home folder (see MailStore.hpp).
//
// Files under <home>/Library/Mail/V10/MailData that steer it (tests write them):
//   Automation.standin.json  {"denied": ["Mail", "System Events"]}: the
//       applications that macOS does not let the caller control; their scripts
//       fail with error -1743.
//   Mail.standin.json        {"hangs": true}: Mail never answers; every script
//       for Mail waits until it is ended, and the waiting stand-in notes its
//       process id in Mail.standin.hanging.
//   Dialog.standin.json      {"answer": A}: how the person answers the send
//       dialog. A is a button name ("Send", "Save as draft"), "Cancel" (the
//       cancel button: error -128), "giveup" (no click until the dialog gives
//       up) or "hang" (the dialog stays open until the script is ended). Any
//       other text comes back as the button returned. Without the file the
//       dialog is shown on the desktop (dialog-standin, beside this program)
//       and the person answers it there; where no desktop can show it, the
//       script fails as System Events fails with nobody to interact with:
//       "No user interaction allowed." (-1713).
// And those it writes:
//   Dialog.standin.shown.json  what the last dialog showed, as its script
//       gives it: {"text", "title", "buttons", "defaultButton", "cancelButton",
//       "givingUpAfter"}.
//   Message.standin.shown.json  the last message a script opened, as its
//       window shows it: the parsed message's fields (from, to, date,
//       subject, body, ...).
//
// Opening a message shows it in a window of its own on the desktop
// (message-standin, beside this program), which stays after the script has
// ended, as Mail's window does; the script then returns "opened". Where no
// desktop can show it, the script returns "not shown"; where the window
// program ends for any other reason before its window is up, "window failed".
//
// Like osascript it prints a script's result and a line feed on standard
// output, and an error as "0:0: execution error: MESSAGE (NUMBER)" on
// standard error with exit status 1. Its own failures (a file of the store
// it cannot read or write) it words as Mail words its errors (FileErrors.hpp).
//
// A script that waits (a Mail that hangs, a dialog open on the desktop) ends
// as soon as whoever reads its answer is gone: nothing stays on the screen,
// or waits, for a requester that can no longer hear the answer.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>

#include "AtomicFile.hpp"
#include "Emlx.hpp"
#include "FileErrors.hpp"
#include "Json.hpp"
#include "MIME.hpp"
#include "MailIndex.hpp"
#include "MailScripting.hpp"
#include "MailStore.hpp"
#include "Platform/Paths.hpp"
#include "ScriptMatcher.hpp"
#include "Text.hpp"

extern char** environ;

namespace fs = std::filesystem;
using namespace corvane;
using namespace standin;

namespace {
namespace main_cpp {

int fail(const std::string& kind, const std::string& message, int code) {
    std::string line = "0:0: " + kind + ": " + message + " (" + std::to_string(code) + ")\n";
    std::fputs(line.c_str(), stderr);
    return 1;
}

void print(const std::string& result) {
    std::string out = result + "\n";
    std::fwrite(out.data(), 1, out.size(), stdout);
}

// A control file's JSON; none when it is missing or cannot be read (a pipe or
// a device there is never waited on or read, as every file from outside).
std::optional<json::Json> readControl(const fs::path& file) {
    try {
        std::string bytes;
        if (files::readRegular(file, size_t{1} << 20, bytes) != files::Found::file) return std::nullopt;
        return json::parse(bytes);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// Whether whoever reads this program's output has gone: the reading end of
// its standard output is closed. Waits up to waitMs for that (-1: for as long
// as it takes); output that is not a pipe never reports it.
bool requesterGone(int waitMs) {
    pollfd out{STDOUT_FILENO, 0, 0};
    for (;;) {
        const int ready = ::poll(&out, 1, waitMs);
        if (ready < 0 && errno == EINTR) continue;
        return ready > 0 && (out.revents & (POLLERR | POLLHUP)) != 0;
    }
}

// Waits until the script is ended, or its requester is gone.
[[noreturn]] void waitUntilEnded() {
    while (!requesterGone(-1)) ::pause();
    std::_Exit(1);
}

// Mail does not answer: the script waits until it is ended.
void hangIfMailHangs(const MailStore& store, const std::string& application) {
    if (application != "Mail") return;
    auto control = readControl(store.mailData() / "Mail.standin.json");
    if (!control || !control->is_object()) return;
    try {
        if (!json::optionalBool(*control, "hangs").value_or(false)) return;
    } catch (const json::DecodeError&) {
        return;
    }
    const fs::path hanging = store.mailData() / "Mail.standin.hanging";
    onFile("Mail", FileAccess::write, hanging,
           [&] { files::writeAtomically(hanging, std::to_string(::getpid()) + "\n", 0644); });
    waitUntilEnded();
}

bool denied(const MailStore& store, const std::string& application) {
    auto control = readControl(store.mailData() / "Automation.standin.json");
    if (!control || !control->is_object()) return false;
    try {
        for (const auto& name : json::optionalStringArray(*control, "denied").value_or(std::vector<std::string>{})) {
            if (name == application) return true;
        }
    } catch (const json::DecodeError&) {
    }
    return false;
}

// What became of the dialog put on the desktop.
struct OnDesktop {
    enum class Kind { answered, noDesktop, failed };
    Kind kind = Kind::failed;
    std::string answer;  // the button, or "giveup", for answered
};

// Asks the person on the desktop. dialog-standin runs in this program's
// process group, so that ending the script (its time-out, a withdrawn
// request) takes the dialog down with it; and when the requester goes away
// while the dialog is open, the dialog goes too.
OnDesktop askOnDesktop(const json::Json& shown) {
    std::error_code ec;
    const fs::path self = fs::read_symlink("/proc/self/exe", ec);
    if (ec) return {};
    std::string program = (self.parent_path() / "dialog-standin").string();
    if (::access(program.c_str(), X_OK) != 0) return {};
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) return {};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::string argument = json::write(shown);
    char* argv[] = {program.data(), argument.data(), nullptr};
    pid_t pid = 0;
    const int rc = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    if (rc != 0) {
        ::close(out[0]);
        return {};
    }
    std::string answer;
    char buffer[256];
    for (;;) {
        pollfd fds[2] = {{out[0], POLLIN, 0}, {STDOUT_FILENO, 0, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (fds[1].revents & (POLLERR | POLLHUP)) {
            // Nobody is left to hear the answer: the dialog goes, unanswered.
            ::kill(pid, SIGTERM);
            while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
            }
            std::_Exit(1);
        }
        if (fds[0].revents == 0) continue;
        const ssize_t n = ::read(out[0], buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        if (answer.size() < 4096) answer.append(buffer, size_t(n));
    }
    ::close(out[0]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // Status 3: no desktop can show it (dialog-standin says so at once).
    if (WIFEXITED(status) && WEXITSTATUS(status) == 3) return {OnDesktop::Kind::noDesktop, {}};
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || answer.empty() || answer.back() != '\n') return {};
    answer.pop_back();
    return {OnDesktop::Kind::answered, std::move(answer)};
}

// The most bytes of a message's body handed to its window, and of each of its
// other texts (of all its recipients together), as they are written in JSON:
// escapes count, so that a text of control characters, six bytes each there,
// cannot take the message past what the window reads (4 MB).
constexpr size_t shownBodyBytes = 1u << 20;
constexpr size_t shownHeaderBytes = 64u << 10;

// The longest start of text, cut between characters, that takes at most limit
// bytes as a JSON string without its quotation marks (a control character
// counts six bytes, a quotation mark or backslash two); used receives what it
// takes. Invalid UTF-8 is first repaired, as the writer would repair it.
std::string cutWritten(std::string_view text, size_t limit, size_t* used = nullptr) {
    std::string valid = text::repairUTF8(text);
    size_t written = 0;
    size_t end = 0;
    while (end < valid.size()) {
        const auto c = static_cast<unsigned char>(valid[end]);
        size_t length = 1;
        size_t cost = 1;
        if (c < 0x20) {
            cost = 6;
        } else if (c == '"' || c == '\\') {
            cost = 2;
        } else if (c >= 0xC0) {
            length = cost = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
        }
        if (written + cost > limit) break;
        written += cost;
        end += length;
    }
    valid.resize(end);
    if (used) *used = written;
    return valid;
}

// The message as its window shows it: the message file parsed as the system
// parses it, each text cut to what its window is handed; a message whose file
// cannot be read shows its place in the store only.
json::Json shownMessage(const std::string& accountID, int64_t id) {
    ParsedMessage parsed;
    parsed.from = "unknown";
    parsed.subject = "(no subject)";
    parsed.body = "The file of this message is not in the mail store.";
    try {
        MailIndex index;
        if (auto bytes = Emlx::read(accountID, id, index)) parsed = MIME::parse(*bytes);
    } catch (const std::exception&) {
    }
    parsed.body = cutWritten(parsed.body, shownBodyBytes);
    for (std::string* field : {&parsed.from, &parsed.subject}) *field = cutWritten(*field, shownHeaderBytes);
    for (std::optional<std::string>* field : {&parsed.fromAddress, &parsed.messageID}) {
        if (*field) **field = cutWritten(**field, shownHeaderBytes);
    }
    std::vector<std::string> to;
    size_t left = shownHeaderBytes;
    for (const auto& address : parsed.to) {
        // Each takes its quotation marks and a comma besides.
        if (left <= 3) break;
        size_t used = 0;
        to.push_back(cutWritten(address, left - 3, &used));
        left -= used + 3;
    }
    parsed.to = std::move(to);
    return parsed.toJson();
}

// What became of a message's window.
enum class Shown { onScreen, noDesktop, failed };

// Shows the message in a window of its own on the desktop. message-standin
// starts a session of its own, so that the window stays once this script has
// ended, as Mail's does; it says when it is on screen, and is then left to
// the person. It ends with status 3 where no desktop can show it; a build
// without it has no desktop part at all.
Shown showOnDesktop(const json::Json& message) {
    std::error_code ec;
    const fs::path self = fs::read_symlink("/proc/self/exe", ec);
    if (ec) return Shown::failed;
    std::string program = (self.parent_path() / "message-standin").string();
    if (::access(program.c_str(), X_OK) != 0) return Shown::noDesktop;
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0) return Shown::failed;
    if (::pipe2(out, O_CLOEXEC) != 0) {
        ::close(in[0]);
        ::close(in[1]);
        return Shown::failed;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGDEF);
    char* argv[] = {program.data(), nullptr};
    pid_t pid = 0;
    const int rc = ::posix_spawn(&pid, program.c_str(), &actions, &attributes, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    ::close(in[0]);
    ::close(out[1]);
    if (rc == 0) {
        // A window program that ends before it has read it all must not end
        // this one.
        ::signal(SIGPIPE, SIG_IGN);
        const std::string input = json::write(message);
        for (size_t sent = 0; sent < input.size();) {
            const ssize_t n = ::write(in[1], input.data() + sent, input.size() - sent);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            sent += size_t(n);
        }
    }
    ::close(in[1]);
    std::string said;
    if (rc == 0) {
        char c = 0;
        while (said.size() < 64) {
            const ssize_t n = ::read(out[0], &c, 1);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0 || c == '\n') break;
            said.push_back(c);
        }
    }
    ::close(out[0]);
    if (rc != 0) return Shown::failed;
    if (said == "shown") return Shown::onScreen;
    // It ended, or is ending, without a window: nothing is left of it.
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 3 ? Shown::noDesktop : Shown::failed;
}

int dialog(const MailStore& store, std::string_view script) {
    auto command = readDialog(script);
    if (!command) return fail("syntax error", "Expected end of line but found unknown token.", -2741);
    json::Json shown = json::Json::object();
    shown["text"] = command->text;
    shown["buttons"] = command->buttons;
    shown["title"] = command->title;
    if (command->defaultButton) shown["defaultButton"] = *command->defaultButton;
    if (command->cancelButton) shown["cancelButton"] = *command->cancelButton;
    if (command->givingUpAfter) shown["givingUpAfter"] = *command->givingUpAfter;
    const fs::path shownFile = store.mailData() / "Dialog.standin.shown.json";
    onFile("System Events", FileAccess::write, shownFile, [&] {
        files::createDirectories(shownFile.parent_path());
        files::writeAtomically(shownFile, json::write(shown, true), 0644);
    });

    std::string answer = "giveup";
    if (auto control = readControl(store.mailData() / "Dialog.standin.json"); control && control->is_object()) {
        try {
            answer = json::optionalString(*control, "answer").value_or(answer);
        } catch (const json::DecodeError&) {
        }
    } else {
        const OnDesktop asked = askOnDesktop(shown);
        switch (asked.kind) {
            case OnDesktop::Kind::answered:
                answer = asked.answer;
                break;
            case OnDesktop::Kind::noDesktop:
                // As System Events answers where nobody can interact with it.
                return fail("execution error", "System Events got an error: No user interaction allowed.", -1713);
            case OnDesktop::Kind::failed:
                return fail("execution error", "System Events got an error: The dialog could not be shown.", -10000);
        }
    }
    if (answer == "hang") waitUntilEnded();
    if (answer == "Cancel" || command->cancelButton == answer) {
        return fail("execution error", "System Events got an error: User canceled.", -128);
    }
    print(answer == "giveup" ? "cancelled" : answer);
    return 0;
}

int runScript(const Match& match, std::string_view script) {
    MailStore store(platform::homeDirectory());
    if (denied(store, match.application)) {
        return fail("execution error", "Not authorized to send Apple events to " + match.application + ".", -1743);
    }
    if (match.script == "dialog") return dialog(store, script);
    hangIfMailHangs(store, match.application);

    const std::string& s = match.script;
    if (s == "listAccounts") {
        print(store.accountLines());
    } else if (s == "reveal") {
        const std::string found = store.reveal(match.value("ACCOUNT"), match.id);
        if (found != "opened") {
            print(found);
            return 0;
        }
        const json::Json message = shownMessage(match.value("ACCOUNT"), match.id);
        const fs::path shownFile = store.mailData() / "Message.standin.shown.json";
        onFile("Mail", FileAccess::write, shownFile, [&] {
            files::createDirectories(shownFile.parent_path());
            files::writeAtomically(shownFile, json::write(message, true), 0644);
        });
        switch (showOnDesktop(message)) {
            case Shown::onScreen:
                print("opened");
                break;
            case Shown::noDesktop:
                print(MailScripting::notShownAnswer);
                break;
            case Shown::failed:
                print(MailScripting::windowFailedAnswer);
                break;
        }
    } else if (s == "setRead") {
        store.setRead(match.value("ACCOUNT"), match.id, match.flag);
    } else if (s == "setFlagged") {
        store.setFlagged(match.value("ACCOUNT"), match.id, match.flag);
    } else if (s == "move") {
        store.move(match.value("ACCOUNT"), match.id, match.value("MAILBOX"));
    } else if (s == "moveToExisting") {
        print(store.moveToExisting(match.value("ACCOUNT"), match.id, match.lists.at("CANDIDATES")));
    } else if (s == "moveBackToInbox") {
        std::optional<std::string> header;
        if (match.has("HEADER")) header = match.value("HEADER");
        print(store.moveBackToInbox(match.value("ACCOUNT"), match.value("FROMBOX"), header, match.id));
    } else if (s == "compose") {
        bool send = match.value("ACTION") == "send";
        store.compose(match.value("FROM"), match.value("TO"), match.value("SUBJECT"), match.value("BODY"), send);
        if (send) print("true");
    }
    return 0;
}

}  // namespace main_cpp
}  // namespace

int main(int argc, char** argv) {
    std::string script;
    bool any = false;
    for (int i = 1; i < argc; i += 2) {
        if (std::string(argv[i]) != "-e" || i + 1 >= argc) {
            std::fputs("usage: osascript [-l language] [-e script] [-i] [-s {ehso}] [programfile] [argument ...]\n",
                       stderr);
            return 1;
        }
        if (any) script += "\n";
        script += argv[i + 1];
        any = true;
    }
    if (!any) {
        std::fputs("osascript-standin: reading a script from standard input is not supported\n", stderr);
        return 1;
    }
    std::optional<Match> match;
    try {
        match = matchScript(script);
    } catch (const std::logic_error& e) {
        std::fputs(("osascript-standin: " + std::string(e.what()) + "\n").c_str(), stderr);
        return 1;
    }
    if (!match) return main_cpp::fail("syntax error", "Expected end of line but found unknown token.", -2741);
    try {
        return main_cpp::runScript(*match, script);
    } catch (const ScriptError& e) {
        return main_cpp::fail("execution error", e.what(), e.code);
    } catch (const std::exception&) {
        // Every failure the stand-in knows of is worded where it happens; a
        // library's text for anything else would mean nothing to the person.
        return main_cpp::fail("execution error", match->application + " got an error: AppleEvent handler failed.",
                              generalErrorNumber);
    }
}
