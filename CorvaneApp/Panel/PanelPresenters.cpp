/*
 * Turns an app snapshot into the texts, flags and sizes the status panel and tray icon show, and
 * works out the panel's place on the screen. panelLayout gathers the summaries into sections;
 * sectionLook then settles a section's appearance from its flags and the person's own choice.
 * panelOrigin and panelHeightLimit share the same test for the opening side and the same gap, so
 * they must change together. Nothing is kept between calls.
 */
#include "PanelPresenters.hpp"

#include <algorithm>

namespace corvane::app::panel {

MenuBarItem menuBarItem(const AppSnapshot& state) {
    MenuBarItem item;
    item.title = state.menuLabel();
    item.symbol = state.permissionSymbol();
    item.accessibilityLabel = item.title.empty() ? "Corvane" : "Corvane, " + item.title + " waiting on you";
    return item;
}

std::string setupSummary(const AppSnapshot& state) {
    if (state.bothGranted()) return "2 of 2 permissions";
    return std::to_string(state.permissionsGranted()) + " of 2 permissions";
}

std::string connectedNames(const std::set<Assistant>& connected) {
    std::vector<std::string> names;
    for (auto a : connected) names.emplace_back(Connectors::displayName(a));
    // The set is ordered by the enum's values, not by name, so the display names are sorted
    // separately.
    std::sort(names.begin(), names.end());
    std::string out;
    for (const auto& name : names) out += (out.empty() ? "" : ", ") + name;
    return out;
}

std::string assistantSummary(const std::set<Assistant>& connected, const std::set<Assistant>& installed,
                             platform::Desktop desktop) {
    if (!connected.empty()) return connectedNames(connected);
    if (!installed.empty()) return "Not connected yet";
    return std::string("None on ") + platform::thisMachine(desktop) + " yet";
}

std::string mailSummary(std::optional<size_t> waitingOnYou, bool digestLoading) {
    // A count of 0 means the mail was read and nothing waits; no count means it was not read.
    // digestLoading matters just in the second case, so a known count stays on show during a new
    // reading.
    if (waitingOnYou && *waitingOnYou > 0) return std::to_string(*waitingOnYou) + " waiting on you";
    if (waitingOnYou) return "Nothing waiting on you";
    if (digestLoading) return "Reading your mail";
    return "Not read yet";
}

std::string triageSummary(std::optional<bool> enabled, const std::optional<std::string>& key,
                          const std::optional<std::vector<std::string>>& accountIDs) {
    // An unset optional also differs from true, so a setting never made reads as off.
    if (enabled != true) return "Kestrel off: on-device sorting";
    if (!key || key->empty()) return "Kestrel needs your Brightmoor key";
    // Repeated ids count once: a, b, a gives "2 accounts". A missing list and an empty one both
    // end at the request to pick accounts.
    std::set<std::string> distinct;
    if (accountIDs) distinct.insert(accountIDs->begin(), accountIDs->end());
    if (distinct.size() == 1) return "Kestrel on for 1 account";
    if (distinct.size() > 1) return "Kestrel on for " + std::to_string(distinct.size()) + " accounts";
    return "Pick accounts for Kestrel";
}

PanelLayout panelLayout(const AppSnapshot& s) {
    const bool granted = s.bothGranted();
    PanelLayout layout;
    layout.askCard = granted;
    layout.askCardDetail = std::string("A model on ") + platform::thisMachine(s.desktop) +
                           " reads it and drafts replies. Nothing leaves the computer.";
    layout.progress = s.busy || s.digestLoading;

    Section setup;
    setup.key = SectionKey::setup;
    setup.shown = true;
    setup.title = "Setup";
    setup.symbol = "checkmark.shield";
    setup.summary = setupSummary(s);
    setup.attention = !granted;
    setup.good = granted;
    setup.contentInset = 8;

    Section assistants;
    assistants.key = SectionKey::assistants;
    assistants.shown = true;
    assistants.title = "Assistants";
    assistants.symbol = "app.connected.to.app.below.fill";
    assistants.summary = assistantSummary(s.connected, s.installed, s.desktop);
    assistants.attention = s.connected.empty();
    // This is set even when false, so it overrides attention in sectionIsOpen: with permissions
    // missing and nothing connected, the section is marked for attention yet stays closed. Triage
    // leaves autoOpen unset and so opens on attention alone.
    assistants.autoOpen = granted && s.connected.empty();

    Section triage;
    triage.key = SectionKey::triage;
    triage.shown = granted;
    triage.title = "Triage";
    triage.symbol = "line.3.horizontal.decrease.circle";
    triage.summary = triageSummary(s.triageEnabled, s.triageKey, s.triageAccountIDs);
    triage.attention = s.triageEnabled == true && !s.triageActive;

    Section mail;
    mail.key = SectionKey::mail;
    mail.shown = granted;
    mail.title = "Mail";
    mail.symbol = "tray.full";
    mail.summary = mailSummary(s.waitingOnYou, s.digestLoading);
    mail.openByDefault = true;

    layout.sections = {setup, assistants, triage, mail};
    return layout;
}

double scrollAreaHeight(double columnHeight, double room) {
    // A column of 700 is cut to 560, and with a room of 450 the result is 450. The room wins even
    // over the lower bound of 300, and a negative room gives 0.
    return std::min(std::clamp(columnHeight, 300.0, 560.0), std::max(0.0, room));
}

bool sectionIsOpen(const SectionFlags& flags, std::optional<bool> opened) {
    // The person's choice comes first, then autoOpen or, where that is unset, attention;
    // openByDefault counts when neither opens the section.
    if (opened) return *opened;
    if (flags.autoOpen.value_or(flags.attention)) return true;
    return flags.openByDefault;
}

SectionLook sectionLook(const SectionFlags& flags, std::optional<bool> opened) {
    SectionLook look;
    look.open = sectionIsOpen(flags, opened);
    // Attention outranks good when both are set, here as in the border and in done.
    look.tone = flags.attention ? Tone::attention : flags.good ? Tone::good : Tone::neutral;
    look.borderOpacity = flags.attention ? 0.35 : flags.good ? 0.30 : 0.06;
    look.done = flags.good && !flags.attention;
    look.icon = look.done ? "checkmark.seal.fill" : flags.systemImage;
    look.summaryMedium = look.done;
    look.chevronRotation = look.open ? 0 : -90;
    look.accessibilityLabel = flags.title + ". " + flags.summary;
    look.accessibilityHint = look.open ? "Collapse this section" : "Expand this section";
    return look;
}

QRect panelAnchor(const QRect& icon, const QPoint& pointer) {
    if (icon.isValid() && !icon.isEmpty()) return icon;
    // One pixel rather than an empty rectangle, so the placement below treats the pointer like a
    // tiny icon.
    return QRect(pointer, QSize(1, 1));
}

namespace {
namespace PanelPresenters_cpp {

constexpr int panelGap = 4;
bool opensBelow(const QRect& anchor, const QRect& screen) { return anchor.center().y() < screen.center().y(); }

}  // namespace PanelPresenters_cpp
}  // namespace

QPoint panelOrigin(const QRect& anchor, const QSize& panel, const QRect& screen) {
    // Computed from the width because QRect::right() is one less than the true edge.
    const int right = screen.x() + screen.width();
    const int bottom = screen.y() + screen.height();
    const int x =
        std::clamp(anchor.center().x() - panel.width() / 2, screen.x(), std::max(screen.x(), right - panel.width()));
    const bool below = PanelPresenters_cpp::opensBelow(anchor, screen);
    const int y = below ? anchor.y() + anchor.height() + PanelPresenters_cpp::panelGap
                        : anchor.y() - PanelPresenters_cpp::panelGap - panel.height();
    return {x, std::clamp(y, screen.y(), std::max(screen.y(), bottom - panel.height()))};
}

int panelHeightLimit(const QRect& anchor, const QRect& screen) {
    const int bottom = screen.y() + screen.height();
    // On a screen 1080 tall at 0, an icon at y 0, 24 tall, puts the panel's top at 28 and leaves
    // 1052. The clamp keeps the limit from going negative when the anchor lies past the screen's
    // edge.
    if (PanelPresenters_cpp::opensBelow(anchor, screen))
        return bottom - std::clamp(anchor.y() + anchor.height() + PanelPresenters_cpp::panelGap, screen.y(), bottom);
    return std::clamp(anchor.y() - PanelPresenters_cpp::panelGap, screen.y(), bottom) - screen.y();
}

}  // namespace corvane::app::panel
