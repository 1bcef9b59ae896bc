#pragma once
// Recognises the scripts the stand-in knows. A known script is a template with
// marks (⟨NAME⟩) where values go; a script matches when its text equals the
// template byte for byte outside the marks and every mark holds a value of its
// kind. Marks of one name that occur twice must hold the same value.
//
// Kinds of marks:
//   ⟨ID⟩             a decimal integer with an optional minus sign
//   ⟨BOOL⟩           true or false
//   ⟨ACTION⟩         send or save
//   ⟨CANDIDATES⟩, ⟨BUTTONS⟩
//                    a list of string literals: "{", literals joined by ", ", "}"
//   any other name   one AppleScript string literal

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace standin {

struct Match {
    std::string script;  // the template's name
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

// Matches a script against every known template; none when it is not one of them.
std::optional<Match> matchScript(std::string_view script);

}  // namespace standin
