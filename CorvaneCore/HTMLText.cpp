// HTML to plain text (stripHTML): drops style, script, head and comments, turns
// line-ending tags into line ends, removes the other tags, replaces the common
// entities and tidies blanks.

#include <unicode/uchar.h>

#include <cstring>
#include <utility>

#include "MIMEInternal.hpp"
#include "Text.hpp"

namespace corvane::MIME {

namespace {
namespace HTMLText_cpp {

// The tag patterns are matched by hand so that the time stays linear: a regular
// expression engine retries "<style[\s\S]*?</style>" or "<[^>]+>" from every
// "<" to the end of the text when nothing closes it, which takes quadratic time
// on long runs of unclosed tags. The meaning is that of the patterns, matched
// case-insensitively with Unicode case folding (U+017F folds to "s").

// Length of the match of the lower-case ASCII word at s[pos], or npos.
size_t matchFolded(std::string_view s, size_t pos, std::string_view word) {
    size_t i = pos;
    for (char w : word) {
        if (i < s.size()) {
            char c = s[i];
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
            if (c == w) {
                ++i;
                continue;
            }
        }
        if (w == 's' && s.substr(i, 2) == "\xC5\xBF") {  // U+017F LATIN SMALL LETTER LONG S
            i += 2;
            continue;
        }
        if (w == 'k' && s.substr(i, 3) == "\xE2\x84\xAA") {  // U+212A KELVIN SIGN
            i += 3;
            continue;
        }
        return npos;
    }
    return i - pos;
}

// Position and length of the next "<" + word (folded) at or after from.
std::pair<size_t, size_t> findTag(std::string_view s, std::string_view word, size_t from) {
    while (true) {
        size_t p = s.find('<', from);
        if (p == npos) return {npos, 0};
        size_t n = matchFolded(s, p + 1, word);
        if (n != npos) return {p, n + 1};
        from = p + 1;
    }
}

// Every step only ever shortens the text, so each one rewrites it in place: a
// write position trails the read position, and what is still to be read is
// never overwritten. No step copies the text.
class Rewriter {
public:
    explicit Rewriter(std::string& s) : s_(s) {}
    std::string_view text() const { return s_; }
    // Keeps the bytes [from, to) of the original text.
    void keep(size_t from, size_t to) {
        if (w_ != from && to > from) std::memmove(&s_[w_], &s_[from], to - from);
        w_ += to - from;
    }
    void put(std::string_view bytes) {
        std::memcpy(&s_[w_], bytes.data(), bytes.size());
        w_ += bytes.size();
    }
    void put(char c) { s_[w_++] = c; }
    // Drops written spaces at the end of what was written so far.
    void dropWrittenSpaces() {
        while (w_ > 0 && s_[w_ - 1] == ' ') --w_;
    }
    void finish(size_t from) {
        keep(from, s_.size());
        s_.resize(w_);
    }

private:
    std::string& s_;
    size_t w_ = 0;
};

// Removes every shortest "<" + open ... "<" + close span.
void removeSpans(std::string& str, std::string_view open, std::string_view close) {
    Rewriter r(str);
    std::string_view s = r.text();
    size_t i = 0;
    while (true) {
        auto [p, openLen] = findTag(s, open, i);
        if (p == npos) break;
        auto [q, closeLen] = findTag(s, close, p + openLen);
        if (q == npos) break;  // nothing closes it, so nothing later closes either
        r.keep(i, p);
        i = q + closeLen;
    }
    r.finish(i);
}

void removeComments(std::string& str) {
    Rewriter r(str);
    std::string_view s = r.text();
    size_t i = 0;
    while (true) {
        size_t p = s.find("<!--", i);
        if (p == npos) break;
        size_t q = s.find("-->", p + 4);
        if (q == npos) break;
        r.keep(i, p);
        i = q + 3;
    }
    r.finish(i);
}

// Length of a line-ending tag at s[p] ("<br\s*/?>", "</p>", "</div>", "</tr>",
// "</li>", "</h1>" ... "</h6>"), or npos.
size_t lineEndingTag(std::string_view s, size_t p) {
    size_t n = matchFolded(s, p + 1, "br");
    if (n != npos) {
        size_t i = p + 1 + n;
        while (i < s.size()) {
            size_t next = i;
            if (!text::isWhiteSpace(text::nextCodePoint(s, next))) break;
            i = next;
        }
        if (i < s.size() && s[i] == '/') ++i;
        if (i < s.size() && s[i] == '>') return i + 1 - p;
        return npos;
    }
    for (std::string_view word : {"/p>", "/div>", "/tr>", "/li>"}) {
        n = matchFolded(s, p + 1, word);
        if (n != npos) return n + 1;
    }
    n = matchFolded(s, p + 1, "/h");
    if (n != npos) {
        size_t i = p + 1 + n;
        if (i + 1 < s.size() && s[i] >= '1' && s[i] <= '6' && s[i + 1] == '>') return i + 2 - p;
    }
    return npos;
}

void replaceLineEndingTags(std::string& str) {
    Rewriter r(str);
    std::string_view s = r.text();
    size_t i = 0;
    size_t from = 0;
    while (true) {
        size_t p = s.find('<', from);
        if (p == npos) break;
        size_t n = lineEndingTag(s, p);
        if (n == npos) {
            from = p + 1;
            continue;
        }
        r.keep(i, p);
        r.put('\n');
        i = from = p + n;
    }
    r.finish(i);
}

// "<[^>]+>" replaced by nothing.
void removeTags(std::string& str) {
    Rewriter r(str);
    std::string_view s = r.text();
    size_t i = 0;
    size_t from = 0;
    while (true) {
        size_t p = s.find('<', from);
        if (p == npos) break;
        size_t q = s.find('>', p + 1);
        if (q == npos) break;
        if (q == p + 1) {  // "<>" holds no character between
            from = p + 1;
            continue;
        }
        r.keep(i, p);
        i = from = q + 1;
    }
    r.finish(i);
}

// Replaces every entity by its shorter replacement.
void replaceLiteral(std::string& str, std::string_view entity, std::string_view replacement) {
    Rewriter r(str);
    std::string_view s = r.text();
    size_t i = 0;
    for (size_t p = s.find(entity); p != npos; p = s.find(entity, i)) {
        r.keep(i, p);
        r.put(replacement);
        i = p + entity.size();
    }
    r.finish(i);
}

// "&#(\d+);" replaced by nothing; \d is any Unicode decimal digit.
void removeDecimalReferences(std::string& str) {
    Rewriter r(str);
    std::string_view s = r.text();
    size_t i = 0;
    size_t from = 0;
    while (true) {
        size_t p = s.find("&#", from);
        if (p == npos) break;
        size_t j = p + 2;
        size_t digits = 0;
        while (j < s.size()) {
            size_t next = j;
            if (u_charType(static_cast<UChar32>(text::nextCodePoint(s, next))) != U_DECIMAL_DIGIT_NUMBER) break;
            j = next;
            ++digits;
        }
        if (digits == 0 || j >= s.size() || s[j] != ';') {
            from = p + 1;
            continue;
        }
        r.keep(i, p);
        i = from = j + 1;
    }
    r.finish(i);
}

bool isInvisibleBlank(char32_t c) {
    switch (c) {
        case U' ':
        case U'\t':
        case 0x200B:
        case 0x200C:
        case 0xFEFF:
        case 0x00AD:
        case 0x2007:
        case 0x034F:
        case 0x00A0:
            return true;
        default:
            return false;
    }
}

// "[ \t\u200B\u200C\uFEFF\u00AD\u2007\u034F\u00A0]+" replaced by one space.
void collapseInvisibleRuns(std::string& str) {
    Rewriter r(str);
    std::string_view s = r.text();
    size_t i = 0;
    size_t kept = 0;  // start of the bytes not yet handed on
    while (i < s.size()) {
        auto b = static_cast<unsigned char>(s[i]);
        if (b != ' ' && b != '\t' && b < 0x80) {
            ++i;
            continue;
        }
        size_t next = i;
        if (!isInvisibleBlank(text::nextCodePoint(s, next))) {
            i = next;
            continue;
        }
        while (next < s.size()) {
            size_t after = next;
            if (!isInvisibleBlank(text::nextCodePoint(s, after))) break;
            next = after;
        }
        if (next - i == 1 && s[i] == ' ') {  // a single space stays as it is
            i = next;
            continue;
        }
        r.keep(kept, i);
        r.put(' ');
        i = kept = next;
    }
    r.finish(kept);
}

// " *\n *" replaced by one LF, then "\n{3,}" by two LFs.
void tidyLineEnds(std::string& str) {
    Rewriter r(str);
    std::string_view s = r.text();
    size_t kept = 0;
    size_t i = s.find('\n');
    while (i != npos) {
        r.keep(kept, i);
        r.dropWrittenSpaces();
        size_t run = 0;
        while (i < s.size() && (s[i] == '\n' || s[i] == ' ')) {
            if (s[i] == '\n') ++run;
            ++i;
        }
        r.put(std::string_view("\n\n", run >= 2 ? 2 : 1));
        kept = i;
        i = s.find('\n', i);
    }
    r.finish(kept);
}

}  // namespace HTMLText_cpp
}  // namespace

std::string stripOwned(std::string s) {
    HTMLText_cpp::removeSpans(s, "style", "/style>");
    HTMLText_cpp::removeSpans(s, "script", "/script>");
    HTMLText_cpp::removeSpans(s, "head", "/head>");
    HTMLText_cpp::removeComments(s);
    HTMLText_cpp::replaceLineEndingTags(s);
    HTMLText_cpp::removeTags(s);
    static constexpr std::pair<std::string_view, std::string_view> entities[] = {
        {"&nbsp;", " "}, {"&amp;", "&"},  {"&lt;", "<"},  {"&gt;", ">"}, {"&quot;", "\""},
        {"&#39;", "'"},  {"&apos;", "'"}, {"&zwnj;", ""}, {"&zwj;", ""}, {"&shy;", ""},
    };
    if (s.find('&') != npos)
        for (auto [entity, replacement] : entities) HTMLText_cpp::replaceLiteral(s, entity, replacement);
    HTMLText_cpp::removeDecimalReferences(s);
    HTMLText_cpp::collapseInvisibleRuns(s);
    HTMLText_cpp::tidyLineEnds(s);
    trimInPlace(s);
    return s;
}

std::string stripHTML(std::string_view html) { return stripOwned(std::string(html)); }

}  // namespace corvane::MIME
