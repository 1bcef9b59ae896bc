// The app ends cleanly at any moment: the built corvane-app, under the
// sanitizers, is ended by Quit, SIGTERM or SIGINT at each moment of a table,
// and each moment is brought about on purpose rather than left to the
// machine's speed: a signal waiting before the app has drawn anything, a Mail
// that never answers the checks' script, a local model server that holds its
// answer while a check, the digest or a Triage scan waits on it. Each time the
// app ends with status 0, the sanitizers report nothing (no coroutine frame
// of work cut short is left behind), and no process of the app is left.
//
// The local model server is reached at its own fixed address; the app and
// the stand-in that answers there run in a network of the test's own, where
// no other program can hold that address.

#include <signal.h>
#include <sys/prctl.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "DrivenApp.hpp"
#include "DrivenAppChecks.hpp"
#include "Generator.hpp"
#include "OllamaStandIn.hpp"
#include "TestSupport.hpp"

using namespace corvane;
using namespace std::chrono_literals;
namespace fs = std::filesystem;
using corvane::driving::DrivenApp;
using corvane::testing::OllamaStandIn;

namespace {
namespace AppEndingTest_cpp {

enum class Way { quit, terminate, interrupt };

const char* wayName(Way way) {
    switch (way) {
        case Way::quit:
            return "Quit";
        case Way::terminate:
            return "SIGTERM";
        case Way::interrupt:
            return "SIGINT";
    }
    return "";
}

// What one moment works with: the home the app runs in, and the stand-in at
// the local model server's address (none where the test could not make a
// network of its own).
struct Scene {
    fs::path home;
    OllamaStandIn* localModel = nullptr;

    fs::path mailData() const { return home / "Library/Mail/V10/MailData"; }
};

struct Moment {
    const char* name = "";
    // A sample mail store under the home, which Mail (the stand-in) knows.
    bool store = false;
    // Needs the local model server's stand-in.
    bool localModel = false;
    // Before the app starts.
    std::function<void(Scene&)> prepare;
    // Waits until the moment is on; a failed expectation says it never came.
    std::function<void(Scene&, DrivenApp&)> reach;
    Way way = Way::quit;
    // The signal is sent as the app starts, blocked until the app lets it in.
    bool signalAtStart = false;
};

void PrintTo(const Moment& moment, std::ostream* out) { *out << moment.name; }

// A local model with tools, the kind the checks and the ranking look for.
void offerAModel(OllamaStandIn& server) {
    server.setModels({{"qwen3:8b", 5'200'000'000, "8.2B", {{"completion", "tools"}}}});
}

// A reply that does not come while the app lives.
OllamaStandIn::Reply held() { return OllamaStandIn::Reply::json({}).after(std::chrono::hours(1)); }

void waitForRequest(const Scene& scene, const std::string& path, size_t count = 1) {
    EXPECT_TRUE(scene.localModel->waitForRequests(path, count, 120s)) << "no request for " << path << " came";
}

std::vector<Moment> moments() {
    std::vector<Moment> out;
    {
        Moment m;
        m.name = "BeforeTheFirstFrame";
        m.way = Way::terminate;
        m.signalAtStart = true;
        out.push_back(m);
    }
    {
        // The welcome window and the panel start their checks as the app
        // says it launched; what killed writes left of the settings and the
        // preferences is gone by then.
        Moment m;
        m.name = "AsItLaunches";
        m.way = Way::interrupt;
        m.prepare = [](Scene& scene) {
            fs::create_directories(scene.home / "Library/Application Support/Corvane");
            fs::create_directories(scene.home / "Library/Preferences");
            corvane::testing::writeFile(
                scene.home / "Library/Application Support/Corvane/.config.json.tmp-0123456789abcdef",
                R"({"triageKey": "sk-secret"})");
            corvane::testing::writeFile(
                scene.home / "Library/Preferences/.io.ondrelworks.corvane.json.tmp-0123456789abcdef", "{}");
        };
        m.reach = [](Scene& scene, DrivenApp& app) {
            EXPECT_TRUE(corvane::testing::eventually(
                "the app's launch line", [&] { return app.lastWords().find("launched") != std::string::npos; }, 120s));
            EXPECT_FALSE(
                fs::exists(scene.home / "Library/Application Support/Corvane/.config.json.tmp-0123456789abcdef"))
                << "a stale copy of the settings";
            EXPECT_FALSE(
                fs::exists(scene.home / "Library/Preferences/.io.ondrelworks.corvane.json.tmp-0123456789abcdef"))
                << "a stale copy of the preferences";
        };
        out.push_back(m);
    }
    {
        // The welcome's and the panel's checks list Mail's accounts; Mail
        // never answers.
        Moment m;
        m.name = "WhileTheChecksWaitOnAMailThatHangs";
        m.store = true;
        m.way = Way::quit;
        m.prepare = [](Scene& scene) {
            corvane::testing::writeFile(scene.mailData() / "Mail.standin.json", R"({"hangs": true})");
        };
        m.reach = [](Scene& scene, DrivenApp&) {
            EXPECT_TRUE(corvane::testing::eventually(
                "a script waiting on Mail", [&] { return fs::exists(scene.mailData() / "Mail.standin.hanging"); },
                120s));
        };
        out.push_back(m);
    }
    {
        // The local AI check asks for the installed models; the server holds
        // its answer.
        Moment m;
        m.name = "WhileACheckWaitsOnASlowLocalModelServer";
        m.localModel = true;
        m.way = Way::terminate;
        m.prepare = [](Scene& scene) { scene.localModel->on("GET", "/api/tags", held()); };
        m.reach = [](Scene& scene, DrivenApp&) { waitForRequest(scene, "/api/tags"); };
        out.push_back(m);
    }
    {
        // Both permissions granted, the digest ranks what waits on the
        // person with the local model, which holds its answer.
        Moment m;
        m.name = "WhileTheDigestWaitsOnTheLocalModel";
        m.store = true;
        m.localModel = true;
        m.way = Way::interrupt;
        m.prepare = [](Scene& scene) {
            offerAModel(*scene.localModel);
            scene.localModel->on("POST", "/api/chat", held());
        };
        m.reach = [](Scene& scene, DrivenApp&) { waitForRequest(scene, "/api/chat"); };
        out.push_back(m);
    }
    {
        // The digest done (the local model failing at once), the Triage
        // Inbox window's scan ranks the inbox with the local model, which now
        // holds its answer.
        Moment m;
        m.name = "WhileATriageScanWaitsOnTheLocalModel";
        m.store = true;
        m.localModel = true;
        m.way = Way::quit;
        m.prepare = [](Scene& scene) {
            offerAModel(*scene.localModel);
            scene.localModel->on("POST", "/api/chat", OllamaStandIn::Reply::text("busy", 503));
        };
        m.reach = [](Scene& scene, DrivenApp& app) {
            ASSERT_TRUE(corvane::testing::eventually(
                "the digest to be ranked", [&] { return !scene.localModel->requests("/api/chat").empty(); }, 120s));
            ASSERT_TRUE(corvane::testing::eventually(
                "the checks and the digest to end", [&] { return app.ask("busy") == "busy no"; }, 120s));
            const size_t before = scene.localModel->requests("/api/chat").size();
            scene.localModel->on("POST", "/api/chat", held());
            ASSERT_EQ(app.ask("open triage-inbox"), "ok");
            waitForRequest(scene, "/api/chat", before + 1);
        };
        out.push_back(m);
    }
    return out;
}

class AppEnding : public ::testing::TestWithParam<Moment> {
protected:
    // What the app leaves running comes to this process when it ends.
    void SetUp() override { ::prctl(PR_SET_CHILD_SUBREAPER, 1); }
    void TearDown() override { ::prctl(PR_SET_CHILD_SUBREAPER, 0); }
};

TEST_P(AppEnding, EndsCleanly) {
    using namespace AppEndingTest_cpp;
    const Moment& moment = GetParam();
    SCOPED_TRACE(std::string("ended by ") + wayName(moment.way));
    corvane::testing::TempDir home;
    if (moment.store) {
        samplestore::GeneratorOptions options;
        options.home = home.path();
        options.messages = 120;
        options.seed = 5;
        options.now =
            std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
                .count();
        samplestore::generate(options);
    }

    Scene scene{home.path()};
    std::unique_ptr<OllamaStandIn> localModel;
    std::unique_ptr<DrivenApp> app;
    auto start = [&] {
        driving::DrivenAppOptions options;
        if (moment.signalAtStart) options.blockedSignals = {SIGTERM, SIGINT};
        app = std::make_unique<DrivenApp>(corvane::testing::binDir() / "corvane-app", home.path(), options);
    };
    // The app, and the stand-in at the local model server's own address, in
    // a network of their own: the app reaches nothing of anyone else's there.
    const auto refused = corvane::testing::inPrivateNetwork([&] {
        localModel = std::make_unique<OllamaStandIn>(11434);
        scene.localModel = localModel.get();
        if (moment.prepare) moment.prepare(scene);
        start();
    });
    if (refused) {
        if (moment.localModel) GTEST_SKIP() << *refused;
        if (moment.prepare) moment.prepare(scene);
        start();
    }
    app::test::LastWordsOnFailure words(*app);

    if (moment.signalAtStart) {
        ASSERT_EQ(::kill(app->pid(), moment.way == Way::interrupt ? SIGINT : SIGTERM), 0);
    } else {
        if (moment.reach) moment.reach(scene, *app);
        switch (moment.way) {
            case Way::quit:
                ASSERT_EQ(app->ask("quit"), "bye");
                break;
            case Way::terminate:
                ASSERT_EQ(::kill(app->pid(), SIGTERM), 0);
                break;
            case Way::interrupt:
                ASSERT_EQ(::kill(app->pid(), SIGINT), 0);
                break;
        }
    }
    const auto ending = app->end(60s);
    EXPECT_TRUE(ending.clean()) << "the app " << ending.describe();
    app::test::expectNoSanitizerReport(*app);
    EXPECT_TRUE(app::test::appLeftNoProcess()) << "processes of the app left behind";
}

INSTANTIATE_TEST_SUITE_P(AtEachMoment, AppEnding, ::testing::ValuesIn(moments()),
                         [](const ::testing::TestParamInfo<Moment>& info) { return std::string(info.param.name); });

}  // namespace AppEndingTest_cpp
}  // namespace
