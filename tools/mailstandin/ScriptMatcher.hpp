#pragma once
// Recognises the scripts the stand-in knows: exactly the scripts the core's
// script builders write, nothing else. Each known script is a template that
// the builder itself writes when it is given placeholders for its values (see
// ScriptMatcher.cpp), with a mark (⟨NAME⟩) where a value goes. A script
// matches when its text equals the template byte for byte outside the marks
// and every mark holds a value of its kind. Marks of one name that occur twice
// must hold the same value.
//
// Kinds of marks:
//   ⟨ID⟩             a decimal integer, written the one way the core writes numbers
//   ⟨CANDIDATES⟩     a list of string literals: "{", literals joined by ", ", "}"
//   any other name   one AppleScript string literal
//
// Where a builder chooses between fixed words (true or false, send or save,
// with or without a Send button), each choice is a template of its own under
// the same name, carrying the choice in its match.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace standin {

struct Match {
    std::string script;       // the template's name
    std::string application;  // the application the script tells
    std::map<std::string, std::string> values;
    std::map<std::string, std::vector<std::string>> lists;
    int64_t id = 0;
    bool flag = false;

    const std::string& value(const std::string& name) const { return values.at(name); }
    bool has(const std::string& name) const { return values.count(name) > 0; }
};

// Reads one AppleScript string literal starting at text[pos] (a double quote);
// on success pos is just after its closing quote.
std::optional<std::string> readLiteral(std::string_view text, size_t& pos);

// Matches a script against every known template; none when it is not one of
// them. Throws std::logic_error when a builder puts a value into its script
// without quoting it: such a script is never taken for a known one.
std::optional<Match> matchScript(std::string_view script);

// A display dialog command as System Events reads it: the text, then its
// parameters in any order up to the end of the line.
struct DialogCommand {
    std::string text;
    std::string title;
    std::vector<std::string> buttons;
    std::optional<std::string> defaultButton;
    std::optional<std::string> cancelButton;
    std::optional<int64_t> givingUpAfter;
};

// The first display dialog command of a script; none when there is none or a
// parameter is not one System Events knows.
std::optional<DialogCommand> readDialog(std::string_view script);

}  // namespace standin
