#pragma once
// The person's display settings that the app's look follows: reduce motion,
// reduce transparency and the dark colour scheme.
//
// On a Mac they come from the system. Here each comes, first found first, from
// the environment (CORVANE_REDUCE_MOTION and CORVANE_REDUCE_TRANSPARENCY set to
// 1 or 0, CORVANE_COLOR_SCHEME set to dark or light), from the app's
// preferences ("Corvane.reduceMotion", "Corvane.reduceTransparency" as
// Booleans, "Corvane.colorScheme" as "dark" or "light"), and otherwise from
// the desktop (dark when its window colour is dark; motion and transparency as
// usual).

#include <QObject>

#include <map>
#include <string>

namespace corvane::app {

class UserDefaults;

class AccessibilitySettings : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool reduceMotion READ reduceMotion NOTIFY changed)
    Q_PROPERTY(bool reduceTransparency READ reduceTransparency NOTIFY changed)
    Q_PROPERTY(bool darkScheme READ darkScheme NOTIFY changed)

public:
    struct Values {
        bool reduceMotion = false;
        bool reduceTransparency = false;
        bool darkScheme = false;
        bool operator==(const Values&) const = default;
    };

    explicit AccessibilitySettings(QObject* parent = nullptr);
    explicit AccessibilitySettings(Values values, QObject* parent = nullptr);

    static Values resolve(const std::map<std::string, std::string>& environment, const UserDefaults& defaults,
                          bool desktopIsDark);
    // This process's environment, as resolve reads it.
    static std::map<std::string, std::string> processEnvironment();

    bool reduceMotion() const { return values_.reduceMotion; }
    bool reduceTransparency() const { return values_.reduceTransparency; }
    bool darkScheme() const { return values_.darkScheme; }
    const Values& values() const { return values_; }
    // Notifies only when something changed.
    void setValues(Values values);

signals:
    void changed();

private:
    Values values_;
};

}  // namespace corvane::app
