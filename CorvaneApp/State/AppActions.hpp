#pragma once
// What the panel, the welcome window and their rows ask of the app: the
// central model's operations and the app's own (open a window, show the
// welcome window, open a page, quit). The views' models call only this, so
// the gallery's previews do nothing and tests record what was asked.
//
// LiveAppActions is the running app's: AppModel's operations (the
// asynchronous ones each start one task on the main thread, which runs to its
// end whatever happens to the view that started it), the window router, the
// workspace and the application's quit. Main thread only.

#include <functional>
#include <memory>
#include <string>

#include "AppModel.hpp"

namespace corvane::app {

class WindowRouter;
class Workspace;

class AppActions {
public:
    using Assistant = Connectors::Assistant;
    virtual ~AppActions() = default;

    // ----- The central model -----
    virtual bool isPreview() const = 0;
    virtual bool needsWelcome() const = 0;
    virtual void onAppear() = 0;
    virtual void scheduleAutoRefresh() = 0;
    virtual void refresh() = 0;
    virtual void allowMailAutomation() = 0;
    virtual void runTest() = 0;
    virtual void connect(Assistant assistant) = 0;
    virtual void getAssistant(Assistant assistant) = 0;
    virtual void revealInFinder() = 0;
    virtual void openFullDiskAccess() = 0;
    virtual void relaunch() = 0;

    // ----- The app -----
    virtual void showWelcome() = 0;
    // Opens (or brings forward) the window and puts the app in front.
    virtual void openWindow(const std::string& id) = 0;
    virtual void openURL(const std::string& url) = 0;
    virtual void quit() = 0;
};

class LiveAppActions final : public AppActions {
public:
    LiveAppActions(AppModel& model, WindowRouter& router, std::shared_ptr<Workspace> workspace,
                   std::function<void()> showWelcome, std::function<void()> quit);

    bool isPreview() const override;
    bool needsWelcome() const override;
    void onAppear() override;
    void scheduleAutoRefresh() override;
    void refresh() override;
    void allowMailAutomation() override;
    void runTest() override;
    void connect(Assistant assistant) override;
    void getAssistant(Assistant assistant) override;
    void revealInFinder() override;
    void openFullDiskAccess() override;
    void relaunch() override;
    void showWelcome() override;
    void openWindow(const std::string& id) override;
    void openURL(const std::string& url) override;
    void quit() override;

private:
    AppModel& model_;
    WindowRouter& router_;
    std::shared_ptr<Workspace> workspace_;
    std::function<void()> showWelcome_;
    std::function<void()> quit_;
};

// The gallery's: a preview model that starts nothing and opens nothing.
class PreviewAppActions final : public AppActions {
public:
    bool isPreview() const override { return true; }
    bool needsWelcome() const override { return false; }
    void onAppear() override {}
    void scheduleAutoRefresh() override {}
    void refresh() override {}
    void allowMailAutomation() override {}
    void runTest() override {}
    void connect(Assistant) override {}
    void getAssistant(Assistant) override {}
    void revealInFinder() override {}
    void openFullDiskAccess() override {}
    void relaunch() override {}
    void showWelcome() override {}
    void openWindow(const std::string&) override {}
    void openURL(const std::string&) override {}
    void quit() override {}
};

}  // namespace corvane::app
