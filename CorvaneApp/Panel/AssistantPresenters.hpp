#pragma once
// The Assistants section's rules as pure functions of plain values: the
// order of the lines, the summary above them, which Connect button is the
// prominent one, what each line shows and does, and the "Last used" phrase.
// Nothing here fails.

#include <chrono>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "Connectors.hpp"
#include "Platform/SystemServices.hpp"

namespace corvane::app::assistants {

using Assistant = Connectors::Assistant;

// All five, the installed ones first, otherwise in the catalogue's order.
std::vector<Assistant> lineOrder(const std::set<Assistant>& installed);

std::string summary(const std::set<Assistant>& connected, const std::set<Assistant>& installed,
                    platform::Desktop desktop = platform::Desktop::mac);

// The assistant whose Connect is drawn prominent: none once any is connected,
// else the first installed one in the catalogue's order, passing over Codex
// while its command-line program is missing.
std::optional<Assistant> primary(const std::set<Assistant>& connected, const std::set<Assistant>& installed,
                                 bool codexNeedsCLI);

// What a line shows, by the first case that applies.
enum class LineCase { connected, needsCLI, notInstalled, connect };
// What its button does.
enum class LineAction { connect, openCodexInstallPage, getAssistant };

struct Line {
    Assistant assistant = Assistant::claudeDesktop;
    std::string name;
    bool installed = false;  // the name in the primary ink, else the secondary
    LineCase lineCase = LineCase::connect;
    std::string status;  // the label or text before the button; empty for connect
    std::string button;
    LineAction action = LineAction::connect;
    bool prominent = false;
    bool operator==(const Line&) const = default;
};
Line line(Assistant assistant, const std::set<Assistant>& connected, const std::set<Assistant>& installed,
          bool codexNeedsCLI, platform::Desktop desktop = platform::Desktop::mac);

// How long ago, in words: "just now" under a minute (and for a time still to
// come), "1 min ago", "N min ago" up to 59, "1 hour ago" up to 119 minutes,
// then "N hours ago" in whole hours.
std::string relativeMinutes(std::chrono::system_clock::time_point when, std::chrono::system_clock::time_point now);

namespace texts {
inline constexpr const char* question = "What's waiting on me in my mail?";
// Claude Desktop's bundle identifier, to quit and reopen it.
inline constexpr const char* claudeDesktopIdentifier = "com.anthropic.claudefordesktop";
inline constexpr const char* restartRefused = "Quit Claude first, then click Restart again.";
}  // namespace texts

// The restart's waits.
inline constexpr std::chrono::seconds quitWait{8};
inline constexpr std::chrono::milliseconds quitPoll{200};
// How often the "Last used" line is read again.
inline constexpr std::chrono::seconds lastUsedPeriod{30};

}  // namespace corvane::app::assistants
