#include "ScriptMatcher.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>

namespace standin {

namespace {

const char* const messageRef = R"((first message of mailbox "INBOX" of account id ⟨ACCOUNT⟩ whose id is ⟨ID⟩))";

struct Template {
    std::string name;
    std::string text;
};

std::string expandRef(std::string text) {
    const std::string mark = "⟨REF⟩";
    for (size_t at; (at = text.find(mark)) != std::string::npos;) text.replace(at, mark.size(), messageRef);
    return text;
}

// The scripts Mail.app and System Events are asked to run, exactly.
const std::vector<Template>& templates() {
    static const std::vector<Template> all = [] {
        std::vector<Template> t = {
            {"listAccounts", R"(tell application "Mail"
  set out to ""
  repeat with acc in accounts
    set AppleScript's text item delimiters to ","
    set addrs to (email addresses of acc) as text
    set AppleScript's text item delimiters to ""
    set out to out & (id of acc) & tab & (name of acc) & tab & (enabled of acc) & tab & addrs & linefeed
  end repeat
  return out
end tell)"},
            {"reveal", R"(tell application "Mail"
  set acc to account id ⟨ACCOUNT⟩
  try
    open (first message of mailbox "INBOX" of acc whose id is ⟨ID⟩)
    activate
    return "opened"
  end try
  repeat with mb in mailboxes of acc
    try
      open (first message of mb whose id is ⟨ID⟩)
      activate
      return "opened"
    end try
  end repeat
  return "gone"
end tell)"},
            {"setRead", R"(tell application "Mail" to set read status of ⟨REF⟩ to ⟨BOOL⟩)"},
            {"setFlagged", R"(tell application "Mail" to set flagged status of ⟨REF⟩ to ⟨BOOL⟩)"},
            {"move", R"(tell application "Mail"
  set acc to account id ⟨ACCOUNT⟩
  if not (exists mailbox ⟨MAILBOX⟩ of acc) then
    make new mailbox at acc with properties {name:⟨MAILBOX⟩}
  end if
  move ⟨REF⟩ to mailbox ⟨MAILBOX⟩ of acc
end tell)"},
            {"moveToExisting", R"(tell application "Mail"
  set acc to account id ⟨ACCOUNT⟩
  set target to missing value
  repeat with wanted in ⟨CANDIDATES⟩
    repeat with mb in mailboxes of acc
      if name of mb is (wanted as text) then
        set target to mb
        exit repeat
      end if
    end repeat
    if target is not missing value then exit repeat
  end repeat
  if target is missing value then return "none"
  move ⟨REF⟩ to target
  return name of target
end tell)"},
            {"moveBackToInbox", R"(tell application "Mail"
  set acc to account id ⟨ACCOUNT⟩
  repeat with mb in mailboxes of acc
    if name of mb is ⟨FROMBOX⟩ then
      set msg to missing value
      try
        set msg to first message of mb whose message id is ⟨HEADER⟩
      end try
      if msg is missing value then
        try
          set msg to first message of mb whose id is ⟨ID⟩
        end try
      end if
      if msg is not missing value then
        move msg to mailbox "INBOX" of acc
        return "moved"
      end if
    end if
  end repeat
  return "gone"
end tell)"},
            {"compose", R"(tell application "Mail"
  set msg to make new outgoing message with properties {sender:⟨FROM⟩, subject:⟨SUBJECT⟩, content:⟨BODY⟩, visible:false}
  tell msg
    make new to recipient at end of to recipients with properties {address:⟨TO⟩}
  end tell
  ⟨ACTION⟩ msg
end tell)"},
            {"dialog", R"(tell application "System Events"
  activate
  set answer to display dialog ⟨TEXT⟩ with title "Corvane: send this reply?" buttons ⟨BUTTONS⟩ default button "Save as draft" cancel button "Cancel" with icon caution giving up after 180
  if gave up of answer then return "cancelled"
  return button returned of answer
end tell)"},
        };
        // Without a Message-ID header the script leaves the lookup by it out,
        // and its line stays empty.
        auto withHeader =
            std::find_if(t.begin(), t.end(), [](const Template& one) { return one.name == "moveBackToInbox"; });
        Template withoutHeader = *withHeader;
        const std::string lookup = "try\n        set msg to first message of mb whose message id is ⟨HEADER⟩\n      end try";
        withoutHeader.text.replace(withoutHeader.text.find(lookup), lookup.size(), "");
        t.insert(withHeader + 1, withoutHeader);
        for (auto& one : t) one.text = expandRef(one.text);
        return t;
    }();
    return all;
}

std::optional<int64_t> readInteger(std::string_view text, size_t& pos) {
    size_t start = pos;
    size_t i = pos;
    if (i < text.size() && text[i] == '-') ++i;
    size_t digits = i;
    while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) ++i;
    if (i == digits) return std::nullopt;
    int64_t value = 0;
    auto [end, ec] = std::from_chars(text.data() + start, text.data() + i, value);
    if (ec != std::errc() || end != text.data() + i) return std::nullopt;
    // Written the one way the system writes numbers: no leading zeros, no "-0".
    if (std::to_string(value) != text.substr(start, i - start)) return std::nullopt;
    pos = i;
    return value;
}

std::optional<std::string> readWord(std::string_view text, size_t& pos, std::initializer_list<const char*> words) {
    for (const char* w : words) {
        std::string_view word(w);
        if (text.substr(pos, word.size()) == word) {
            pos += word.size();
            return std::string(word);
        }
    }
    return std::nullopt;
}

std::optional<std::vector<std::string>> readList(std::string_view text, size_t& pos) {
    size_t i = pos;
    if (i >= text.size() || text[i] != '{') return std::nullopt;
    ++i;
    std::vector<std::string> items;
    if (i < text.size() && text[i] == '}') {
        pos = i + 1;
        return items;
    }
    while (true) {
        auto item = readLiteral(text, i);
        if (!item) return std::nullopt;
        items.push_back(std::move(*item));
        if (text.substr(i, 2) == ", ") {
            i += 2;
            continue;
        }
        if (i < text.size() && text[i] == '}') {
            pos = i + 1;
            return items;
        }
        return std::nullopt;
    }
}

std::optional<Match> matchOne(const Template& t, std::string_view script) {
    static const std::string open = "⟨";
    static const std::string close = "⟩";
    Match match;
    match.script = t.name;
    std::string_view pattern = t.text;
    size_t p = 0;  // in the template
    size_t s = 0;  // in the script
    while (p < pattern.size()) {
        size_t mark = pattern.find(open, p);
        std::string_view fixed = pattern.substr(p, mark == std::string_view::npos ? std::string_view::npos : mark - p);
        if (script.substr(s, fixed.size()) != fixed) return std::nullopt;
        s += fixed.size();
        if (mark == std::string_view::npos) break;
        size_t end = pattern.find(close, mark);
        std::string name(pattern.substr(mark + open.size(), end - mark - open.size()));
        p = end + close.size();

        std::string value;
        if (name == "ID") {
            auto id = readInteger(script, s);
            if (!id) return std::nullopt;
            value = std::to_string(*id);
            match.id = *id;
        } else if (name == "BOOL") {
            auto word = readWord(script, s, {"true", "false"});
            if (!word) return std::nullopt;
            value = *word;
            match.flag = value == "true";
        } else if (name == "ACTION") {
            auto word = readWord(script, s, {"send", "save"});
            if (!word) return std::nullopt;
            value = *word;
        } else if (name == "CANDIDATES" || name == "BUTTONS") {
            auto list = readList(script, s);
            if (!list) return std::nullopt;
            match.lists[name] = std::move(*list);
            continue;
        } else {
            auto literal = readLiteral(script, s);
            if (!literal) return std::nullopt;
            value = std::move(*literal);
        }
        auto [it, inserted] = match.values.emplace(name, value);
        if (!inserted && it->second != value) return std::nullopt;
    }
    if (s != script.size()) return std::nullopt;
    return match;
}

}  // namespace

std::optional<std::string> readLiteral(std::string_view text, size_t& pos) {
    if (pos >= text.size() || text[pos] != '"') return std::nullopt;
    std::string out;
    for (size_t i = pos + 1; i < text.size(); ++i) {
        char c = text[i];
        if (c == '"') {
            pos = i + 1;
            return out;
        }
        if (c != '\\') {
            out += c;
            continue;
        }
        if (++i >= text.size()) return std::nullopt;
        switch (text[i]) {
            case '\\': out += '\\'; break;
            case '"': out += '"'; break;
            case 'n': out += '\n'; break;
            case 'r': out += '\r'; break;
            case 't': out += '\t'; break;
            default: return std::nullopt;
        }
    }
    return std::nullopt;
}

std::optional<Match> matchScript(std::string_view script) {
    for (const auto& t : templates()) {
        if (auto m = matchOne(t, script)) return m;
    }
    return std::nullopt;
}

}  // namespace standin
