/*
 * Passes each request from the views on to the app model, the window router or one of two
 * callbacks, keeping no state of its own between calls. Model operations that return a task go
 * through detach, so those methods return nothing the caller could wait on or check.
 */
#include "AppActions.hpp"

#include "System/AppWorkspace.hpp"
#include "WindowRouter.hpp"

namespace corvane::app {

// The model and router are held by reference and must outlive this object; the workspace is
// shared, and both callbacks are owned here.
LiveAppActions::LiveAppActions(AppModel& model, WindowRouter& router, std::shared_ptr<Workspace> workspace,
                               std::function<void()> showWelcome, std::function<void()> quit)
    : model_(model),
      router_(router),
      workspace_(std::move(workspace)),
      showWelcome_(std::move(showWelcome)),
      quit_(std::move(quit)) {}

bool LiveAppActions::isPreview() const { return model_.isPreview(); }
bool LiveAppActions::needsWelcome() const { return model_.needsWelcome(); }
void LiveAppActions::onAppear() { model_.onAppear(); }
void LiveAppActions::scheduleAutoRefresh() { model_.scheduleAutoRefresh(); }
void LiveAppActions::refresh() { detach(model_.refresh()); }
void LiveAppActions::allowMailAutomation() { detach(model_.allowMailAutomation()); }
void LiveAppActions::runTest() { detach(model_.runTest()); }
void LiveAppActions::connect(Assistant assistant) { detach(model_.connect(assistant)); }
void LiveAppActions::getAssistant(Assistant assistant) { model_.getAssistant(assistant); }
void LiveAppActions::revealInFinder() { model_.revealInFinder(); }
void LiveAppActions::openFullDiskAccess() { model_.openFullDiskAccess(); }
void LiveAppActions::relaunch() { model_.relaunch(); }

void LiveAppActions::showWelcome() {
    // Calling an empty std::function throws, so without a callback the request does nothing; quit
    // follows the same rule.
    if (showWelcome_) showWelcome_();
}

void LiveAppActions::openWindow(const std::string& id) { router_.open(id); }

void LiveAppActions::openURL(const std::string& url) { model_.openLink(url); }

void LiveAppActions::quit() {
    if (quit_) quit_();
}

}  // namespace corvane::app
