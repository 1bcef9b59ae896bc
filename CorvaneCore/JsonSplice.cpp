/*
 * Checks a JSON text without building its value, finds the byte offsets of an object's members,
 * and splices a new value in between the untouched bytes. Control runs from accepts to topObject
 * or objectAt, which give an ObjectSpan, and on to withMember, which copies the text on either
 * side of the change. The scans only follow quotation marks, brackets and white space, so their
 * offsets mean something only for a text that accepts found valid. Offsets belong to the exact
 * text scanned: after one change the result has to be scanned again before the next.
 */
#include "JsonSplice.hpp"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "CancelToken.hpp"
#include "Json.hpp"

namespace corvane::json {

namespace {
namespace JsonSplice_cpp {

// Reads the document to its end, keeping nothing; stops when cancel is set
// or the nesting passes maxDepth.
struct Acceptor {
    const CancelToken* cancel = nullptr;
    // This flag and tooDeep tell accepts why the parse ended: sax_parse gives a plain false for
    // these as for a syntax fault.
    bool stopped = false;
    bool tooDeep = false;
    size_t depth = 0;

    bool goOn() {
        if (cancel && cancel->isCancelled()) stopped = true;
        return !stopped;
    }
    bool deeper() {
        // Counted before it is compared, so the 256th level still passes and the 257th sets the
        // flag. The false returned then ends the parse at once.
        if (++depth > maxDepth) tooDeep = true;
        return !tooDeep && goOn();
    }
    bool shallower() {
        --depth;
        return goOn();
    }
    bool null() { return goOn(); }
    bool boolean(bool) { return goOn(); }
    bool number_integer(Json::number_integer_t) { return goOn(); }
    bool number_unsigned(Json::number_unsigned_t) { return goOn(); }
    bool number_float(Json::number_float_t, const Json::string_t&) { return goOn(); }
    bool string(Json::string_t&) { return goOn(); }
    bool binary(Json::binary_t&) { return goOn(); }
    bool start_object(std::size_t) { return deeper(); }
    bool key(Json::string_t&) { return goOn(); }
    bool end_object() { return shallower(); }
    bool start_array(std::size_t) { return deeper(); }
    bool end_array() { return shallower(); }
    // Sets no flag, so that accepts can tell a syntax fault from a stop of its own.
    bool parse_error(std::size_t, const std::string&, const Json::exception&) { return false; }
};

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Gives text.size() when only white space is left, so callers compare with the size before they
// index.
size_t skipSpace(std::string_view text, size_t i) {
    while (i < text.size() && isSpace(text[i])) ++i;
    return i;
}

// From an opening quotation mark to past the closing one.
size_t skipString(std::string_view text, size_t i) {
    ++i;
    for (;;) {
        i = text.find_first_of("\"\\", i);
        if (i == std::string_view::npos) return text.size();
        if (text[i] == '"') return i + 1;
        i = std::min(i + 2, text.size());  // the escaped character, whatever it is
    }
}

// Gives the offset just past the value that starts at i. Brackets are counted without regard to
// their kind, which is enough because a valid text pairs them, and a loop rather than recursion
// keeps the stack flat.
size_t skipValue(std::string_view text, size_t i) {
    if (i >= text.size()) return text.size();
    const char first = text[i];
    if (first == '"') return skipString(text, i);
    if (first == '{' || first == '[') {
        size_t depth = 0;
        while (i < text.size()) {
            const char c = text[i];
            // Strings are jumped whole, so a bracket inside one does not count: in {"a":"}"} the
            // brace at 6 is passed over and the result is 9.
            if (c == '"') {
                i = skipString(text, i);
                continue;
            }
            if (c == '{' || c == '[') {
                ++depth;
            } else if ((c == '}' || c == ']') && --depth == 0) {
                return i + 1;
            }
            ++i;
        }
        return text.size();
    }
    // A number, true, false or null.
    while (i < text.size() && !isSpace(text[i]) && text[i] != ',' && text[i] != '}' && text[i] != ']') ++i;
    return i;
}

std::string decodeKey(std::string_view token) {
    if (token.size() < 2) return {};
    if (token.find('\\') == std::string_view::npos) return std::string(token.substr(1, token.size() - 2));
    const Json key = Json::parse(token.begin(), token.end(), nullptr, /*allow_exceptions=*/false);
    return key.is_string() ? key.get<std::string>() : std::string(token.substr(1, token.size() - 2));
}

// The spaces and tabs that begin the line holding pos.
std::string lineIndent(std::string_view text, size_t pos) {
    // At 0, pos - 1 would wrap round to the largest size_t and make rfind search the whole text.
    const size_t newline = pos == 0 ? std::string_view::npos : text.rfind('\n', pos - 1);
    const size_t start = newline == std::string_view::npos ? 0 : newline + 1;
    size_t end = start;
    while (end < pos && (text[end] == ' ' || text[end] == '\t')) ++end;
    return std::string(text.substr(start, end - start));
}

// How an object's members are laid out in the text.
struct Layout {
    bool multiline = true;
    std::string newline = "\n";
    std::string own;          // the indentation of the line the object opens on
    std::string indent;       // of its members' lines
    std::string unit = "  ";  // one level deeper
    std::string colon = ": ";
    std::string separator;           // before a member added after the last one
    std::string inlineComma = ", ";  // between two values on one line
};

Layout layoutOf(std::string_view text, const ObjectSpan& object, const ObjectSpan* enclosing) {
    Layout layout;
    // An empty object shows no layout of its own, so line breaks, unit and colon come from the
    // enclosing one, or from the defaults. Passing nullptr ends the recursion after one step. The
    // indentation is still worked out for this object: opened on a line indented by 2 with a unit
    // of 2, its members go at 4.
    if (object.members.empty()) {
        if (enclosing && !enclosing->members.empty()) layout = layoutOf(text, *enclosing, nullptr);
        layout.own = lineIndent(text, object.open);
        layout.indent = layout.own + layout.unit;
        return layout;
    }
    const MemberSpan& first = object.members.front();
    const std::string_view before = text.substr(object.open + 1, first.keyBegin - object.open - 1);
    const size_t lastBreak = before.rfind('\n');
    layout.multiline = lastBreak != std::string_view::npos;
    layout.own = lineIndent(text, object.open);
    layout.indent = layout.own;
    if (layout.multiline) {
        layout.newline = lastBreak > 0 && before[lastBreak - 1] == '\r' ? "\r\n" : "\n";
        layout.indent = std::string(before.substr(lastBreak + 1));
        // The unit is what the members add to the object's own line: 2 spaces outside and 6 inside
        // give 4. When the member line does not extend the object's, the unit is guessed as a tab
        // or two spaces.
        if (layout.indent.size() > layout.own.size() && layout.indent.starts_with(layout.own)) {
            layout.unit = layout.indent.substr(layout.own.size());
        } else {
            layout.unit = layout.indent.find('\t') != std::string::npos ? "\t" : "  ";
        }
    }
    layout.colon = std::string(text.substr(first.keyEnd, first.valueBegin - first.keyEnd));
    if (object.members.size() >= 2) {
        const MemberSpan& previous = object.members[object.members.size() - 2];
        const MemberSpan& last = object.members.back();
        // Comma and white space are copied from between the last two members, the nearest model
        // for one added after them.
        layout.separator = std::string(text.substr(previous.valueEnd, last.keyBegin - previous.valueEnd));
    } else if (layout.multiline) {
        layout.separator = "," + std::string(before);
    } else {
        // One member on a line shows no comma: spaced as its colon is.
        layout.separator = layout.colon.ends_with(' ') ? ", " : ",";
    }
    // Whether an object is multiline is judged before its first member only, so a later separator
    // may still hold a line break; a plain comma keeps that break out of nested values.
    if (!layout.multiline)
        layout.inlineComma = layout.separator.find('\n') == std::string::npos ? layout.separator : ",";
    return layout;
}

// The indent is that of the line the value begins on: elements go one unit deeper and the closing
// bracket returns to it. Scalars and empty containers go through write, so no line breaks appear
// inside {} or [].
void writeValue(std::string& out, const Json& value, const std::string& indent, const Layout& layout) {
    if (!value.is_structured() || value.empty()) {
        out += write(value);
        return;
    }
    const bool object = value.is_object();
    const std::string inner = indent + layout.unit;
    out += object ? '{' : '[';
    bool first = true;
    for (auto it = value.begin(); it != value.end(); ++it) {
        if (!first) out += layout.multiline ? "," : layout.inlineComma;
        first = false;
        if (layout.multiline) out += layout.newline + inner;
        // Only an object's iterator has a key; asking an array's for one throws.
        if (object) {
            appendQuoted(out, it.key());
            out += layout.colon;
        }
        writeValue(out, *it, inner, layout);
    }
    if (layout.multiline) out += layout.newline + indent;
    out += object ? '}' : ']';
}

}  // namespace JsonSplice_cpp
}  // namespace

Acceptance accepts(std::string_view text, const CancelToken* cancel) {
    JsonSplice_cpp::Acceptor acceptor{cancel};
    const bool valid = Json::sax_parse(text.begin(), text.end(), &acceptor);
    // Both flags are looked at before valid, which is false in either case.
    if (acceptor.stopped) return Acceptance::cancelled;
    if (acceptor.tooDeep) return Acceptance::tooDeep;
    // Past its first fault, or past the NUL byte that ends it for the reader,
    // a text may still nest deeper than parse() takes.
    const bool within = (valid && text.find('\0') == std::string_view::npos) || nestedWithin(text);
    if (!within) return Acceptance::tooDeep;
    return valid ? Acceptance::valid : Acceptance::invalid;
}

const MemberSpan* ObjectSpan::find(std::string_view key) const {
    // The pointer given leads into members, so it lasts only as long as this ObjectSpan is kept
    // unchanged.
    for (auto it = members.rbegin(); it != members.rend(); ++it)
        if (it->key == key) return &*it;
    return nullptr;
}

std::optional<ObjectSpan> topObject(std::string_view text) {
    // Offsets still count from the start of the text, mark included, so withMember copies the mark
    // along.
    size_t i = text.starts_with("\xEF\xBB\xBF") ? 3 : 0;
    i = JsonSplice_cpp::skipSpace(text, i);
    if (i >= text.size() || text[i] != '{') return std::nullopt;
    return objectAt(text, i);
}

ObjectSpan objectAt(std::string_view text, size_t open) {
    using namespace JsonSplice_cpp;
    ObjectSpan object;
    object.open = open;
    size_t i = skipSpace(text, open + 1);
    // Each turn starts on a key's quotation mark, and the closing brace ends the loop. For {"a":
    // 1} the key spans 1 to 4, the value 6 to 7, and close is 7.
    while (i < text.size() && text[i] == '"') {
        MemberSpan member;
        member.keyBegin = i;
        i = skipString(text, i);
        member.keyEnd = i;
        member.key = decodeKey(text.substr(member.keyBegin, member.keyEnd - member.keyBegin));
        i = skipSpace(text, i);
        if (i < text.size() && text[i] == ':') ++i;
        member.valueBegin = i = skipSpace(text, i);
        member.valueEnd = i = skipValue(text, i);
        object.members.push_back(std::move(member));
        i = skipSpace(text, i);
        if (i < text.size() && text[i] == ',') i = skipSpace(text, i + 1);
    }
    object.close = std::min(i, text.size());
    return object;
}

std::string withMember(std::string_view text, const ObjectSpan& object, std::string_view key, const Json& value,
                       const ObjectSpan* enclosing) {
    using namespace JsonSplice_cpp;
    const Layout layout = layoutOf(text, object, enclosing);
    std::string out;
    out.reserve(text.size() + 256);
    if (const MemberSpan* member = object.find(key)) {
        out.append(text.substr(0, member->valueBegin));
        // A replaced value is indented from its own key's line, which may differ from the first
        // member's.
        writeValue(out, value, layout.multiline ? lineIndent(text, member->keyBegin) : layout.indent, layout);
        out.append(text.substr(member->valueEnd));
        return out;
    }
    size_t at = object.open + 1;
    if (!object.members.empty()) {
        at = object.members.back().valueEnd;
        out.append(text.substr(0, at));
        out += layout.separator;
    } else {
        out.append(text.substr(0, at));
        if (layout.multiline) out += layout.newline + layout.indent;
    }
    appendQuoted(out, key);
    out += layout.colon;
    writeValue(out, value, layout.indent, layout);
    if (object.members.empty()) {
        // What lay between the braces was white space only.
        if (layout.multiline) out += layout.newline + layout.own;
        // Copying resumes at the closing brace, which drops the old white space between the
        // braces. With members present it resumes after the last value, so whatever stood before
        // the brace is kept.
        at = object.close;
    }
    out.append(text.substr(at));
    return out;
}

std::string compacted(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    size_t i = 0;
    while (i < text.size()) {
        const char c = text[i];
        // Strings are copied whole because white space inside them is content: {"a b": 1} gives
        // {"a b":1}.
        if (c == '"') {
            const size_t end = JsonSplice_cpp::skipString(text, i);
            out.append(text.substr(i, end - i));
            i = end;
            continue;
        }
        if (!JsonSplice_cpp::isSpace(c)) out += c;
        ++i;
    }
    return out;
}

}  // namespace corvane::json
