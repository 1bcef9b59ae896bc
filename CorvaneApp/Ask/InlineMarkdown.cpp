/*
 * Turns the inline Markdown of a piece of text into a flat list of styled runs. Parser::scan()
 * goes through the bytes once, building text, code and link nodes and leaving runs of "*", "_" and
 * "~" as delimiter nodes. resolveEmphasis() then pairs those delimiters and moves the nodes
 * between them into spans. flatten() walks the resulting tree, adding up styles on the way down
 * and joining neighbours of equal style. Anything that does not complete a construct stays in the
 * output as literal text.
 */
#include "InlineMarkdown.hpp"

#include <algorithm>
#include <unicode/uchar.h>

#include <list>

#include "Text.hpp"

namespace corvane::app::markdown {

namespace {
namespace InlineMarkdown_cpp {

// A delimiter is an interim kind: whatever marks the pairing leaves over are printed as they were
// typed.
enum class Kind { text, delimiter, code, emphasis, strong, strikethrough, link };

struct Node {
    Kind kind = Kind::text;
    std::string text;  // text and code
    // A run of "*", "_" or "~" that may open or close a span.
    char mark = 0;
    // count is the number of marks not yet used by a span and shrinks as spans form. original
    // keeps the scanned length, which the multiple-of-three rule needs.
    int count = 0;
    int original = 0;
    bool canOpen = false;
    bool canClose = false;
    // Cleared for a closer that found no opener and cannot open either, so that later searches
    // pass over it.
    bool active = true;
    std::string destination;  // link
    // A linked list lets a span take over a range of nodes by splicing, without copies and without
    // invalidating the iterators the pairing holds.
    std::list<Node> children;
};
using Nodes = std::list<Node>;

bool isASCIIPunctuation(char32_t c) {
    return (c >= '!' && c <= '/') || (c >= ':' && c <= '@') || (c >= '[' && c <= '`') || (c >= '{' && c <= '~');
}

// Punctuation as the flanking rules count it: punctuation and symbols.
bool isPunctuation(char32_t c) {
    // Beyond ASCII, u_ispunct covers the punctuation categories but not the symbols, so those are
    // added: the euro sign counts as a currency symbol.
    if (c < 128) return isASCIIPunctuation(c);
    const auto type = u_charType(UChar32(c));
    return u_ispunct(UChar32(c)) || type == U_MATH_SYMBOL || type == U_CURRENCY_SYMBOL || type == U_MODIFIER_SYMBOL ||
           type == U_OTHER_SYMBOL;
}

bool isSpace(char32_t c) { return text::isWhiteSpace(c); }

// The code point that ends just before pos; a line break at the start.
char32_t codePointBefore(std::string_view s, size_t pos) {
    if (pos == 0) return U'\n';
    // Steps back over UTF-8 continuation bytes, which have the form 10xxxxxx, to the lead byte:
    // for a two-byte "é" that is one step.
    size_t start = pos - 1;
    while (start > 0 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
    return text::nextCodePoint(s, start);
}

// The code point at pos; a line break at the end.
char32_t codePointAt(std::string_view s, size_t pos) {
    if (pos >= s.size()) return U'\n';
    return text::nextCodePoint(s, pos);
}

size_t runLength(std::string_view s, size_t pos, char c) {
    size_t end = pos;
    while (end < s.size() && s[end] == c) ++end;
    return end - pos;
}

// Where the code span that opens with the backtick run at pos ends (just past
// its closing run), or none when no run of the same length closes it.
std::optional<size_t> codeSpanEnd(std::string_view s, size_t pos) {
    // Runs are compared whole, so a shorter or longer run inside is content. In "``a`b``" the
    // single backtick is passed over and the result is 7, just past the closing pair.
    const size_t open = runLength(s, pos, '`');
    size_t at = pos + open;
    while (at < s.size()) {
        if (s[at] != '`') {
            ++at;
            continue;
        }
        const size_t length = runLength(s, at, '`');
        if (length == open) return at + length;
        at += length;
    }
    return std::nullopt;
}

std::string codeContent(std::string_view inner) {
    std::string content(inner);
    for (char& c : content)
        if (c == '\n' || c == '\r') c = ' ';
    const bool allSpaces = content.find_first_not_of(' ') == std::string::npos;
    // One space goes from each end, and only when both ends have one. This lets content begin or
    // end with a backtick: " `a` " becomes "`a`". Content made only of spaces is kept whole.
    if (!allSpaces && content.size() >= 2 && content.front() == ' ' && content.back() == ' ')
        content = content.substr(1, content.size() - 2);
    return content;
}

// The label is given as offsets into the source, still unparsed; the destination is a copy because
// its escapes are resolved.
struct LinkParts {
    size_t textBegin = 0;
    size_t textEnd = 0;
    std::string destination;
    size_t end = 0;  // just past the closing parenthesis
};

void skipBlanks(std::string_view s, size_t& at) {
    while (at < s.size() && (s[at] == ' ' || s[at] == '\t' || s[at] == '\n')) ++at;
}

// "[text](destination "title")" starting at the bracket at pos.
std::optional<LinkParts> linkAt(std::string_view s, size_t pos) {
    size_t at = pos + 1;
    int depth = 1;
    // Finds the bracket that closes the label. Nested brackets are counted, so in "[a [b] c](u)"
    // the label is "a [b] c". Escaped characters and code spans are jumped over, since a bracket
    // in them must not count.
    while (at < s.size()) {
        const char c = s[at];
        if (c == '\\' && at + 1 < s.size()) {
            at += 2;
            continue;
        }
        if (c == '`') {
            // A backtick run that nothing closes is skipped whole, as scan() does with it.
            at = codeSpanEnd(s, at).value_or(at + runLength(s, at, '`'));
            continue;
        }
        if (c == '[') ++depth;
        if (c == ']' && --depth == 0) break;
        ++at;
    }
    // The break leaves depth at 0 with the position on the closing bracket; running off the end
    // leaves it above 0.
    if (depth != 0) return std::nullopt;
    LinkParts parts;
    parts.textBegin = pos + 1;
    parts.textEnd = at;
    ++at;
    if (at >= s.size() || s[at] != '(') return std::nullopt;
    ++at;
    skipBlanks(s, at);
    // The form in angle brackets may contain spaces, but a line break or a second "<" before the
    // ">" rules the link out.
    if (at < s.size() && s[at] == '<') {
        const size_t close = s.find_first_of(">\n<", at + 1);
        if (close == std::string_view::npos || s[close] != '>') return std::nullopt;
        parts.destination = std::string(s.substr(at + 1, close - at - 1));
        at = close + 1;
    } else {
        int parens = 0;
        const size_t start = at;
        while (at < s.size()) {
            const char c = s[at];
            if (c == '\\' && at + 1 < s.size() && isASCIIPunctuation(char32_t(s[at + 1]))) {
                parts.destination += s[at + 1];
                at += 2;
                continue;
            }
            if (c == ' ' || c == '\t' || c == '\n' || static_cast<unsigned char>(c) < 0x20) break;
            if (c == '(') ++parens;
            // A closing parenthesis at depth 0 belongs to the link and ends the destination. In
            // "(a(b)c)" the inner pair takes parens to 1 and back to 0, and the last one breaks
            // out. That last decrement leaves -1, which is why the check below asks for more than
            // 0.
            if (c == ')' && parens-- == 0) break;
            parts.destination += c;
            ++at;
        }
        // Open parentheses left over fail the link. An empty destination is accepted only when the
        // closing parenthesis follows directly, as in "[a]()".
        if (parens > 0 || (at == start && (at >= s.size() || s[at] != ')'))) return std::nullopt;
    }
    const size_t beforeTitle = at;
    skipBlanks(s, at);
    // A title needs a blank between it and the destination. It is checked for its closing quote
    // and then skipped, not stored.
    if (at < s.size() && at > beforeTitle && (s[at] == '"' || s[at] == '\'' || s[at] == '(')) {
        const char close = s[at] == '(' ? ')' : s[at];
        ++at;
        while (at < s.size() && s[at] != close) at += (s[at] == '\\' && at + 1 < s.size()) ? 2 : 1;
        if (at >= s.size()) return std::nullopt;
        ++at;
        skipBlanks(s, at);
    }
    if (at >= s.size() || s[at] != ')') return std::nullopt;
    parts.end = at + 1;
    return parts;
}

bool isSchemeChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' || c == '.' ||
           c == '-';
}

// "<scheme:...>" or "<someone@example.com>" at pos: the text and the destination.
std::optional<std::pair<std::string, std::string>> autolinkAt(std::string_view s, size_t pos, size_t& end) {
    // The position in end is meaningful only when a value is returned, as it is written before the
    // address form has been checked.
    const size_t close = s.find('>', pos + 1);
    if (close == std::string_view::npos) return std::nullopt;
    const std::string_view inner = s.substr(pos + 1, close - pos - 1);
    for (char c : inner)
        if (c == ' ' || c == '<' || static_cast<unsigned char>(c) < 0x20) return std::nullopt;
    const size_t colon = inner.find(':');
    // The colon must stand at index 2 to 32, so a one-letter scheme such as "a:" is refused, and
    // reading inner[0] is in range whenever it is reached.
    const bool schemeOK = colon != std::string_view::npos && colon >= 2 && colon <= 32 &&
                          ((inner[0] >= 'a' && inner[0] <= 'z') || (inner[0] >= 'A' && inner[0] <= 'Z')) &&
                          std::all_of(inner.begin(), inner.begin() + colon, isSchemeChar);
    end = close + 1;
    if (schemeOK) return std::make_pair(std::string(inner), std::string(inner));
    const size_t at = inner.find('@');
    // The "@" may be neither the first nor the last character. A second one fails the domain
    // check, which admits letters, digits, hyphens and dots.
    if (at == std::string_view::npos || at == 0 || at + 1 >= inner.size()) return std::nullopt;
    const std::string_view domain = inner.substr(at + 1);
    const bool domainOK = std::all_of(domain.begin(), domain.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.';
    });
    if (!domainOK || inner.find('\\') != std::string_view::npos) return std::nullopt;
    return std::make_pair(std::string(inner), "mailto:" + std::string(inner));
}

void append(std::vector<Run>& out, const Run& style, std::string_view text) {
    if (text.empty()) return;
    // Joining here means literal leftovers and the text around them come out as one run.
    if (!out.empty() && out.back().sameStyle(style)) {
        out.back().text += text;
        return;
    }
    Run run = style;
    run.text = std::string(text);
    out.push_back(std::move(run));
}

void flatten(const Nodes& nodes, const Run& style, std::vector<Run>& out) {
    for (const Node& node : nodes) {
        // Each node starts from a copy of its parent's style, so nested spans add up and siblings
        // do not affect each other.
        Run inner = style;
        switch (node.kind) {
            case Kind::text:
                append(out, style, node.text);
                break;
            case Kind::delimiter:
                // Prints the marks no span used: "**a*" gives a literal "*" followed by an
                // emphasised "a".
                append(out, style, std::string(size_t(node.count), node.mark));
                break;
            case Kind::code:
                inner.code = true;
                append(out, inner, node.text);
                break;
            case Kind::emphasis:
                inner.emphasis = true;
                flatten(node.children, inner, out);
                break;
            case Kind::strong:
                inner.strong = true;
                flatten(node.children, inner, out);
                break;
            case Kind::strikethrough:
                inner.strikethrough = true;
                flatten(node.children, inner, out);
                break;
            case Kind::link:
                inner.link = node.destination;
                flatten(node.children, inner, out);
                break;
        }
    }
}

class Parser {
public:
    // The source is only viewed, so it must outlive the parser. An instance parses once, because
    // parse() moves the nodes out.
    Parser(std::string_view source, bool linksAllowed) : s_(source), linksAllowed_(linksAllowed) {}

    Nodes parse() {
        scan();
        resolveEmphasis(nodes_);
        return std::move(nodes_);
    }

private:
    // Plain characters gather in pending_, and push() flushes them before adding a node, which
    // keeps the source order. Every branch moves the position on by at least one byte, so the loop
    // ends.
    void scan() {
        size_t at = 0;
        while (at < s_.size()) {
            const char c = s_[at];
            // An escaped mark goes straight to pending_ and so can never become a delimiter or
            // open a link. A backslash before anything else stays in the text.
            if (c == '\\' && at + 1 < s_.size() && isASCIIPunctuation(char32_t(s_[at + 1]))) {
                pending_ += s_[at + 1];
                at += 2;
            } else if (c == '`') {
                const size_t open = runLength(s_, at, '`');
                if (auto end = codeSpanEnd(s_, at)) {
                    Node code;
                    code.kind = Kind::code;
                    // The length is the end less both backtick runs and the start: for "`ab`" that
                    // is 4 - 1 - 0 - 1 = 2.
                    code.text = codeContent(s_.substr(at + open, *end - open - at - open));
                    push(std::move(code));
                    at = *end;
                } else {
                    // The run is consumed whole. Trying again from its second backtick would make
                    // "``a`" a code span.
                    pending_.append(open, '`');
                    at += open;
                }
            } else if (c == '<') {
                size_t end = 0;
                if (auto autolink = autolinkAt(s_, at, end)) {
                    Node link;
                    link.kind = Kind::link;
                    link.destination = autolink->second;
                    Node label;
                    label.text = autolink->first;
                    link.children.push_back(std::move(label));
                    push(std::move(link));
                    at = end;
                } else {
                    pending_ += c;
                    ++at;
                }
            } else if (c == '!' && at + 1 < s_.size() && s_[at + 1] == '[') {
                if (auto image = linkAt(s_, at + 1)) {
                    // Only the description is shown, as plain text.
                    const auto alt = s_.substr(image->textBegin, image->textEnd - image->textBegin);
                    std::vector<Run> runs;
                    // The description is parsed so that its marks disappear, then reduced to text.
                    // It goes to pending_ and is not scanned again, so marks left in it stay
                    // literal.
                    flatten(Parser(alt, false).parse(), Run{}, runs);
                    pending_ += plainText(runs);
                    at = image->end;
                } else {
                    pending_ += c;
                    ++at;
                }
            } else if (c == '[' && linksAllowed_) {
                if (auto parts = linkAt(s_, at)) {
                    Node link;
                    link.kind = Kind::link;
                    link.destination = parts->destination;
                    // The label gets its own parser, so a mark inside it never pairs with one
                    // outside, and bracket links do not nest.
                    link.children =
                        Parser(s_.substr(parts->textBegin, parts->textEnd - parts->textBegin), false).parse();
                    push(std::move(link));
                    at = parts->end;
                } else {
                    pending_ += c;
                    ++at;
                }
            } else if (c == '*' || c == '_' || c == '~') {
                const size_t length = runLength(s_, at, c);
                // Three or more tildes are never a strikethrough mark.
                if (c == '~' && length > 2) {
                    pending_.append(length, c);
                } else {
                    push(delimiter(c, at, length));
                }
                at += length;
            } else {
                pending_ += c;
                ++at;
            }
        }
        flush();
    }

    Node delimiter(char c, size_t at, size_t length) const {
        const char32_t before = codePointBefore(s_, at);
        const char32_t after = codePointAt(s_, at + length);
        // A run can open when text follows it and close when text precedes it; next to
        // punctuation, the other side must be a space or punctuation as well.
        const bool left = !isSpace(after) && (!isPunctuation(after) || isSpace(before) || isPunctuation(before));
        const bool right = !isSpace(before) && (!isPunctuation(before) || isSpace(after) || isPunctuation(after));
        Node node;
        node.kind = Kind::delimiter;
        node.mark = c;
        node.count = node.original = int(length);
        if (c == '_') {
            // Underscores are stricter, so they do nothing inside a word: in "snake_case" the mark
            // touches letters on both sides and can neither open nor close, while a "*" there
            // could do both.
            node.canOpen = left && (!right || isPunctuation(before));
            node.canClose = right && (!left || isPunctuation(after));
        } else {
            node.canOpen = left;
            node.canClose = right;
        }
        return node;
    }

    void flush() {
        if (pending_.empty()) return;
        Node node;
        node.text = std::move(pending_);
        // A moved-from string has an unspecified value, so it is emptied explicitly before it is
        // reused.
        pending_.clear();
        nodes_.push_back(std::move(node));
    }

    void push(Node node) {
        flush();
        nodes_.push_back(std::move(node));
    }

    // The delimiter algorithm of the usual Markdown rules: each closer takes
    // the nearest opener of its kind before it, and what lies between
    // becomes the span.
    static void resolveEmphasis(Nodes& nodes) {
        auto closer = nodes.begin();
        while (closer != nodes.end()) {
            if (closer->kind != Kind::delimiter || !closer->active || !closer->canClose) {
                ++closer;
                continue;
            }
            auto opener = closer;
            bool found = false;
            while (opener != nodes.begin()) {
                // Walking backwards from the closer makes the nearest fitting opener win.
                --opener;
                if (opener->kind != Kind::delimiter || !opener->active || !opener->canOpen ||
                    opener->mark != closer->mark)
                    continue;
                if (closer->mark == '~') {
                    // Tildes pair only with a run of equal length, so "~~a~" stays literal. An
                    // unequal run is passed over and the search goes on.
                    if (opener->count == closer->count) {
                        found = true;
                        break;
                    }
                    continue;
                }
                // When either run could both open and close, lengths that add up to a multiple of
                // 3 do not pair unless both are multiples of 3. In "*foo**bar*" the middle run
                // gives 1 + 2 = 3 and is refused, so the outer marks pair around "foo**bar".
                const bool ruledOut = (opener->canClose || closer->canOpen) &&
                                      (opener->original + closer->original) % 3 == 0 &&
                                      !(opener->original % 3 == 0 && closer->original % 3 == 0);
                if (!ruledOut) {
                    found = true;
                    break;
                }
            }
            if (!found) {
                // A run that can also open stays active, as a later closer may still use it.
                if (!closer->canOpen) closer->active = false;
                ++closer;
                continue;
            }
            Node span;
            int use = 1;
            if (closer->mark == '~') {
                span.kind = Kind::strikethrough;
                use = opener->count;
            } else {
                // Two marks are taken whenever both sides have them. "***a***" first becomes
                // strong with one mark left on each side, and the next round wraps that in
                // emphasis.
                use = opener->count >= 2 && closer->count >= 2 ? 2 : 1;
                span.kind = use == 2 ? Kind::strong : Kind::emphasis;
            }
            // Moves the nodes strictly between the two runs. Delimiters among them leave the list,
            // so no later closer can reach across the span's edge.
            span.children.splice(span.children.end(), nodes, std::next(opener), closer);
            for (Node& inside : span.children) inside.active = false;
            opener->count -= use;
            closer->count -= use;
            nodes.insert(closer, std::move(span));
            if (opener->count == 0) nodes.erase(opener);
            // A closer with marks left is not advanced: the next round looks for a further opener
            // for them. When it is used up, the walk continues with the node after it.
            if (closer->count == 0) closer = nodes.erase(closer);
        }
    }

    std::string_view s_;
    bool linksAllowed_;
    Nodes nodes_;
    std::string pending_;
};

}  // namespace InlineMarkdown_cpp
}  // namespace

std::vector<Run> parseInline(std::string_view text) {
    std::vector<Run> runs;
    InlineMarkdown_cpp::flatten(InlineMarkdown_cpp::Parser(text, true).parse(), Run{}, runs);
    return runs;
}

// Only the text survives; styles and link destinations are dropped.
std::string plainText(const std::vector<Run>& runs) {
    std::string out;
    for (const Run& run : runs) out += run.text;
    return out;
}

}  // namespace corvane::app::markdown
