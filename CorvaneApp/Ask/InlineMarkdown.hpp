#pragma once
// The inline Markdown of the assistant's answers, read into runs of plain text
// that each carry their styles, so that a view can draw an answer with
// emphasis, strong text, code and links without handing the answer itself to
// anything that reads markup.
//
// Read: emphasis and strong text with "*" and "_" (the usual flanking rules),
// strikethrough with "~~", code spans, links "[text](destination)" and
// autolinks "<https://...>", backslash escapes. Everything else stays as
// written: block syntax (headings, list markers, quotes, fences), HTML tags
// and line breaks. An image "![description](address)" shows as its
// description alone, as plain text: nothing is ever fetched, and a link only
// carries its destination for styling; opening it is nobody's business here.
//
// Pure; never fails. Runs are never empty, and neighbouring runs differ in
// some style.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::app::markdown {

struct Run {
    std::string text;
    bool strong = false;
    bool emphasis = false;
    bool code = false;
    bool strikethrough = false;
    std::optional<std::string> link;  // the destination of a link

    bool sameStyle(const Run& other) const {
        return strong == other.strong && emphasis == other.emphasis && code == other.code &&
               strikethrough == other.strikethrough && link == other.link;
    }
    bool operator==(const Run&) const = default;
};

std::vector<Run> parseInline(std::string_view text);

// The runs' texts joined: what the answer reads as without its styles.
std::string plainText(const std::vector<Run>& runs);

}  // namespace corvane::app::markdown
