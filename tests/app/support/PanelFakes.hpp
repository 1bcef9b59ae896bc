#pragma once
// Stand-ins for what the panel, the welcome window, the tray icon and the
// move to Applications reach: the app's actions, the tray, the panel's
// window, the alerts, the running applications and a desktop that knows
// Claude Desktop. Each records what it was asked.
//
//   RecordingAppActions actions;
//   AppState state(snapshot);
//   StatusPanelModel panel(state, actions, std::make_shared<NoUpdater>(), scheduler, detailServices());
//   panel.appeared();
//   EXPECT_EQ(actions.calls, (Calls{"onAppear", "scheduleAutoRefresh", "showWelcome"}));

#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "AppFakes.hpp"
#include "Panel/MailPanelSource.hpp"
#include "Panel/MenuBarController.hpp"
#include "Panel/TrayIcon.hpp"
#include "State/AppActions.hpp"
#include "State/AppSnapshot.hpp"
#include "System/Alerts.hpp"
#include "System/AppWorkspace.hpp"
#include "System/RunningApplications.hpp"

namespace corvane::app::test {

using Calls = std::vector<std::string>;

class RecordingAppActions final : public AppActions {
public:
    Calls calls;
    bool preview = false;
    bool welcomeNeeded = false;
    // What the app does when the panel appears (the checks start), if a test says.
    std::function<void()> appearing;

    bool isPreview() const override { return preview; }
    bool needsWelcome() const override { return welcomeNeeded; }
    void onAppear() override {
        calls.push_back("onAppear");
        if (appearing) appearing();
    }
    void scheduleAutoRefresh() override { calls.push_back("scheduleAutoRefresh"); }
    void refresh() override { calls.push_back("refresh"); }
    void allowMailAutomation() override { calls.push_back("allowMailAutomation"); }
    void runTest() override { calls.push_back("runTest"); }
    void connect(Assistant a) override { calls.push_back("connect " + std::string(Connectors::displayName(a))); }
    void getAssistant(Assistant a) override {
        calls.push_back("getAssistant " + std::string(Connectors::displayName(a)));
    }
    void revealInFinder() override { calls.push_back("revealInFinder"); }
    void openFullDiskAccess() override { calls.push_back("openFullDiskAccess"); }
    void relaunch() override { calls.push_back("relaunch"); }
    void showWelcome() override { calls.push_back("showWelcome"); }
    void openWindow(const std::string& id) override { calls.push_back("openWindow " + id); }
    void openURL(const std::string& url) override { calls.push_back("openURL " + url); }
    void quit() override { calls.push_back("quit"); }
};

class FakeTray final : public TrayIcon {
public:
    std::vector<TrayAppearance> appearances;
    QRect where;
    bool shown = false;

    void setAppearance(const TrayAppearance& appearance) override { appearances.push_back(appearance); }
    void show() override { shown = true; }
    QRect geometry() const override { return where; }
    void setOnClick(std::function<void()> onClick) override { onClick_ = std::move(onClick); }
    void click() {
        if (onClick_) onClick_();
    }

private:
    std::function<void()> onClick_;
};

class FakePanelWindow final : public PanelWindow {
public:
    bool visible = false;
    std::vector<QRect> shownUnder;
    int hides = 0;
    int focusTaken = 0;

    bool isVisible() const override { return visible; }
    void showUnder(const QRect& icon) override {
        visible = true;
        shownUnder.push_back(icon);
    }
    void hide() override {
        visible = false;
        ++hides;
    }
    void takeFocus() override { ++focusTaken; }
};

// Answers each alert with the next of answers (the first button when none
// is left), and keeps the alerts it showed.
class RecordingAlerts final : public Alerts {
public:
    std::deque<size_t> answers;
    std::vector<Alert> shown;

    size_t run(const Alert& alert) override {
        shown.push_back(alert);
        if (answers.empty()) return 0;
        const size_t answer = answers.front();
        answers.pop_front();
        return answer;
    }
};

// An application that ends when asked to quit, or only after looksToQuit
// more looks, or never.
class FakeApplication final : public RunningApplication {
public:
    std::optional<std::filesystem::path> location;
    bool refuses = false;         // never ends
    mutable int looksToQuit = 0;  // how many more looks until it has ended
    int terminateRequests = 0;

    std::optional<std::filesystem::path> bundleLocation() const override { return location; }
    void terminate() override { ++terminateRequests; }
    bool isTerminated() const override {
        if (refuses || terminateRequests == 0) return false;
        if (looksToQuit > 0) {
            --looksToQuit;
            return false;
        }
        return true;
    }
};

class FakeRunningApplications final : public RunningApplications {
public:
    std::map<std::string, std::vector<std::shared_ptr<FakeApplication>>> running;
    std::vector<std::shared_ptr<RunningApplication>> withIdentifier(const std::string& identifier) override {
        std::vector<std::shared_ptr<RunningApplication>> out;
        for (const auto& app : running[identifier]) out.push_back(app);
        return out;
    }
};

// A desktop where the identifiers in installed are applications, which it
// launches by recording them.
class FakeDesktop final : public Workspace {
public:
    std::map<std::string, std::string> installed;  // identifier -> application
    std::vector<std::string> opened;
    std::vector<std::string> launched;

    bool openURL(const std::string& url) override {
        opened.push_back(url);
        return true;
    }
    std::optional<std::string> applicationForURL(const std::string&) override { return std::nullopt; }
    std::optional<std::string> applicationForIdentifier(const std::string& identifier) override {
        auto it = installed.find(identifier);
        return it == installed.end() ? std::nullopt : std::optional<std::string>(it->second);
    }
    bool launchApplication(const std::string& application) override {
        launched.push_back(application);
        return true;
    }
    bool revealInFileManager(const std::filesystem::path&) override { return true; }
};

// A snapshot with both permissions granted (or not).
inline AppSnapshot granted(bool both = true) {
    AppSnapshot s;
    if (both) {
        s.fullDiskAccess = AppModel::Check::ok();
        s.mailAutomation = AppModel::Check::ok();
    }
    return s;
}

// The send dialog of the unsubscribe run: answers in turn, then a failure
// when one is given (else "cancelled"); records "from|to|subject|body".
//
//   FakeSend send;
//   send.answers = {Approval::Decision::sent};
//   services->requestSendFn = send.function();
class FakeSend {
public:
    std::deque<Approval::Decision> answers;
    std::optional<std::string> failAfterAnswers;
    std::vector<std::string> requests;
    int failures = 0;

    std::function<Approval::Decision(const std::string&, const std::string&, const std::string&, const std::string&)>
    function() {
        return [this](const std::string& from, const std::string& to, const std::string& subject,
                      const std::string& body) {
            requests.push_back(from + "|" + to + "|" + subject + "|" + body);
            if (!answers.empty()) {
                auto answer = answers.front();
                answers.pop_front();
                return answer;
            }
            if (failAfterAnswers) {
                ++failures;
                throw std::runtime_error(*failAfterAnswers);
            }
            return Approval::Decision::cancelled;
        };
    }
};

}  // namespace corvane::app::test
