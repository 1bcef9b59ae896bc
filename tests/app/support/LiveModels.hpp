#pragma once
// The running app's models on the live services, as the panel has them: the
// central model over the person's own files (those below HOME, which the test
// sets first, with the Mail stand-in listing the accounts), the panel's model
// and its Mail and Triage sections.
//
//   LiveModels app;
//   app.refresh();
//   EXPECT_TRUE(app.model().digest());

#include <chrono>
#include <memory>

#include <gtest/gtest.h>

#include "AppFakes.hpp"
#include "Panel/MailSectionsModel.hpp"
#include "Panel/StatusPanelModel.hpp"
#include "PanelFakes.hpp"
#include "QtPump.hpp"
#include "State/AppModel.hpp"
#include "State/AppServices.hpp"
#include "System/Updater.hpp"
#include "TestSupport.hpp"

namespace corvane::app::test {

class LiveModels {
public:
    LiveModels() {
        AppModel::Environment env;
        env.services = std::make_shared<LiveAppServices>();
        env.scheduler = makeQtScheduler();
        env.defaults = std::make_shared<MemoryUserDefaults>();
        env.workspace = std::make_shared<RecordingWorkspace>();
        env.launcher = std::make_shared<RecordingLauncher>();
        env.log = std::make_shared<RecordingLog>();
        env.helper = corvane::testing::binDir() / "corvane-mcp";
        env.bundle = bundle_.path() / "Corvane.app";
        env.terminate = [] {};
        model_ = std::make_unique<AppModel>(env);
        state_.follow(*model_);
        panel_ = std::make_unique<StatusPanelModel>(
            state_, app_, std::make_shared<NoUpdater>(), env.scheduler,
            std::make_shared<AssistantDetailServices>(AssistantDetailServices::Parts{}));
        sections_ = MailSectionsModel::attach(*panel_, *model_, app_, nullptr);
    }
    ~LiveModels() {
        panel_.reset();
        model_.reset();
    }
    LiveModels(const LiveModels&) = delete;
    LiveModels& operator=(const LiveModels&) = delete;

    // What the panel's Refresh starts, to its end.
    void refresh() {
        auto refreshed = model_->refresh();
        ASSERT_TRUE(corvane::testing::pumpUntil(
            "the refresh's end", [&] { return refreshed.isReady(); }, std::chrono::seconds(180)));
    }

    const AppModel& model() const { return *model_; }
    StatusPanelModel& panel() const { return *panel_; }
    MailSectionsModel& sections() const { return *sections_; }

private:
    corvane::testing::TempDir bundle_;
    std::unique_ptr<AppModel> model_;
    AppState state_;
    RecordingAppActions app_;
    std::unique_ptr<StatusPanelModel> panel_;
    MailSectionsModel* sections_ = nullptr;  // the panel's child
};

}  // namespace corvane::app::test
