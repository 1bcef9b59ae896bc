#pragma once
// What the panel, the welcome window and the tray icon show of the app's
// central state, as one plain value: AppSnapshot. The views' models derive
// their texts and rules from it alone, so the same rules serve the running
// app (AppState following AppModel) and the gallery (a snapshot made from a
// fixture), and tests feed them values directly.
//
// AppState holds the current snapshot and says when it changed (only then).
// Main thread only.

#include <QObject>

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "AppModel.hpp"

namespace corvane::app {

inline constexpr const char* grantedSymbol = "envelope.badge.shield.half.filled";
inline constexpr const char* notGrantedSymbol = "envelope.badge";

struct AppSnapshot {
    using Assistant = Connectors::Assistant;
    using Check = AppModel::Check;
    using TestState = AppModel::TestState;

    Check fullDiskAccess;
    // It is blocked because there is no mail store at all.
    bool mailStoreMissing = false;
    // It is blocked for a cause that granting access does not mend.
    bool mailStoreFault = false;
    Check mailAutomation;
    Check localAI;
    std::set<Assistant> connected;
    std::set<Assistant> installed;
    bool codexNeedsCLI = false;
    TestState testState;
    bool needsRelaunch = false;
    // Why the Full Disk Access step's button last opened nothing, if it did.
    std::optional<std::string> fullDiskAccessOpenFailure;
    // The length of the digest's waiting-on-you list; none before the first
    // digest.
    std::optional<size_t> waitingOnYou;
    bool digestLoading = false;
    bool busy = false;
    std::optional<std::string> lastMessage;
    // A send dialog the app put up waits for the person's answer.
    bool sendDialogOpen = false;
    // The remote-triage settings, as stored.
    std::optional<bool> triageEnabled;
    std::optional<std::string> triageKey;
    std::optional<std::vector<std::string>> triageAccountIDs;
    // Switched on, with a key and at least one account.
    bool triageActive = false;
    // How this system grants reading the mail store, which the Full Disk
    // Access step's texts follow.
    platform::MailAccess mailAccess = platform::MailAccess::fullDiskAccess;
    // Whether the texts say "this Mac" or "this computer".
    platform::Desktop desktop = platform::Desktop::mac;

    bool bothGranted() const { return fullDiskAccess.isOK() && mailAutomation.isOK(); }
    int permissionsGranted() const { return (fullDiskAccess.isOK() ? 1 : 0) + (mailAutomation.isOK() ? 1 : 0); }
    // The number beside the tray icon: the waiting-on-you count, or nothing
    // when there is no digest or the list is empty.
    std::string menuLabel() const;
    // The tray icon's and the welcome window's permission symbol: the shield
    // once both permissions are granted, else the plain envelope.
    std::string permissionSymbol() const;

    bool operator==(const AppSnapshot&) const = default;

    static AppSnapshot of(const AppModel& model);
};

class AppState : public QObject {
    Q_OBJECT

public:
    explicit AppState(AppSnapshot initial = {}, QObject* parent = nullptr);

    const AppSnapshot& snapshot() const { return snapshot_; }
    // Stores it; notifies only when it differs.
    void set(AppSnapshot snapshot);
    // Takes the model's values now and after each change of them. The model
    // must outlive this object.
    void follow(AppModel& model);

signals:
    void changed();

private:
    AppSnapshot snapshot_;
};

}  // namespace corvane::app
