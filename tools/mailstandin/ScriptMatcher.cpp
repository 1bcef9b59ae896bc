/*
 * Recognises a script by comparing it with templates derived from the core's own script builders.
 * On first use the builders are run with placeholders, and each result is cut into fixed text and
 * marks; the list is then kept for the life of the process. matchScript tries the templates in
 * order, and matchOne walks template and script side by side, reading a literal, integer or list
 * at each mark. The readers share one convention: they take a position by reference and move it
 * past what they read only when they succeed. readDialog uses the same readers without templates,
 * parsing a dialog command parameter by parameter.
 */
#include "ScriptMatcher.hpp"

#include <cctype>
#include <charconv>
#include <stdexcept>

#include "Approval.hpp"
#include "MailScripting.hpp"

namespace standin {

namespace {

namespace ms = corvane::MailScripting;

namespace ScriptMatcher_cpp {

// Both marks take several bytes in UTF-8, so the code steps over them by size(), never by one.
// They are built during static initialisation, so templates() must not first run from another
// file's static initialiser.
const std::string markOpen = "⟨";
const std::string markClose = "⟩";

std::string mark(std::string_view name) { return markOpen + std::string(name) + markClose; }

// The builders are called with placeholders: every text value is its own
// mark, which quoting leaves as it is (no quote, no backslash, no control
// character, nothing the core trims), and every message id is this number,
// which no fixed text of a script holds.
constexpr int64_t placeholderID = -7263541908112406517;

// Both derive and matchOne ask this, so the two agree on which marks are lists. A list placeholder
// not named here would keep its braces as fixed text and match exactly one literal.
bool isListMark(std::string_view name) { return name == "CANDIDATES"; }

// A builder's script with its values cut out. flag and choices are not found in the text;
// templates() sets them after derive returns, and matchOne copies them into the match.
struct Template {
    std::string name;
    std::string text;
    std::string application;
    bool flag = false;                           // the choice between true and false
    std::map<std::string, std::string> choices;  // other choices between fixed words
};

// The application a script tells: the literal after its first "tell application ".
std::string toldApplication(const std::string& name, std::string_view built) {
    const std::string_view tell = "tell application ";
    size_t at = built.find(tell);
    std::optional<std::string> application;
    if (at != std::string_view::npos) {
        at += tell.size();
        application = readLiteral(built, at);
    }
    // Reached both when the phrase is missing and when no complete string literal follows it
    // directly.
    if (!application) throw std::logic_error("the script " + name + " tells no application");
    return *application;
}

// A builder's script for the placeholders, as a template: each quoted
// placeholder becomes its mark (a list placeholder together with the braces of
// its one-item list), and the placeholder id becomes ⟨ID⟩. A placeholder that
// is not inside quotes means the builder wrote a value into the script
// unquoted; that is refused, so such a script is never taken for a known one.
Template derive(const std::string& name, const std::string& built) {
    const std::string id = std::to_string(placeholderID);
    const std::string quotedClose = markClose + "\"";
    Template t;
    t.name = name;
    t.application = toldApplication(name, built);
    std::string& out = t.text;
    size_t i = 0;
    // Copies the script byte by byte except where a placeholder starts. For example, x "⟨MAILBOX⟩"
    // y becomes x ⟨MAILBOX⟩ y: the quotes go too, because readLiteral consumes them on the
    // matching side.
    while (i < built.size()) {
        if (built.compare(i, id.size(), id) == 0) {
            out += mark("ID");
            i += id.size();
        } else if (built.compare(i, markOpen.size(), markOpen) == 0) {
            // Also reached when other text comes before a mark inside the quotes, since the next
            // branch wants the mark right after the quote. A placeholder must therefore fill its
            // literal from the start.
            throw std::logic_error("the script " + name + " holds a value that is not quoted");
        } else if (built[i] == '"' && built.compare(i + 1, markOpen.size(), markOpen) == 0) {
            size_t start = i + 1 + markOpen.size();
            size_t end = built.find(quotedClose, start);
            if (end == std::string::npos) {
                throw std::logic_error("the script " + name + " holds a value that is not quoted");
            }
            std::string markName = built.substr(start, end - start);
            i = end + quotedClose.size();
            // The opening brace is already in the output and the closing one is still to be read,
            // so one is taken back and the other skipped: {"⟨CANDIDATES⟩"} becomes ⟨CANDIDATES⟩.
            // readList expects the braces in the script, so leaving them in the template would
            // demand them twice.
            if (isListMark(markName) && !out.empty() && out.back() == '{' && i < built.size() && built[i] == '}') {
                out.pop_back();
                ++i;
            }
            out += mark(markName);
        } else {
            out += built[i++];
        }
    }
    return t;
}

// The scripts Mail.app and System Events are asked to run, as the core writes them.
const std::vector<Template>& templates() {
    // If derive throws, the list stays uninitialised and the next call builds it again, so the
    // error comes back on each attempt instead of leaving a partial list.
    static const std::vector<Template> all = [] {
        const std::string account = mark("ACCOUNT");
        const int64_t id = placeholderID;
        std::vector<Template> t;
        t.push_back(derive("listAccounts", ms::script::listAccounts()));
        t.push_back(derive("reveal", ms::script::reveal(account, id)));
        for (bool value : {true, false}) {
            t.push_back(derive("setRead", ms::script::setRead(account, id, value)));
            // The word true or false is fixed text with no mark, so the match can learn the choice
            // only from here.
            t.back().flag = value;
            t.push_back(derive("setFlagged", ms::script::setFlagged(account, id, value)));
            t.back().flag = value;
        }
        t.push_back(derive("move", ms::script::move(account, id, mark("MAILBOX"))));
        t.push_back(derive("moveToExisting", ms::script::moveToExisting(account, id, {mark("CANDIDATES")})));
        // Without a Message-ID header the script has no lookup by it.
        t.push_back(
            derive("moveBackToInbox", ms::script::moveBackToInbox(account, mark("FROMBOX"), id, mark("HEADER"))));
        t.push_back(derive("moveBackToInbox", ms::script::moveBackToInbox(account, mark("FROMBOX"), id, std::nullopt)));
        const corvane::OutgoingMail mail(mark("FROM"), mark("TO"), mark("SUBJECT"), mark("BODY"));
        for (auto [action, word] :
             {std::pair{ms::script::ComposeAction::send, "send"}, std::pair{ms::script::ComposeAction::save, "save"}}) {
            t.push_back(derive("compose", ms::script::compose(mail, action)));
            t.back().choices["ACTION"] = word;
        }
        // A body cut for the dialog leaves the Send button out; the title
        // names what is sent.
        for (auto what : {corvane::Approval::Sending::reply, corvane::Approval::Sending::unsubscribe}) {
            // Four templates share the name "dialog" and set neither flag nor choices, so a match
            // does not tell them apart. The title and buttons can be read from the script itself
            // with readDialog.
            for (bool canSend : {true, false}) {
                t.push_back(derive("dialog",
                                   corvane::Approval::script(corvane::Approval::Dialog{mark("TEXT"), canSend}, what)));
            }
        }
        return t;
    }();
    return all;
}

// Reads an optional minus and digits. A lone minus, a plus sign or a number beyond 64 bits gives
// none.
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

// Accepts {} as an empty list. The separator is exactly a comma and one space, so {"a", "b"} is
// read, while {"a","b"} and {"a", } are refused.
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

// Alternates between fixed text, which must be equal, and a mark, whose kind decides the reader. s
// never passes the end of the script, because it moves only over text that was matched or read.
std::optional<Match> matchOne(const Template& t, std::string_view script) {
    Match match;
    match.script = t.name;
    match.application = t.application;
    match.flag = t.flag;
    match.values = t.choices;
    std::string_view pattern = t.text;
    size_t p = 0;  // in the template
    size_t s = 0;  // in the script
    while (p < pattern.size()) {
        size_t at = pattern.find(markOpen, p);
        std::string_view fixed = pattern.substr(p, at == std::string_view::npos ? std::string_view::npos : at - p);
        // substr shortens at the end of the script, so a script that stops early compares unequal
        // here instead of reading out of range.
        if (script.substr(s, fixed.size()) != fixed) return std::nullopt;
        s += fixed.size();
        if (at == std::string_view::npos) break;
        size_t end = pattern.find(markClose, at);
        std::string name(pattern.substr(at + markOpen.size(), end - at - markOpen.size()));
        p = end + markClose.size();

        std::string value;
        if (name == "ID") {
            auto id = readInteger(script, s);
            if (!id) return std::nullopt;
            value = std::to_string(*id);
            match.id = *id;
        } else if (isListMark(name)) {
            auto list = readList(script, s);
            if (!list) return std::nullopt;
            match.lists[name] = std::move(*list);
            continue;
        } else {
            auto literal = readLiteral(script, s);
            if (!literal) return std::nullopt;
            value = std::move(*literal);
        }
        // The id is stored as text too, so a repeated ⟨ID⟩ gets the same check as a literal.
        // Literals are compared after their escapes are decoded.
        auto [it, inserted] = match.values.emplace(name, value);
        if (!inserted && it->second != value) return std::nullopt;
    }
    // Text left over after the template's end refuses the match; without this, a known script with
    // more lines appended would be accepted.
    if (s != script.size()) return std::nullopt;
    return match;
}

// Moves pos only when the word is there, so readDialog can try one parameter name after another
// from the same place.
bool skip(std::string_view text, size_t& pos, std::string_view word) {
    if (text.substr(pos, word.size()) != word) return false;
    pos += word.size();
    return true;
}

}  // namespace ScriptMatcher_cpp

}  // namespace

// Returns the decoded value: "a\"b" in the script gives a"b. An unclosed literal gives none and
// leaves pos where it was.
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
        // Steps to the escaped character, so an escaped quote cannot end the literal. A backslash
        // at the very end has nothing to escape and is refused, as is any escape not listed below.
        if (++i >= text.size()) return std::nullopt;
        switch (text[i]) {
            case '\\':
                out += '\\';
                break;
            case '"':
                out += '"';
                break;
            case 'n':
                out += '\n';
                break;
            case 'r':
                out += '\r';
                break;
            case 't':
                out += '\t';
                break;
            default:
                return std::nullopt;
        }
    }
    return std::nullopt;
}

// The first template that fits wins, and a failed attempt leaves nothing behind, since matchOne
// fills a match of its own.
std::optional<Match> matchScript(std::string_view script) {
    for (const auto& t : ScriptMatcher_cpp::templates()) {
        if (auto m = ScriptMatcher_cpp::matchOne(t, script)) return m;
    }
    return std::nullopt;
}

std::optional<DialogCommand> readDialog(std::string_view script) {
    size_t pos = script.find("display dialog ");
    if (pos == std::string_view::npos) return std::nullopt;
    pos += std::string_view("display dialog ").size();
    DialogCommand dialog;
    auto text = readLiteral(script, pos);
    if (!text) return std::nullopt;
    dialog.text = std::move(*text);
    // Each parameter must follow exactly one space, so a doubled or trailing space ends in the
    // last branch and gives none. A parameter given twice keeps its later value.
    while (pos < script.size() && script[pos] == ' ') {
        ++pos;
        if (ScriptMatcher_cpp::skip(script, pos, "with title ")) {
            auto title = readLiteral(script, pos);
            if (!title) return std::nullopt;
            dialog.title = std::move(*title);
        } else if (ScriptMatcher_cpp::skip(script, pos, "buttons ")) {
            auto buttons = ScriptMatcher_cpp::readList(script, pos);
            if (!buttons) return std::nullopt;
            dialog.buttons = std::move(*buttons);
        } else if (ScriptMatcher_cpp::skip(script, pos, "default button ")) {
            dialog.defaultButton = readLiteral(script, pos);
            if (!dialog.defaultButton) return std::nullopt;
        } else if (ScriptMatcher_cpp::skip(script, pos, "cancel button ")) {
            dialog.cancelButton = readLiteral(script, pos);
            if (!dialog.cancelButton) return std::nullopt;
        } else if (ScriptMatcher_cpp::skip(script, pos, "giving up after ")) {
            dialog.givingUpAfter = ScriptMatcher_cpp::readInteger(script, pos);
            if (!dialog.givingUpAfter) return std::nullopt;
        } else if (ScriptMatcher_cpp::skip(script, pos, "with icon ")) {
            // The icon is a bare word, not a literal. It must have at least one letter, but it is
            // not kept, as DialogCommand has no field for it.
            size_t start = pos;
            while (pos < script.size() && std::isalpha(static_cast<unsigned char>(script[pos]))) ++pos;
            if (pos == start) return std::nullopt;
        } else {
            return std::nullopt;
        }
    }
    // The command must end with its line or with the script; anything else directly after a
    // parameter refuses the whole dialog.
    if (pos < script.size() && script[pos] != '\n') return std::nullopt;
    return dialog;
}

}  // namespace standin
