// The app end to end: corvane-app started offscreen on a generated store,
// with the Mail stand-in and the real server program beside it, driven
// through its --drive switch. The panel's checks find both permissions, the
// Setup section opens on a click, "Test it" is pressed through the view and
// the row shows what the server program counted; quitting ends the app in
// order and leaves no process of it behind.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "Generator.hpp"
#include "Models/AppModel.hpp"
#include "Models/MCPStdioProbe.hpp"
#include "Platform/ScriptRunner.hpp"
#include "TestSupport.hpp"

extern char** environ;

using namespace corvane;
using namespace corvane::app;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// The processes whose parent is this one, running or waiting to be reaped.
std::set<pid_t> ourChildren() {
    std::set<pid_t> children;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        if (!std::getline(stat, line)) continue;
        const size_t close = line.rfind(')');
        char state = 0;
        int parent = 0;
        if (close != std::string::npos && std::sscanf(line.c_str() + close + 1, " %c %d", &state, &parent) == 2 &&
            parent == ::getpid()) {
            children.insert(std::stoi(name));
        }
    }
    return children;
}

// corvane-app --drive, spoken to over its standard input and output.
class DrivenApp {
public:
    DrivenApp(const fs::path& program, const fs::path& home) {
        int in[2], out[2];
        if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        std::vector<std::string> env;
        for (char** e = environ; *e; ++e) {
            const std::string entry = *e;
            if (entry.rfind("HOME=", 0) == 0 || entry.rfind("QT_QPA_PLATFORM=", 0) == 0) continue;
            env.push_back(entry);
        }
        env.push_back("HOME=" + home.string());
        env.push_back("QT_QPA_PLATFORM=offscreen");
        std::vector<char*> envp;
        for (auto& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
        std::string path = program.string(), drive = "--drive";
        char* argv[] = {path.data(), drive.data(), nullptr};
        const int rc = ::posix_spawn(&pid_, path.c_str(), &actions, nullptr, argv, envp.data());
        posix_spawn_file_actions_destroy(&actions);
        ::close(in[0]);
        ::close(out[1]);
        if (rc != 0) throw std::runtime_error("cannot start " + path);
        toApp_ = in[1];
        fromApp_ = out[0];
    }

    ~DrivenApp() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        ::close(toApp_);
        ::close(fromApp_);
    }

    void send(const std::string& command) {
        const std::string line = command + "\n";
        ASSERT_EQ(::write(toApp_, line.data(), line.size()), ssize_t(line.size()));
    }

    // The next line the app writes, or none when it says nothing in time.
    std::optional<std::string> line(std::chrono::milliseconds limit = 30s) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        for (;;) {
            const auto end = buffer_.find('\n');
            if (end != std::string::npos) {
                std::string out = buffer_.substr(0, end);
                buffer_.erase(0, end + 1);
                return out;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                                    std::chrono::steady_clock::now());
            if (left.count() <= 0) return std::nullopt;
            pollfd fd{fromApp_, POLLIN, 0};
            if (::poll(&fd, 1, int(left.count())) <= 0) continue;
            char chunk[4096];
            const ssize_t n = ::read(fromApp_, chunk, sizeof chunk);
            if (n <= 0) return std::nullopt;
            buffer_.append(chunk, size_t(n));
        }
    }

    std::string ask(const std::string& command) {
        send(command);
        return line().value_or("(no answer)");
    }

    std::vector<std::string> texts(const std::string& window) {
        send("texts " + window);
        std::vector<std::string> out;
        while (auto l = line()) {
            if (*l == "end") break;
            if (l->rfind("text: ", 0) == 0) out.push_back(l->substr(6));
        }
        return out;
    }

    // Asks for the window's texts until one satisfies found.
    std::optional<std::string> waitForText(const std::string& window, const std::function<bool(const std::string&)>& found,
                                           std::chrono::seconds limit) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < deadline) {
            for (const auto& t : texts(window))
                if (found(t)) return t;
            std::this_thread::sleep_for(200ms);
        }
        return std::nullopt;
    }

    // Waits for the app to end; its exit status, or -1.
    int wait(std::chrono::seconds limit) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < deadline) {
            int status = 0;
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            std::this_thread::sleep_for(50ms);
        }
        return -1;
    }

private:
    pid_t pid_ = -1;
    int toApp_ = -1;
    int fromApp_ = -1;
    std::string buffer_;
};

class PanelEndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        const char* h = std::getenv("HOME");
        previousHome_ = h ? h : "";
        ::setenv("HOME", home.path().c_str(), 1);
        platform::setScriptRunnerPath("");
        // Whatever the app leaves running becomes this process's child when
        // the app ends, where the test can see it.
        ::prctl(PR_SET_CHILD_SUBREAPER, 1);
        samplestore::GeneratorOptions options;
        options.home = home.path();
        options.messages = 400;
        options.seed = 7;
        options.now = 1'800'000'000;
        options.fileFraction = 0.05;
        samplestore::generate(options);
    }
    void TearDown() override {
        ::prctl(PR_SET_CHILD_SUBREAPER, 0);
        ::setenv("HOME", previousHome_.c_str(), 1);
    }

    corvane::testing::TempDir home;

private:
    std::string previousHome_;
};

}  // namespace

TEST_F(PanelEndToEnd, TestItShowsWhatTheServerProgramCountsAndQuittingLeavesNothing) {
    // What the server program itself says on this store.
    const int64_t accounts = MCPStdioProbe::runSync(corvane::testing::binDir() / "corvane-mcp");
    ASSERT_GT(accounts, 0);
    const std::string passed = AppModel::testPassedText(accounts);

    DrivenApp app(corvane::testing::binDir() / "corvane-app", home.path());
    // No tray offscreen: the panel is an ordinary window, shown at launch,
    // and its checks find both permissions on the store.
    ASSERT_TRUE(app.waitForText("panel.window", [](const std::string& t) { return t == "2 of 2 permissions"; }, 120s))
        << "the checks never granted both permissions";
    // Granted, the Setup section has closed itself; the click opens it.
    ASSERT_EQ(app.ask("click section.Setup.header"), "ok");
    ASSERT_TRUE(app.waitForText("panel.window", [](const std::string& t) { return t == "Test it"; }, 30s));
    ASSERT_EQ(app.ask("click test.button"), "ok");
    const auto shown = app.waitForText(
        "panel.window", [](const std::string& t) { return t.rfind("Corvane can read your mail (", 0) == 0; }, 60s);
    ASSERT_TRUE(shown) << "the test row never passed";
    EXPECT_EQ(*shown, passed);

    ASSERT_EQ(app.ask("quit"), "bye");
    EXPECT_EQ(app.wait(60s), 0) << "the app ends in order";
    // Anything of the app's still running would have come to this process.
    std::set<pid_t> left = ourChildren();
    for (int i = 0; i < 20 && !left.empty(); ++i) {
        std::this_thread::sleep_for(100ms);
        left = ourChildren();
    }
    EXPECT_TRUE(left.empty()) << left.size() << " processes left behind";
}
