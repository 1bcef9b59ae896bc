/*
 * Condenses the app model into one comparable value and republishes it when it differs. Each
 * signal connected in follow runs the same full copy through of, and set drops a copy equal to the
 * one held, so a signal that altered no copied field causes no changed.
 */
#include "AppSnapshot.hpp"

namespace corvane::app {

std::string AppSnapshot::menuLabel() const {
    if (waitingOnYou && *waitingOnYou > 0) return std::to_string(*waitingOnYou);
    return {};
}

AppSnapshot AppSnapshot::of(const AppModel& model) {
    AppSnapshot s;
    s.fullDiskAccess = model.fullDiskAccess();
    s.mailStoreMissing = model.mailStoreMissing();
    s.mailStoreFault = model.mailStoreFault();
    s.mailAutomation = model.mailAutomation();
    s.localAI = model.localAI();
    s.connected = model.connected();
    s.installed = model.installed();
    s.codexNeedsCLI = model.codexNeedsCLI();
    s.testState = model.testState();
    s.needsRelaunch = model.needsRelaunch();
    s.fullDiskAccessOpenFailure = model.fullDiskAccessOpenFailure();
    // Without a digest this stays empty, while a digest with an empty list gives 0. menuLabel is
    // blank for both, yet they compare unequal, so going from one to the other still emits
    // changed.
    if (model.digest()) s.waitingOnYou = model.digest()->waitingOnYou.size();
    s.digestLoading = model.digestLoading();
    s.busy = model.busy();
    s.lastMessage = model.lastMessage();
    s.sendDialogOpen = model.sendDialogOpen();
    s.triageEnabled = model.config().triageEnabled;
    s.triageKey = model.config().triageKey;
    s.triageAccountIDs = model.config().triageAccountIDs;
    s.triageActive = model.config().triageActive();
    s.mailAccess = model.environment().mailAccess;
    s.desktop = model.environment().desktop;
    return s;
}

AppState::AppState(AppSnapshot initial, QObject* parent) : QObject(parent), snapshot_(std::move(initial)) {}

void AppState::set(AppSnapshot snapshot) {
    if (snapshot == snapshot_) return;
    // Stored before the signal, so a directly called slot reads the new value from snapshot().
    snapshot_ = std::move(snapshot);
    emit changed();
}

void AppState::follow(AppModel& model) {
    auto take = [this, &model] { set(AppSnapshot::of(model)); };
    take();
    // Fields with no signal of their own here, such as mailStoreMissing, are refreshed whenever
    // one of these fires.
    for (auto signal :
         {&AppModel::fullDiskAccessChanged, &AppModel::mailAutomationChanged, &AppModel::localAIChanged,
          &AppModel::connectedChanged, &AppModel::installedChanged, &AppModel::codexNeedsCLIChanged,
          &AppModel::testStateChanged, &AppModel::needsRelaunchChanged, &AppModel::fullDiskAccessOpenFailureChanged,
          &AppModel::digestChanged, &AppModel::digestLoadingChanged, &AppModel::busyChanged,
          &AppModel::lastMessageChanged, &AppModel::configChanged, &AppModel::sendDialogOpenChanged}) {
        // With this as context, the connection ends when this object is destroyed.
        connect(&model, signal, this, take);
    }
}

std::string AppSnapshot::permissionSymbol() const { return bothGranted() ? grantedSymbol : notGrantedSymbol; }

}  // namespace corvane::app
