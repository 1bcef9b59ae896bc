/*
 * Settles reduced motion, reduced transparency and the dark scheme, and holds the outcome. For
 * each setting resolve asks the environment first, then the stored defaults, then a fallback:
 * false for the two flags, the desktop's scheme for darkness. processEnvironment builds a map in
 * the form resolve takes, and setValues emits changed only when the values differ.
 */
#include "Accessibility.hpp"

#include "UserDefaults.hpp"

extern char** environ;

namespace corvane::app {

namespace {
namespace Accessibility_cpp {

// Only the exact texts 1 and 0 decide; "true" or an empty value gives none, so the stored default
// applies.
std::optional<bool> flag(const std::map<std::string, std::string>& environment, const char* name) {
    auto it = environment.find(name);
    if (it == environment.end()) return std::nullopt;
    if (it->second == "1") return true;
    if (it->second == "0") return false;
    return std::nullopt;
}

std::optional<bool> dark(const std::optional<std::string>& scheme) {
    if (scheme == "dark") return true;
    if (scheme == "light") return false;
    return std::nullopt;
}

}  // namespace Accessibility_cpp
}  // namespace

AccessibilitySettings::AccessibilitySettings(QObject* parent) : QObject(parent) {}

AccessibilitySettings::AccessibilitySettings(Values values, QObject* parent) : QObject(parent), values_(values) {}

AccessibilitySettings::Values AccessibilitySettings::resolve(const std::map<std::string, std::string>& environment,
                                                             const UserDefaults& defaults, bool desktopIsDark) {
    Values v;
    v.reduceMotion = Accessibility_cpp::flag(environment, "CORVANE_REDUCE_MOTION")
                         .value_or(defaults.boolValue("Corvane.reduceMotion").value_or(false));
    v.reduceTransparency = Accessibility_cpp::flag(environment, "CORVANE_REDUCE_TRANSPARENCY")
                               .value_or(defaults.boolValue("Corvane.reduceTransparency").value_or(false));
    auto env = environment.find("CORVANE_COLOR_SCHEME");
    std::optional<bool> fromEnvironment =
        env == environment.end() ? std::nullopt : Accessibility_cpp::dark(std::optional<std::string>(env->second));
    // Matching is case-sensitive: "Dark" in the environment decides nothing, so a stored "light"
    // gives false even on a dark desktop.
    v.darkScheme = fromEnvironment.value_or(
        Accessibility_cpp::dark(defaults.stringValue("Corvane.colorScheme")).value_or(desktopIsDark));
    return v;
}

std::map<std::string, std::string> AccessibilitySettings::processEnvironment() {
    std::map<std::string, std::string> out;
    for (char** e = environ; e && *e; ++e) {
        std::string entry(*e);
        auto eq = entry.find('=');
        // Cut at the first equals sign, so "A=b=c" becomes A with "b=c". Entries without one are
        // skipped, and emplace keeps the first of duplicate names.
        if (eq != std::string::npos) out.emplace(entry.substr(0, eq), entry.substr(eq + 1));
    }
    return out;
}

void AccessibilitySettings::setValues(Values values) {
    if (values == values_) return;
    values_ = values;
    emit changed();
}

}  // namespace corvane::app
