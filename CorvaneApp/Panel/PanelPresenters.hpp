#pragma once
// The status panel's rules as pure functions of plain values: the tray
// icon's symbol, badge and label; which sections the panel shows, with their
// summaries and flags; how a section opens and what colour it takes; the
// scroll area's height; where the panel goes under the tray icon. Nothing
// here fails.

#include <QPoint>
#include <QRect>
#include <QSize>

#include <limits>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "State/AppSnapshot.hpp"

namespace corvane::app::panel {

using Assistant = Connectors::Assistant;

// ----- The tray icon -----

struct MenuBarItem {
    std::string title;   // the waiting-on-you count, or empty
    std::string symbol;  // a system symbol's name
    std::string accessibilityLabel;
    bool operator==(const MenuBarItem&) const = default;
};
MenuBarItem menuBarItem(const AppSnapshot& state);

// ----- Colours of state -----

// Orange: the person is needed; green: done; the secondary ink: neutral.
enum class Tone { attention, good, neutral };

// ----- Summaries -----

std::string setupSummary(const AppSnapshot& state);
std::string assistantSummary(const std::set<Assistant>& connected, const std::set<Assistant>& installed,
                             platform::Desktop desktop = platform::Desktop::mac);
std::string mailSummary(std::optional<size_t> waitingOnYou, bool digestLoading);
std::string triageSummary(std::optional<bool> enabled, const std::optional<std::string>& key,
                          const std::optional<std::vector<std::string>>& accountIDs);
// The display names, sorted and joined with ", ".
std::string connectedNames(const std::set<Assistant>& connected);

// ----- The sections -----

enum class SectionKey { setup, assistants, triage, mail };

struct Section {
    SectionKey key = SectionKey::setup;
    bool shown = false;
    std::string title;
    std::string symbol;
    std::string summary;
    bool attention = false;
    bool good = false;
    bool openByDefault = false;
    std::optional<bool> autoOpen;
    double contentInset = 16;
    bool operator==(const Section&) const = default;
};

struct PanelLayout {
    bool askCard = false;
    std::string askCardDetail;  // the line under the Ask card's title
    // Setup, Assistants, Triage and Mail, in that order; shown says whether
    // each is in the column.
    std::vector<Section> sections;
    bool progress = false;  // the small busy indicator beside Refresh
    bool operator==(const PanelLayout&) const = default;
};
PanelLayout panelLayout(const AppSnapshot& state);

// The scroll area follows the column's height from 300 up to 560 points;
// before the first measurement (0) it is 300. room: what the window's place
// on the screen leaves it once the title, the message line and the footer
// are in; it never takes more, so the footer stays inside the window.
double scrollAreaHeight(double columnHeight, double room = std::numeric_limits<double>::infinity());

// ----- One section's look -----

struct SectionLook {
    bool open = false;
    Tone tone = Tone::neutral;
    // The border: orange at 0.35, green at 0.30, else the primary ink at 0.06.
    double borderOpacity = 0.06;
    bool done = false;
    std::string icon;
    bool summaryMedium = false;
    // Degrees: 0 pointing down (open), -90 pointing right (closed).
    double chevronRotation = 0;
    std::string accessibilityLabel;
    std::string accessibilityHint;
    bool operator==(const SectionLook&) const = default;
};

struct SectionFlags {
    std::string title;
    std::string systemImage;
    std::string summary;
    bool attention = false;
    bool openByDefault = false;
    bool good = false;
    std::optional<bool> autoOpen;
};

// opened: the person's choice once made, which then holds.
bool sectionIsOpen(const SectionFlags& flags, std::optional<bool> opened);
SectionLook sectionLook(const SectionFlags& flags, std::optional<bool> opened);

// ----- Where the panel goes -----

// What the panel is placed by: the icon's place where the tray reports it
// (XEmbed trays), else the pointer at the click (StatusNotifierItem hosts,
// which do not say where their icons are).
QRect panelAnchor(const QRect& icon, const QPoint& pointer);
// Under the anchor, centred on it and kept on the screen; above it when the
// anchor sits in the lower half of the screen. For one anchor the edge
// nearest it stays put whatever the panel's height (the top under an anchor
// above, the bottom over an anchor below), unless the screen's edge pushes.
QPoint panelOrigin(const QRect& anchor, const QSize& panel, const QRect& screen);
// The most the panel may be tall by that anchor: the screen's room on the
// side it opens to, so that it never covers the icon nor leaves the screen.
int panelHeightLimit(const QRect& anchor, const QRect& screen);

}  // namespace corvane::app::panel
