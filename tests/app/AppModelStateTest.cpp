// The app model's data: what a new model holds, the values derived from its
// fields, and the rule that observers hear only of real changes.

#include <gtest/gtest.h>

#include "AppFakes.hpp"
#include "AtomicFile.hpp"
#include "State/AppSnapshot.hpp"
#include "System/UserDefaults.hpp"
#include "TestSupport.hpp"

using namespace corvane;
using namespace corvane::app;
using namespace corvane::app::test;
using Check = AppModel::Check;

namespace {
namespace AppModelStateTest_cpp {

// Checks what an AppModel holds and announces, with scripted services and preferences behind it.
// The tests set up the fakes first and build the model afterwards, because the constructor already
// reads the settings. Later changes to the fakes reach the model through a refresh or another
// call, followed by a scheduler run. The table tests build a harness for each row so that no
// handler or preference carries over, and signal counters show whether an assignment was
// announced.
class AppModelState : public ::testing::Test {
protected:
    AppHarness h;
};

TEST_F(AppModelState, ANewModelHasRunNoCheckAndReadTheSettingsOnce) {
    // Has to be set before makeModel(), which reads the settings while it builds the model.
    h.services->stored.triageEnabled = true;
    auto model = h.makeModel();
    EXPECT_EQ(model->fullDiskAccess(), Check::unknown());
    EXPECT_EQ(model->mailAutomation(), Check::unknown());
    EXPECT_EQ(model->localAI(), Check::unknown());
    EXPECT_EQ(model->testState(), AppModel::TestState::notRun());
    EXPECT_EQ(AppSnapshot::of(*model).permissionsGranted(), 0);
    EXPECT_EQ(AppSnapshot::of(*model).menuLabel(), "");
    EXPECT_FALSE(model->busy());
    EXPECT_FALSE(model->lastMessage());
    EXPECT_FALSE(model->digest());
    EXPECT_TRUE(model->connected().empty());
    // The one field that differs from a default record, which shows that the stored settings were
    // taken over.
    EXPECT_EQ(model->config().triageEnabled, true);
    // Nothing is checked or started until a view appears.
    EXPECT_EQ(h.services->calls, std::vector<std::string>{"loadConfig"});
    EXPECT_EQ(h.scheduler->pendingTimers(), 0u);
    EXPECT_EQ(h.scheduler->pendingBackgroundSteps(), 0u);
}

TEST_F(AppModelState, DerivedValues) {
    struct Case {
        const char* name;
        std::optional<size_t> waiting;  // digest with this many waiting on the person
        Check fullDiskAccess, mailAutomation;
        std::string menuLabel;
        int permissionsGranted;
    };
    // permissionsGranted counts the checks that are ok, so unknown and blocked both add nothing:
    // ok with blocked gives 1, ok with ok gives 2.
    const Case cases[] = {
        {"no digest", std::nullopt, Check::unknown(), Check::unknown(), "", 0},
        {"empty digest", 0, Check::ok(), Check::unknown(), "", 1},
        {"twelve waiting", 12, Check::ok(), Check::ok(), "12", 2},
        {"disk ok, automation blocked", 3, Check::ok(), Check::blocked("no"), "3", 1},
        {"automation only", 1, Check::blocked("no"), Check::ok(), "1", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AppHarness local;
        // The count is copied into the handler, which runs later, when the scheduler does.
        if (c.waiting) local.services->digestFn = [n = *c.waiting] { return digestWaiting(n); };
        if (!c.fullDiskAccess.isOK()) local.services->checkMailIndexFn = [] { throw MailIndexError::noStore(); };
        // Only isOK() is asked, so a row with unknown is played like a blocked one: the service
        // refuses, and the permission does not count.
        if (!c.mailAutomation.isOK()) {
            local.services->listAccountsFn = []() -> std::vector<MailAccount> {
                throw MailScriptingError::notAuthorized();
            };
        }
        auto model = local.makeModel();
        auto refreshed = model->refresh();
        local.scheduler->runUntilIdle();
        // The values below mean something only after the refresh has run to its end.
        ASSERT_TRUE(refreshed.isReady());
        // A digest loads only when both permissions are granted.
        if (c.fullDiskAccess.isOK() && c.mailAutomation.isOK()) {
            EXPECT_EQ(AppSnapshot::of(*model).menuLabel(), c.menuLabel);
        } else {
            EXPECT_FALSE(model->digest());
        }
        EXPECT_EQ(AppSnapshot::of(*model).permissionsGranted(), c.permissionsGranted);
    }
}

// Either preference being true is enough to end the welcome. A stored false counts the same as a
// key that was never written, which is why the table has both.
TEST_F(AppModelState, NeedsWelcomeUntilTheChecklistWasCompleteOrTheWelcomeDismissed) {
    struct Case {
        std::optional<bool> seenComplete, dismissed;
        bool needsWelcome;
    };
    // clang-format off
    const Case cases[] = {
        {std::nullopt, std::nullopt, true}, {true, std::nullopt, false}, {std::nullopt, true, false},
        {false, false, true},               {false, true, false},        {true, true, false},
    };
    // clang-format on
    for (const auto& c : cases) {
        AppHarness local;
        // An empty optional leaves the key out altogether, so the rows with nullopt test a missing
        // key and not a false one.
        if (c.seenComplete) local.defaults->bools[defaultsKeys::welcomeSeenComplete] = *c.seenComplete;
        if (c.dismissed) local.defaults->bools[defaultsKeys::welcomeDismissed] = *c.dismissed;
        auto model = local.makeModel();
        EXPECT_EQ(model->needsWelcome(), c.needsWelcome)
            << "seen " << c.seenComplete.value_or(false) << " dismissed " << c.dismissed.value_or(false);
    }
    // Read afresh each time it is asked.
    auto model = h.makeModel();
    EXPECT_TRUE(model->needsWelcome());
    // Written straight to the store, with no word to the model. A value cached at construction
    // would still ask for the welcome on the next line.
    h.defaults->bools[defaultsKeys::welcomeDismissed] = true;
    EXPECT_FALSE(model->needsWelcome());
}

TEST_F(AppModelState, ObserversHearOnlyOfRealChanges) {
    auto model = h.makeModel();
    // The counters are attached after construction, so only changes from here on are counted.
    SignalCounter message(model.get(), &AppModel::lastMessageChanged);
    SignalCounter disk(model.get(), &AppModel::fullDiskAccessChanged);
    SignalCounter config(model.get(), &AppModel::configChanged);
    SignalCounter connected(model.get(), &AppModel::connectedChanged);

    // The same text twice: one notification.
    h.services->revealFn = [](const std::string&, int64_t) { throw MailScriptingError::failed("no such mailbox"); };
    model->openMessage("ACC1", 7);
    h.scheduler->runUntilIdle();
    model->openMessage("ACC1", 7);
    h.scheduler->runUntilIdle();
    EXPECT_EQ(message.count, 1);
    EXPECT_EQ(*model->lastMessage(), "Couldn't open that message in Mail: The Mail stand-in refused: no such mailbox");

    // An equal settings record read again: nothing.
    auto refreshed = model->refresh();
    h.scheduler->runUntilIdle();
    EXPECT_EQ(config.count, 0);
    EXPECT_EQ(disk.count, 1);  // unknown -> ok

    // A blocked check replaced by a blocked one with another sentence: notified.
    int attempt = 0;
    // The first call says "disk I/O error" and every later one "database is locked". The count
    // therefore goes from 1 to 2 and then to 3, and the third refresh repeats the second sentence
    // and adds nothing.
    h.services->checkMailIndexFn = [&attempt] {
        throw MailIndexError::sqlite(attempt++ == 0 ? "disk I/O error" : "database is locked");
    };
    auto first = model->refresh();
    h.scheduler->runUntilIdle();
    auto second = model->refresh();
    h.scheduler->runUntilIdle();
    EXPECT_EQ(disk.count, 3);
    auto third = model->refresh();
    h.scheduler->runUntilIdle();
    EXPECT_EQ(disk.count, 3) << "the same blocked sentence again is no change";

    // A connection notifies even when the assistant was connected already.
    h.services->connectedAssistants = {Connectors::Assistant::gemini};
    // Lets the model learn that the assistant is connected, so that the connect() below leaves the
    // set as it was.
    auto again = model->refresh();
    h.scheduler->runUntilIdle();
    // Taken after that refresh, whose own notification must not be counted as the connection's.
    int before = connected.count;
    auto connect = model->connect(Connectors::Assistant::gemini);
    h.scheduler->runUntilIdle();
    EXPECT_EQ(connected.count, before + 1);
    EXPECT_EQ(model->connected(), std::set<Connectors::Assistant>{Connectors::Assistant::gemini});
}

// Damaged settings or preferences are set aside at start with a line on
// standard error, which nobody sees: the panel's message line names the
// copies once, and again only when a later read sets one aside.
TEST_F(AppModelState, SettingsAndPreferencesSetAsideAreNamedOnceInTheMessageLine) {
    corvane::testing::TempDir dir;
    const auto settings = dir / "config.json";
    const auto preferences = dir / "io.ondrelworks.corvane.json";
    // Cut off in the middle of a value, so it does not parse. The preferences below are valid JSON
    // but an array, and are set aside as well.
    corvane::testing::writeFile(settings, R"({"triageEnabled": tr)");
    corvane::testing::writeFile(preferences, "[]");
    // The list belongs to the whole process, and taking it empties it. Names left over from
    // elsewhere would otherwise turn up in this model's message line.
    files::takeSetAside();  // what other tests of this process set aside
    h.services->settingsFile = settings;
    AppModel::Environment env = h.environment();
    // The real function, so the names travel from the file layer to the message line as they do in
    // the app.
    env.setAside = files::takeSetAside;
    std::unique_ptr<AppModel> model;
    // Both files are read in here, and each one set aside writes its line to standard error;
    // capturing keeps that out of the test output.
    corvane::testing::captureStderr([&] {
        // The preferences are opened before the model reads the settings, which is why they are
        // named first in the message.
        env.defaults = std::make_shared<FileUserDefaults>(preferences);
        model = std::make_unique<AppModel>(env);
    });
    // Finds the copy by its prefix, such as "config.json.corrupt-", next to the original, and
    // gives an empty path when there is none. It returns the first match, so it is exact only
    // while each file has a single copy.
    const auto copyOf = [](const std::filesystem::path& file) {
        for (const auto& entry : std::filesystem::directory_iterator(file.parent_path()))
            if (entry.path().filename().string().rfind(file.filename().string() + ".corrupt-", 0) == 0)
                return entry.path();
        return std::filesystem::path();
    };
    ASSERT_FALSE(copyOf(preferences).empty());
    ASSERT_FALSE(copyOf(settings).empty());
    EXPECT_EQ(model->lastMessage(),
              "io.ondrelworks.corvane.json could not be read and was moved to " + copyOf(preferences).string() +
                  ". The defaults are used in its place. config.json could not be read and was moved to " +
                  copyOf(settings).string() + ". The defaults are used in its place.");

    // Puts another line in place, so that naming the copies a second time would be noticed.
    model->reportMessage("Done.");
    auto quiet = model->refresh();
    h.scheduler->runUntilIdle();
    EXPECT_EQ(model->lastMessage(), "Done.") << "said once";

    // The first copy has to go before the file is damaged again, or copyOf() could return the old
    // name.
    std::filesystem::remove(copyOf(settings));
    // Valid JSON once more, but a bare number and not a settings record.
    corvane::testing::writeFile(settings, "5");
    corvane::testing::captureStderr([&] {
        auto again = model->refresh();
        h.scheduler->runUntilIdle();
    });
    // Only the settings are named: the preferences were reported at the start and have not been
    // set aside again.
    EXPECT_EQ(model->lastMessage(), "config.json could not be read and was moved to " + copyOf(settings).string() +
                                        ". The defaults are used in its place.");
}

}  // namespace AppModelStateTest_cpp
}  // namespace
