#pragma once
// Shapes the assistant's Markdown answers for speech: the whole answer as plain
// sentences for the synthesiser, whether an answer is worth reading aloud at all,
// and a short spoken summary of a finished answer.

#include <string>
#include <string_view>

namespace corvane::app {

namespace Readback {
// What " Code block on screen. " becomes when an answer is nothing else.
inline constexpr std::string_view codeBlockOnly = "Code block on screen.";

// The answer as plain sentences: code blocks announced, links read as their text,
// bare web addresses as "a link", Markdown marks and list markers dropped, table
// cells separated by pauses, lines joined into sentences.
std::string spoken(std::string_view answer);
// False when the spoken form has no letter or is only a code block.
bool isWorthSpeaking(std::string_view answer);
}  // namespace Readback

namespace SpokenSummary {
// "Here we go.", the answer's first sentence and its first maxItems list items (or
// sentences), each cut to 20 words, then " The rest is on screen." when anything
// was dropped or cut. An answer with nothing to say gives "". A negative maxItems
// counts as 0.
std::string make(std::string_view answer, int maxItems);
}  // namespace SpokenSummary

}  // namespace corvane::app
