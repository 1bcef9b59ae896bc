// The app's platform layer on Linux: its preferences file, log lines, look
// settings, the renderer its windows draw with, the desktop workspace and the
// launcher.

#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>
#include <nlohmann/json.hpp>

#include <functional>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "AppFakes.hpp"
#include "AtomicFile.hpp"
#include "Kit/ViewKit.hpp"
#include "System/Accessibility.hpp"
#include "System/AppLog.hpp"
#include "System/AppWorkspace.hpp"
#include "System/Launcher.hpp"
#include "System/UserDefaults.hpp"
#include "TestSupport.hpp"

using namespace corvane;
using namespace corvane::app;
namespace fs = std::filesystem;

namespace {
namespace AppPlatformTest_cpp {

// The test goes through one path three times: no file yet, a file edited from outside, and a file
// that does not parse. Each stage reads through a newly built FileUserDefaults, so what it sees
// has come from the disk and not from the memory of the object that wrote it.
TEST(AppPlatform, PreferencesKeepTheirKeysAndTypesInAPrivateFile) {
    corvane::testing::TempDir dir;
    const fs::path file = dir.path() / "Library" / "Preferences" / "io.ondrelworks.corvane.json";
    {
        FileUserDefaults defaults(file);
        // boolValue gives an optional, and EXPECT_FALSE on it asks whether it is empty. A stored
        // false would fail here, so this means no value at all.
        EXPECT_FALSE(defaults.boolValue(defaultsKeys::welcomeDismissed));
        EXPECT_FALSE(fs::exists(file)) << "reading alone writes nothing";
        // Nothing in the test makes Library/Preferences, so this first write has to make the
        // folders as well as the file.
        defaults.setBool(defaultsKeys::welcomeDismissed, true);
        defaults.setString("Corvane.colorScheme", "dark");
    }
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    // The mask drops the file type bits that st_mode also carries and leaves the permissions: read
    // and write for the owner, nothing for group or others.
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // Another version wrote a key we do not know, and a value of another type.
    auto stored = nlohmann::json::parse(files::readAll(file));
    // This must be the same key as defaultsKeys::talkModeOn, which the checks below read. Spelled
    // differently, it would be just another unknown key and the type check would pass without
    // testing anything.
    stored["Corvane.talkModeOn"] = "yes";
    stored["Later.version.key"] = {1, 2};
    files::writeAtomically(file, stored.dump());

    FileUserDefaults reread(file);
    EXPECT_EQ(reread.boolValue(defaultsKeys::welcomeDismissed), true);
    EXPECT_EQ(reread.stringValue("Corvane.colorScheme"), "dark");
    EXPECT_FALSE(reread.boolValue(defaultsKeys::talkModeOn)) << "a string is not a Boolean";
    EXPECT_FALSE(reread.boolForKey(defaultsKeys::talkModeOn));
    // Setting one key rewrites the file, so this one call shows two things: the text "yes" gives
    // way to a Boolean, and a key the app has no use for is carried over from what was read.
    reread.setBool(defaultsKeys::talkModeOn, true);
    auto after = nlohmann::json::parse(files::readAll(file));
    EXPECT_EQ(after["Later.version.key"], nlohmann::json({1, 2})) << "unknown keys survive a write";
    EXPECT_EQ(after[defaultsKeys::talkModeOn], true);

    // An unreadable file reads as empty, and the next write starts a new one.
    files::writeAtomically(file, "{not json");
    // The optional lets the object be built inside the capture, which takes in whatever the
    // constructor prints, and still be used after the capture has ended.
    std::optional<FileUserDefaults> broken;
    corvane::testing::captureStderr([&] { broken.emplace(file); });
    EXPECT_FALSE(broken->boolValue(defaultsKeys::welcomeDismissed));
    broken->setBool(defaultsKeys::welcomeSeenComplete, true);
    EXPECT_EQ(FileUserDefaults(file).boolValue(defaultsKeys::welcomeSeenComplete), true);
}

}  // namespace AppPlatformTest_cpp
}  // namespace

namespace {
namespace AppPlatformTest_cpp {

// The one name in dir that begins with prefix; empty when there is not
// exactly one.
fs::path onlyEntryStartingWith(const fs::path& dir, const std::string& prefix) {
    // Used to find the copy that was set aside, whose full name the tests cannot know beforehand
    // because it ends in a time.
    fs::path found;
    int count = 0;
    for (const auto& entry : fs::directory_iterator(dir)) {
        // With a start position of 0, rfind can match only at the very beginning, so this is a
        // prefix test that does not search the rest of the name.
        if (entry.path().filename().string().rfind(prefix, 0) == 0) {
            found = entry.path();
            ++count;
        }
    }
    // Two matches give an empty path just as none does, so a caller that checks for empty also
    // catches a thing set aside twice.
    return count == 1 ? found : fs::path();
}

// What lies where the preferences are kept, read as the app reads it at
// start: the keys from a regular file; for anything else no key, the thing
// moved aside as it is with one line on standard error (so the person's keys
// are kept, never overwritten), and the next change written to a new private
// file. A pipe never holds the app, a device is never read, and no depth of
// nesting reaches the parser.
TEST(AppPlatform, WhatLiesWhereThePreferencesAreKeptIsReadOrSetAsideAndNeverWaitedOn) {
    const std::string name = "io.ondrelworks.corvane.json";
    {
        SCOPED_TRACE("a regular file");
        corvane::testing::TempDir dir;
        corvane::testing::writeFile(dir / name, R"({"Corvane.talkModeOn": true, "Later.key": [1]})");
        std::optional<FileUserDefaults> defaults;
        // Captured even though nothing should go wrong: a readable file must not bring out the
        // line about moving it aside.
        EXPECT_EQ(corvane::testing::captureStderr([&] { defaults.emplace(dir / name); }), "");
        EXPECT_EQ(defaults->boolValue(defaultsKeys::talkModeOn), true);
    }
    for (const auto& c : corvane::testing::unreadableFiles()) {
        SCOPED_TRACE(c.name);
        corvane::testing::TempDir dir;
        const fs::path file = dir / name;
        c.lay(file);
        // symlink_status does not follow a link, so a link is recorded as a link and not as what
        // it points to. It has to be taken before the constructor runs, which moves the thing
        // away.
        const auto kind = fs::symlink_status(file).type();
        std::unique_ptr<FileUserDefaults> defaults;
        const std::string err = corvane::testing::captureStderr([&] {
            // The constructor runs on another thread so that a read that blocks, as opening a pipe
            // with no writer can, shows up as a failed wait and does not hang the whole test run.
            auto reading = std::async(std::launch::async, [&] { return std::make_unique<FileUserDefaults>(file); });
            // The pipe has to be released before get(), which waits for the reader however long it
            // takes.
            if (!corvane::testing::ready("the preferences to be read", reading)) corvane::testing::releasePipe(file);
            defaults = reading.get();
        });
        EXPECT_FALSE(defaults->boolValue(defaultsKeys::talkModeOn));
        const fs::path aside = onlyEntryStartingWith(dir.path(), name + ".corrupt-");
        ASSERT_FALSE(aside.empty()) << "moved aside: " << err;
        // The whole output is compared, so a second line or a different wording fails too.
        EXPECT_EQ(err, "corvane: " + name + " could not be read and was moved to " + aside.filename().string() + ".\n");
        EXPECT_EQ(fs::symlink_status(aside).type(), kind) << "moved as it was";

        defaults->setBool(defaultsKeys::talkModeOn, true);
        EXPECT_EQ(FileUserDefaults(file).boolValue(defaultsKeys::talkModeOn), true);
        // The type is read without following links. Had the write gone through a link left in this
        // place, the type would still be a link here.
        EXPECT_EQ(fs::symlink_status(file).type(), fs::file_type::regular);
        EXPECT_EQ(corvane::testing::fileMode(file), 0600u);
        EXPECT_EQ(fs::symlink_status(aside).type(), kind) << "the person's copy is left alone";
    }
}

// Preferences that cannot be set aside (copies set aside in the same second
// are in the way) stay as they are: this run's changes are kept in memory,
// and the file is never overwritten.
TEST(AppPlatform, UnreadablePreferencesThatCannotBeSetAsideAreLeftAlone) {
    corvane::testing::TempDir dir;
    const fs::path file = dir / "io.ondrelworks.corvane.json";
    // The text stops after a comma inside the object, so it cannot be parsed, though it is an
    // ordinary file that can be read to its end.
    corvane::testing::writeFile(file, "{\"a\": true, ");
    const auto now =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    // This takes every name from one second before now to sixty seconds after, 62 in all.
    // Whichever second the constructor puts in the name is then already in use, as long as it runs
    // within that minute.
    for (auto second = now - 1; second <= now + 60; ++second)
        corvane::testing::writeFile(dir / ("io.ondrelworks.corvane.json.corrupt-" + std::to_string(second)), "");
    std::optional<FileUserDefaults> defaults;
    const std::string err = corvane::testing::captureStderr([&] {
        defaults.emplace(file);
        // The change is made inside the capture as well, so anything the write prints lands in err
        // and is shown if the check on the message fails.
        defaults->setBool(defaultsKeys::talkModeOn, true);
    });
    EXPECT_EQ(defaults->boolValue(defaultsKeys::talkModeOn), true) << "kept for this run";
    // Compared byte for byte after setBool, since a write that went ahead would have replaced this
    // text with valid JSON.
    EXPECT_EQ(corvane::testing::readFile(file), "{\"a\": true, ");
    EXPECT_NE(err.find("corvane: io.ondrelworks.corvane.json could not be read and was moved to nowhere; it is "
                       "still in place.\n"),
              std::string::npos)
        << err;
}

// A link to preferences kept elsewhere stays a link when they are written;
// the Preferences folder the app makes is private whatever the umask.
TEST(AppPlatform, PreferencesKeepTheirLinkAndTheirFolderIsPrivate) {
    corvane::testing::TempDir home;
    const fs::path folder = home / "Library" / "Preferences";
    {
        // A umask of 0 takes no permission away, so a folder made with the usual mode would come
        // out as 0777. The 0700 expected below can then only come from the app's own code. The
        // umask belongs to the whole process, so it is put back right after.
        const mode_t old = ::umask(0);
        FileUserDefaults(folder / "io.ondrelworks.corvane.json").setBool(defaultsKeys::talkModeOn, true);
        ::umask(old);
    }
    EXPECT_EQ(corvane::testing::fileMode(folder), 0700u);

    const fs::path kept = home / "dotfiles" / "corvane.json";
    fs::create_directories(kept.parent_path());
    corvane::testing::writeFile(kept, R"({"Corvane.colorScheme": "dark"})");
    const fs::path link = folder / "io.ondrelworks.corvane.json";
    // The block above left a regular file at this path, and create_symlink fails when the name is
    // already taken.
    fs::remove(link);
    // A relative target is resolved from the folder that holds the link: from Library/Preferences,
    // two steps up is home, which leads to home/dotfiles/corvane.json, the path in kept.
    fs::create_symlink("../../dotfiles/corvane.json", link);
    FileUserDefaults(link).setBool(defaultsKeys::talkModeOn, false);
    EXPECT_TRUE(fs::is_symlink(link));
    // Read through the target's own path, so the value must have reached the linked file. A write
    // that replaced the link would leave the old content here.
    EXPECT_EQ(FileUserDefaults(kept).boolValue(defaultsKeys::talkModeOn), false);
    EXPECT_EQ(FileUserDefaults(kept).stringValue("Corvane.colorScheme"), "dark");
    EXPECT_EQ(corvane::testing::fileMode(kept), 0600u);
}

// A value of each type that a run stored, changed or removed by the next run,
// which read it from the file: what the run after that reads.
TEST(AppPlatform, AStoredPreferenceOfEachTypeCanBeChangedAndRemoved) {
    const std::string flag = defaultsKeys::talkModeOn;
    const std::string scheme = "Corvane.colorScheme";
    struct Case {
        const char* name;
        std::function<void(UserDefaults&)> change;
        // Empty means the key is gone, which is a different result from a stored false: the first
        // case expects false, the second expects nothing.
        std::optional<bool> flagAfter;
        std::optional<std::string> schemeAfter;
    };
    // Each case touches one key and gives the expected value of both, so a change that lost or
    // altered the other key fails as well. Turning the flag off, for example, must leave the
    // scheme "dark".
    const Case cases[] = {
        {"a Boolean turned off", [&](UserDefaults& d) { d.setBool(flag, false); }, false, "dark"},
        {"a Boolean removed", [&](UserDefaults& d) { d.remove(flag); }, std::nullopt, "dark"},
        {"a text changed", [&](UserDefaults& d) { d.setString(scheme, "light"); }, true, "light"},
        {"a text removed", [&](UserDefaults& d) { d.remove(scheme); }, true, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        corvane::testing::TempDir dir;
        const fs::path file = dir.path() / "io.ondrelworks.corvane.json";
        {
            // The braces end each object's life before the next one is built, as separate runs of
            // the app would, so a value can pass from one to the next only through the file.
            FileUserDefaults first(file);
            first.setBool(flag, true);
            first.setString(scheme, "dark");
        }
        {
            FileUserDefaults next(file);
            c.change(next);
        }
        FileUserDefaults after(file);
        EXPECT_EQ(after.boolValue(flag), c.flagAfter);
        EXPECT_EQ(after.stringValue(scheme), c.schemeAfter);
    }
}

TEST(AppPlatform, OneLogLinePerEvent) {
    EXPECT_EQ(AppLog::line(AppLog::Level::notice, "launched"), "corvane: io.ondrelworks.corvane/app: launched");
    // Each control character becomes one space: the newline before "forged" gives one, the
    // carriage return and the escape character give the two before "[2J". An event's text can
    // therefore neither start a second line nor send a terminal command. The error level adds
    // "error: ", while a notice adds nothing.
    EXPECT_EQ(AppLog::line(AppLog::Level::error, "connect Codex failed: exit 2\nforged line\r\x1b[2J"),
              "corvane: io.ondrelworks.corvane/app: error: connect Codex failed: exit 2 forged line  [2J");
}

TEST(AppPlatform, LookSettingsComeFromTheEnvironmentThenThePreferencesThenTheDesktop) {
    test::MemoryUserDefaults defaults;
    using Values = AccessibilitySettings::Values;
    struct Case {
        const char* name;
        std::map<std::string, std::string> environment;
        std::map<std::string, bool> bools;
        std::map<std::string, std::string> strings;
        bool desktopDark;
        // The order is reduced motion, reduced transparency, dark scheme.
        Values expected;
    };
    // clang-format off
    const Case cases[] = {
        {"nothing set, light desktop", {}, {}, {}, false, {false, false, false}},
        {"nothing set, dark desktop", {}, {}, {}, true, {false, false, true}},
        {"preferences", {}, {{"Corvane.reduceMotion", true}, {"Corvane.reduceTransparency", true}},
         {{"Corvane.colorScheme", "dark"}}, false, {true, true, true}},
        {"environment over preferences",
         {{"CORVANE_REDUCE_MOTION", "0"}, {"CORVANE_COLOR_SCHEME", "light"}},
         {{"Corvane.reduceMotion", true}}, {{"Corvane.colorScheme", "dark"}}, true, {false, false, false}},
        {"unknown values fall through",
         {{"CORVANE_REDUCE_MOTION", "yes"}, {"CORVANE_COLOR_SCHEME", "blue"}},
         {{"Corvane.reduceMotion", true}}, {{"Corvane.colorScheme", "sepia"}}, true, {true, false, true}},
    };
    // clang-format on
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Both maps are replaced whole, because the one defaults object serves all the cases and
        // keys of the case before would otherwise remain.
        defaults.bools = c.bools;
        defaults.strings = c.strings;
        // Each setting is resolved by itself, and a value that is not understood counts as not
        // set. In the last case "yes" is passed over for the stored true, while "blue" and then
        // "sepia" are passed over for the dark desktop, which gives true, false, true.
        EXPECT_EQ(AccessibilitySettings::resolve(c.environment, defaults, c.desktopDark), c.expected);
    }
    AccessibilitySettings settings;
    test::SignalCounter changed(&settings, &AccessibilitySettings::changed);
    settings.setValues({true, false, false});
    // The same values again must not signal, so the count stays at 1 after two calls.
    settings.setValues({true, false, false});
    EXPECT_EQ(changed.count, 1);
}

TEST(AppPlatform, TheWindowsDrawInSoftwareUnlessThePersonNamesARenderer) {
    using Api = std::optional<QSGRendererInterface::GraphicsApi>;
    // Typed as the optional, so that the table can hold either this value or std::nullopt.
    const Api appChoice = QSGRendererInterface::Software;
    struct Case {
        const char* name;
        std::map<std::string, std::string> environment;
        // Empty means the app makes no choice of its own and leaves the renderer to the variable
        // that was named.
        Api expected;
    };
    // clang-format off
    const Case cases[] = {
        {"nothing named", {}, appChoice},
        {"other Qt settings only", {{"QT_QPA_PLATFORM", "xcb"}, {"QT_SCALE_FACTOR", "2"}}, appChoice},
        {"empty values name nothing", {{"QT_QUICK_BACKEND", ""}, {"QSG_RHI_BACKEND", ""}}, appChoice},
        {"the scene graph named", {{"QT_QUICK_BACKEND", "rhi"}}, std::nullopt},
        {"software named", {{"QT_QUICK_BACKEND", "software"}}, std::nullopt},
        {"the older name", {{"QMLSCENE_DEVICE", "openvg"}}, std::nullopt},
        {"a graphics API named", {{"QSG_RHI_BACKEND", "opengl"}}, std::nullopt},
        {"one named among empty ones", {{"QT_QUICK_BACKEND", ""}, {"QSG_RHI_BACKEND", "vulkan"}}, std::nullopt},
    };
    // clang-format on
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The environment is passed in as a map, so the result does not depend on the variables of
        // the machine running the test.
        EXPECT_EQ(appGraphicsApi(c.environment), c.expected);
    }
}

TEST(AppPlatform, AnApplicationIdentifierIsANameNeverAPath) {
    corvane::testing::TempDir dir;
    fs::create_directories(dir.path() / "share" / "applications");
    corvane::testing::writeFile(dir.path() / "share" / "applications" / "io.example.Dictate.desktop",
                                "[Desktop Entry]\n");
    // This file lies one level above the applications folder, just where "../secret" would lead if
    // the identifier were joined to the path. Without it, that refusal would prove nothing, since
    // there would be no file to find.
    corvane::testing::writeFile(dir.path() / "share" / "secret.desktop", "[Desktop Entry]\n");
    ::setenv("XDG_DATA_HOME", (dir.path() / "share").c_str(), 1);
    ::setenv("XDG_DATA_DIRS", "/nonexistent", 1);
    // Built after both variables are set, with the system's own data folders replaced by a path
    // that does not exist, so that installed applications cannot affect the result.
    DesktopWorkspace workspace;
    EXPECT_EQ(workspace.applicationForIdentifier("io.example.Dictate"),
              (dir.path() / "share" / "applications" / "io.example.Dictate.desktop").string());
    // The last name is well formed and fails only because it has no desktop file. The others must
    // be refused for their form: a path, an empty name, a leading dot.
    for (const char* bad : {"../secret", "", ".hidden", "a/b", "io.example.Missing"}) {
        EXPECT_FALSE(workspace.applicationForIdentifier(bad)) << bad;
    }
    ::unsetenv("XDG_DATA_HOME");
    ::unsetenv("XDG_DATA_DIRS");
}

TEST(AppPlatform, ALauncherThatCannotStartSaysWhy) {
    DetachedLauncher launcher;
    // The result is empty when the program started and holds the reason when it did not, so a true
    // value here means failure.
    auto failure = launcher.startDetached("/nonexistent/corvane-app", {});
    ASSERT_TRUE(failure);
    EXPECT_FALSE(failure->empty());

    corvane::testing::TempDir dir;
    const fs::path marker = dir.path() / "started";
    // After -c and its script, sh takes the next argument as $0. The path thus reaches the script
    // as an argument and needs no quoting inside the script's text.
    EXPECT_FALSE(launcher.startDetached("/bin/sh", {"-c", "echo started > \"$0\"", marker.string()}));
    // The program runs on its own and startDetached does not wait for its end, so the file may
    // appear only some time after the call returns.
    corvane::testing::eventually("the started program's marker file", [&] { return fs::exists(marker); });
}

}  // namespace AppPlatformTest_cpp
}  // namespace
