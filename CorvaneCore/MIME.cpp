#include "MIME.hpp"

#include <unicode/locid.h>
#include <unicode/parsepos.h>
#include <unicode/smpdtfmt.h>
#include <unicode/uchar.h>
#include <unicode/ucnv.h>
#include <unicode/unistr.h>

#include <array>
#include <cmath>
#include <cstring>
#include <memory>

#include "Text.hpp"

namespace corvane {

namespace {

constexpr size_t npos = std::string_view::npos;

// ---- user-perceived characters -------------------------------------------
//
// A search for a one-character separator such as ":" or "," must find it only
// where it stands as a whole character: not when a combining mark follows it
// (":" + U+0301 is one character that is not ":"), not after a prepended mark,
// and an LF that ends a CR LF pair is not an LF of its own.

bool extendsPrevious(char32_t c) {
    auto v = u_getIntPropertyValue(static_cast<UChar32>(c), UCHAR_GRAPHEME_CLUSTER_BREAK);
    return v == U_GCB_EXTEND || v == U_GCB_ZWJ || v == U_GCB_SPACING_MARK;
}

bool joinsNext(char32_t c) {
    return u_getIntPropertyValue(static_cast<UChar32>(c), UCHAR_GRAPHEME_CLUSTER_BREAK) == U_GCB_PREPEND;
}

char32_t codePointBefore(std::string_view s, size_t pos) {
    size_t start = pos;
    while (start > 0 && pos - start < 4) {
        --start;
        if ((static_cast<unsigned char>(s[start]) & 0xC0) != 0x80) break;
    }
    size_t i = start;
    char32_t c = text::nextCodePoint(s, i);
    return i == pos ? c : U'\uFFFD';
}

// Whether the ASCII byte at pos is one whole user-perceived character.
bool standsAlone(std::string_view s, size_t pos) {
    if (pos + 1 < s.size()) {
        auto next = static_cast<unsigned char>(s[pos + 1]);
        if (next >= 0x80) {
            size_t i = pos + 1;
            if (extendsPrevious(text::nextCodePoint(s, i))) return false;
        } else if (s[pos] == '\r' && next == '\n') {
            return false;
        }
    }
    if (pos > 0) {
        auto prev = static_cast<unsigned char>(s[pos - 1]);
        if (prev >= 0x80) {
            if (joinsNext(codePointBefore(s, pos))) return false;
        } else if (prev == '\r' && s[pos] == '\n') {
            return false;
        }
    }
    return true;
}

size_t findCharacter(std::string_view s, char c, size_t from = 0) {
    while (from <= s.size()) {
        size_t p = s.find(c, from);
        if (p == npos || standsAlone(s, p)) return p;
        from = p + 1;
    }
    return npos;
}

size_t findLastCharacter(std::string_view s, char c) {
    size_t from = npos;
    while (true) {
        size_t p = s.rfind(c, from);
        if (p == npos || standsAlone(s, p)) return p;
        if (p == 0) return npos;
        from = p - 1;
    }
}

std::vector<std::string_view> splitAtCharacter(std::string_view s, char c, bool dropEmpty) {
    std::vector<std::string_view> pieces;
    size_t start = 0;
    while (true) {
        size_t p = findCharacter(s, c, start);
        auto piece = s.substr(start, p == npos ? npos : p - start);
        if (!(dropEmpty && piece.empty())) pieces.push_back(piece);
        if (p == npos) break;
        start = p + 1;
    }
    return pieces;
}

// ICU takes 32-bit lengths; longer texts are never a real header or date.
constexpr size_t kICULimit = 1u << 28;

size_t findBytes(std::string_view haystack, std::string_view needle, size_t from = 0) {
    if (from > haystack.size()) return npos;
    if (needle.empty()) return from;
    // glibc's memmem runs in linear time whatever the needle.
    const void* p = memmem(haystack.data() + from, haystack.size() - from, needle.data(), needle.size());
    return p ? static_cast<size_t>(static_cast<const char*>(p) - haystack.data()) : npos;
}

void crlfToLFInPlace(std::string& s) {
    size_t r = s.find('\r');
    if (r == npos) return;
    size_t w = r;
    while (r < s.size()) {
        if (s[r] == '\r' && r + 1 < s.size() && s[r + 1] == '\n') {
            ++r;
            continue;
        }
        size_t next = s.find('\r', r + 1);
        size_t end = next == npos ? s.size() : next;
        std::memmove(&s[w], &s[r], end - r);
        w += end - r;
        r = end;
    }
    s.resize(w);
}

// UTF-8 with repair, keeping the bytes' own buffer when they are valid.
std::string repairOwned(std::string bytes) {
    if (text::isValidUTF8(bytes)) return bytes;
    return text::repairUTF8(bytes);
}

const std::string* lookup(const MIME::HeaderTable& headers, std::string_view name) {
    auto it = headers.find(name);
    return it == headers.end() ? nullptr : &it->second;
}

// ---- HTML stripping ---------------------------------------------------------
//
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
        case U' ': case U'\t': case 0x200B: case 0x200C: case 0xFEFF: case 0x00AD: case 0x2007: case 0x034F:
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

bool isBlankOrLineEndFast(char32_t c) {
    if (c < 0x80) return c == ' ' || (c >= 0x09 && c <= 0x0D);
    return text::isBlankOrLineEnd(c);
}

// Trims blanks and line ends at both ends of valid UTF-8 without copying.
void trimInPlace(std::string& s) {
    size_t end = s.size();
    while (end > 0) {
        size_t start = end - 1;
        while (start > 0 && end - start < 4 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
        size_t i = start;
        if (!isBlankOrLineEndFast(text::nextCodePoint(s, i))) break;
        end = start;
    }
    s.erase(end);
    size_t start = 0;
    while (start < s.size()) {
        size_t next = start;
        if (!isBlankOrLineEndFast(text::nextCodePoint(s, next))) break;
        start = next;
    }
    s.erase(0, start);
}

std::string stripOwned(std::string s) {
    removeSpans(s, "style", "/style>");
    removeSpans(s, "script", "/script>");
    removeSpans(s, "head", "/head>");
    removeComments(s);
    replaceLineEndingTags(s);
    removeTags(s);
    static constexpr std::pair<std::string_view, std::string_view> entities[] = {
        {"&nbsp;", " "}, {"&amp;", "&"},  {"&lt;", "<"},  {"&gt;", ">"},   {"&quot;", "\""},
        {"&#39;", "'"},  {"&apos;", "'"}, {"&zwnj;", ""}, {"&zwj;", ""}, {"&shy;", ""},
    };
    if (s.find('&') != npos)
        for (auto [entity, replacement] : entities) replaceLiteral(s, entity, replacement);
    removeDecimalReferences(s);
    collapseInvisibleRuns(s);
    tidyLineEnds(s);
    trimInPlace(s);
    return s;
}

// ---- dates --------------------------------------------------------------------

bool isLineTerminator(UChar c) {
    return (c >= 0x0A && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029;
}

// What "\s*\(.*\)$" replaced by nothing leaves: the last line's parenthesised
// tail and the white space before it go. Linear in the length of the text.
icu::UnicodeString withoutTrailingComment(const icu::UnicodeString& u) {
    int32_t len = u.length();
    if (len == 0) return u;
    // "$" matches at the end, or before one line terminator (or CR LF) ending the text.
    int32_t end = len;
    if (len >= 2 && u[len - 2] == u'\r' && u[len - 1] == u'\n')
        end = len - 2;
    else if (isLineTerminator(u[len - 1]))
        end = len - 1;
    if (end < 2 || u[end - 1] != u')') return u;
    // "." never crosses a line terminator: the "(" must be on the last line.
    int32_t lineStart = end - 1;
    while (lineStart > 0 && !isLineTerminator(u[lineStart - 1])) --lineStart;
    int32_t open = u.indexOf(u'(', lineStart);
    if (open < 0 || open > end - 2) return u;
    int32_t start = open;
    while (start > 0 && u_hasBinaryProperty(u[start - 1], UCHAR_WHITE_SPACE)) --start;
    icu::UnicodeString out(u, 0, start);
    out.append(u, end, len - end);
    return out;
}

struct DateReaders {
    std::vector<std::unique_ptr<icu::SimpleDateFormat>> formats;
    DateReaders() {
        for (const char* pattern : {"EEE, d MMM yyyy HH:mm:ss Z", "d MMM yyyy HH:mm:ss Z", "EEE, d MMM yyyy HH:mm Z"}) {
            UErrorCode status = U_ZERO_ERROR;
            auto f = std::make_unique<icu::SimpleDateFormat>(icu::UnicodeString(pattern), icu::Locale("en_US_POSIX"),
                                                             status);
            if (U_FAILURE(status)) continue;
            f->setLenient(false);
            formats.push_back(std::move(f));
        }
    }
};

// ---- charsets -----------------------------------------------------------------

// A single-byte charset through its ICU converter, in pieces small enough for
// ICU's 32-bit lengths.
std::string viaConverter(std::string_view bytes, const char* name) {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<UConverter, void (*)(UConverter*)> conv(ucnv_open(name, &status), ucnv_close);
    if (U_FAILURE(status) || !conv) return text::repairUTF8(bytes);
    constexpr size_t piece = 1 << 24;
    std::string out;
    out.reserve(bytes.size());
    for (size_t at = 0; at < bytes.size(); at += piece) {
        auto chunk = bytes.substr(at, piece);
        icu::UnicodeString u(chunk.data(), static_cast<int32_t>(chunk.size()), conv.get(), status);
        if (U_FAILURE(status)) return text::repairUTF8(bytes);
        u.toUTF8String(out);
    }
    return out;
}

std::string latin1(std::string_view bytes) {
    size_t high = 0;
    for (char ch : bytes) high += static_cast<unsigned char>(ch) >= 0x80;
    if (high == 0) return std::string(bytes);
    std::string out;
    out.reserve(bytes.size() + high);
    for (char ch : bytes) text::appendCodePoint(out, static_cast<unsigned char>(ch));
    return out;
}

// Bytes in a charset to text, reusing the bytes' buffer where it can.
std::string decodeOwned(std::string bytes, std::string_view charset) {
    if (charset == "iso-8859-1" || charset == "latin1") return latin1(bytes);
    // Messages labelled windows-1252 use 0x80 to 0x9F for the euro sign, curly
    // quotes and dashes; reading those bytes as ISO 8859-1 would turn them into
    // invisible control characters.
    if (charset == "windows-1252" || charset == "cp1252") return viaConverter(bytes, "windows-1252");
    // ASCII-labelled text with 8-bit bytes is read as UTF-8 with repair, which
    // leaves pure ASCII as it is.
    return repairOwned(std::move(bytes));
}

std::string textBodyAt(const MIME::HeaderTable& headers, std::string_view body, int depth);

}  // namespace

// ---- ParsedMessage ------------------------------------------------------------

json::Json ParsedMessage::toJson() const {
    json::Json o{{"from", from}, {"to", to}, {"subject", subject}, {"body", body}};
    if (fromAddress) o["fromAddress"] = *fromAddress;
    if (date) o["date"] = json::date(*date);
    if (messageID) o["messageID"] = *messageID;
    return o;
}

ParsedMessage ParsedMessage::fromJson(const json::Json& value) {
    json::requireObject(value, "parsed message");
    ParsedMessage m;
    m.from = json::requireString(value, "from");
    m.fromAddress = json::optionalString(value, "fromAddress");
    m.to = json::requireStringArray(value, "to");
    m.subject = json::requireString(value, "subject");
    m.date = json::optionalDate(value, "date");
    m.messageID = json::optionalString(value, "messageID");
    m.body = json::requireString(value, "body");
    return m;
}

namespace MIME {

ParsedMessage parse(std::string_view message) {
    std::string_view body;
    HeaderTable headers = splitHeaders(message, body);
    ParsedMessage m;

    const std::string* from = lookup(headers, "from");
    auto sender = mailbox(from ? *from : std::string_view());
    if (!sender.address) {
        m.from = "unknown";
    } else {
        m.from = sender.name.empty() ? *sender.address : sender.name + " <" + *sender.address + ">";
        m.fromAddress = sender.address;
    }

    if (const std::string* to = lookup(headers, "to")) {
        for (auto piece : splitAtCharacter(*to, ',', true)) {
            auto recipient = mailbox(piece);
            if (recipient.address) m.to.push_back(*recipient.address);
        }
    }

    const std::string* subject = lookup(headers, "subject");
    m.subject = decodeEncodedWords(subject ? std::string_view(*subject) : std::string_view("(no subject)"));

    if (const std::string* date = lookup(headers, "date")) m.date = parseDate(*date);
    if (const std::string* id = lookup(headers, "message-id")) m.messageID = text::trimBlanks(*id);

    m.body = textBody(headers, body);
    return m;
}

Headers splitHeaders(std::string_view message) {
    std::string_view body;
    Headers out;
    out.headers = splitHeaders(message, body);
    out.body = std::string(body);
    return out;
}

HeaderTable splitHeaders(std::string_view message, std::string_view& body) {
    // The separator that begins first wins; a CR LF CR LF can only win when it
    // begins before the first LF LF, so the search for it stops there.
    // Both separators hold an LF; walking the LFs in order finds whichever begins
    // first (a CR LF CR LF begins one byte before its first LF).
    size_t end = message.size();
    size_t bodyStart = message.size();
    const char* data = message.data();
    const size_t size = message.size();
    for (size_t i = 0; i < size;) {
        const void* hit = std::memchr(data + i, '\n', size - i);
        if (!hit) break;
        i = static_cast<size_t>(static_cast<const char*>(hit) - data);
        if (i > 0 && i + 2 < size && data[i - 1] == '\r' && data[i + 1] == '\r' && data[i + 2] == '\n') {
            end = i - 1;
            bodyStart = i + 3;
            break;
        }
        if (i + 1 < size && data[i + 1] == '\n') {
            end = i;
            bodyStart = i + 2;
            break;
        }
        ++i;
    }
    body = message.substr(bodyStart);

    std::string block = repairOwned(std::string(message.substr(0, end)));
    crlfToLFInPlace(block);
    std::string_view all(block);

    HeaderTable table;
    bool pending = false;
    std::string pendingName;
    std::string pendingValue;
    auto store = [&] {
        if (pending) table.insert_or_assign(std::move(pendingName), std::move(pendingValue));
        pending = false;
    };

    size_t start = 0;
    while (true) {
        size_t lf = findCharacter(all, '\n', start);
        std::string_view line = all.substr(start, lf == npos ? npos : lf - start);
        if (line.empty()) {
            store();
        } else if ((line[0] == ' ' || line[0] == '\t') && standsAlone(line, 0) && pending) {
            pendingValue += ' ';
            pendingValue += text::trimBlanks(line);
        } else {
            store();
            size_t colon = findCharacter(line, ':');
            if (colon != npos) {
                pending = true;
                pendingName = text::lowercased(line.substr(0, colon));
                pendingValue = text::trimBlanks(line.substr(colon + 1));
            }
        }
        if (lf == npos) break;
        start = lf + 1;
    }
    store();
    return table;
}

Mailbox mailbox(std::string_view field) {
    std::string t = text::trimBlanks(decodeEncodedWords(field));
    std::string_view v(t);
    size_t lt = findLastCharacter(v, '<');
    size_t gt = findLastCharacter(v, '>');
    if (lt != npos && gt != npos && gt > lt) {
        Mailbox m;
        std::string candidate(v.substr(lt + 1, gt - lt - 1));
        m.name = text::trimBlanks(v.substr(0, lt));
        if (m.name.size() >= 2 && m.name.front() == '"' && m.name.back() == '"' && standsAlone(m.name, 0) &&
            standsAlone(m.name, m.name.size() - 1))
            m.name = m.name.substr(1, m.name.size() - 2);
        if (!candidate.empty()) m.address = std::move(candidate);
        return m;
    }
    if (findCharacter(v, '@') != npos) return Mailbox{"", t};
    return Mailbox{"", std::nullopt};
}

std::string decodeEncodedWords(std::string_view input) {
        if (input.find("=?") == npos) return std::string(input);
    std::string out;
    // Searches that found nothing from some position find nothing from any later
    // one; remembering that keeps a text full of broken words linear.
    size_t noQuestionFrom = npos;
    size_t noCloseFrom = npos;
    auto question = [&](size_t from) {
        if (from >= noQuestionFrom) return npos;
        size_t p = findCharacter(input, '?', from);
        if (p == npos) noQuestionFrom = from;
        return p;
    };
    auto close = [&](size_t from) {
        if (from >= noCloseFrom) return npos;
        size_t p = input.find("?=", from);
        if (p == npos) noCloseFrom = from;
        return p;
    };

    size_t pos = 0;
    while (true) {
        size_t open = input.find("=?", pos);
        if (open == npos) {
            out.append(input.substr(pos));
            break;
        }
        out.append(input.substr(pos, open - pos));
        size_t rest = open + 2;
        size_t q1 = question(rest);
        size_t q2 = q1 == npos ? npos : question(q1 + 1);
        size_t end = q2 == npos ? npos : close(q2 + 1);
        if (end == npos) {
            out.append("=?");
            pos = rest;
            continue;
        }
        std::string charset = text::lowercased(input.substr(rest, q1 - rest));
        std::string encoding = text::uppercased(input.substr(q1 + 1, q2 - q1 - 1));
        std::string_view encoded = input.substr(q2 + 1, end - q2 - 1);
        std::string bytes;
        if (encoding == "B") {
            bytes = text::base64Decode(encoded).value_or(std::string());
        } else {
            std::string q(encoded);
            for (auto& ch : q)
                if (ch == '_') ch = ' ';
            bytes = decodeQuotedPrintable(q);
        }
        out.append(decode(bytes, charset));
        pos = end + 2;
        if (pos + 2 < input.size() && (input[pos] == ' ' || input[pos] == '\t') && input[pos + 1] == '=' &&
            input[pos + 2] == '?')
            ++pos;
    }
    return out;
}

ContentType parameters(std::string_view value) {
    ContentType ct;
    auto pieces = splitAtCharacter(value, ';', true);
    bool first = true;
    for (auto raw : pieces) {
        std::string piece = text::trimBlanks(raw);
        if (first) {
            ct.type = text::lowercased(piece);
            first = false;
            continue;
        }
        size_t eq = findCharacter(piece, '=');
        if (eq == npos) continue;
        std::string name = text::lowercased(std::string_view(piece).substr(0, eq));
        std::string val = piece.substr(eq + 1);
        if (val.size() >= 2 && val.front() == '"' && val.back() == '"' && standsAlone(val, 0) &&
            standsAlone(val, val.size() - 1))
            val = val.substr(1, val.size() - 2);
        ct.params.insert_or_assign(std::move(name), std::move(val));
    }
    return ct;
}

std::vector<std::string_view> splitMultipart(std::string_view body, std::string_view boundary) {
    std::string delimiter = "--";
    delimiter.append(boundary);
    std::vector<std::string_view> parts;
    size_t at = findBytes(body, delimiter);
    while (at != npos) {
        size_t after = at + delimiter.size();
        if (after + 2 <= body.size() && body[after] == '-' && body[after + 1] == '-') return parts;
        size_t start = after;
        if (start < body.size() && body[start] == '\r') ++start;
        if (start < body.size() && body[start] == '\n') ++start;
        at = findBytes(body, delimiter, start);
        if (at == npos) break;  // a part that no delimiter closes is dropped
        size_t end = at;
        if (end > start && body[end - 1] == '\n') {
            --end;
            if (end > start && body[end - 1] == '\r') --end;
        }
        parts.push_back(body.substr(start, end - start));
    }
    return parts;
}

std::string textBody(const HeaderTable& headers, std::string_view body) { return textBodyAt(headers, body, 0); }

std::string decodedText(const HeaderTable& headers, std::string_view body) {
    const std::string* ctValue = lookup(headers, "content-type");
    auto ct = parameters(ctValue ? std::string_view(*ctValue) : std::string_view("text/plain"));
    auto cs = ct.params.find("charset");
    std::string charset = cs == ct.params.end() ? std::string("utf-8") : text::lowercased(cs->second);
    const std::string* te = lookup(headers, "content-transfer-encoding");
    std::string encoding = text::trimBlanks(text::lowercased(te ? std::string_view(*te) : std::string_view("7bit")));

    std::string decoded;
    if (encoding == "base64") {
        // White space and any other byte outside the alphabet (an invalid UTF-8
        // sequence would have become U+FFFD) are skipped by the decoder.
        decoded = decodeOwned(text::base64Decode(body).value_or(std::string()), charset);
    } else if (encoding == "quoted-printable") {
        // Raw 8-bit bytes inside the body become U+FFFD before the charset applies.
        decoded = decodeOwned(text::isValidUTF8(body) ? decodeQuotedPrintable(body)
                                              : decodeQuotedPrintable(text::repairUTF8(body)),
                              charset);
    } else {
        decoded = decode(body, charset);
    }
    crlfToLFInPlace(decoded);
    trimInPlace(decoded);
    return decoded;
}

std::string decodeQuotedPrintable(std::string_view s) {
    auto hex = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    std::string out;
    out.reserve(s.size());
    size_t i = 0;
    while (i < s.size()) {
        size_t eq = s.find('=', i);
        if (eq == npos) {
            out.append(s.substr(i));
            break;
        }
        out.append(s.substr(i, eq - i));
        i = eq;
        size_t candidate = i + 1;
        if (candidate < s.size() && s[candidate] == '\r') ++candidate;
        if (candidate < s.size() && s[candidate] == '\n') {  // soft line break
            i = candidate + 1;
            continue;
        }
        if (candidate + 2 <= s.size()) {
            int hi = hex(s[candidate]);
            int lo = hex(s[candidate + 1]);
            if (hi >= 0 && lo >= 0) {
                out += static_cast<char>(hi * 16 + lo);
                i = candidate + 2;
                continue;
            }
        }
        out += '=';
        i = candidate;
    }
    return out;
}

size_t findCharacter(std::string_view text, char c, size_t from) { return corvane::findCharacter(text, c, from); }

std::string decode(std::string_view bytes, std::string_view charset) { return decodeOwned(std::string(bytes), charset); }

std::string stripHTML(std::string_view html) { return stripOwned(std::string(html)); }

std::optional<Timestamp> parseDate(std::string_view textValue) {
    thread_local DateReaders readers;
    if (textValue.size() > kICULimit) return std::nullopt;
    auto u = withoutTrailingComment(
        icu::UnicodeString::fromUTF8(icu::StringPiece(textValue.data(), static_cast<int32_t>(textValue.size()))));
    for (auto& format : readers.formats) {
        icu::ParsePosition position(0);
        UDate when = format->parse(u, position);
        if (position.getErrorIndex() >= 0 || position.getIndex() != u.length()) continue;
        if (!std::isfinite(when)) continue;
        double seconds = std::floor(when / 1000.0);
        if (seconds < -1e15 || seconds > 1e15) continue;
        return Timestamp{std::chrono::seconds{static_cast<int64_t>(seconds)}};
    }
    return std::nullopt;
}

}  // namespace MIME

namespace {

std::string textBodyAt(const MIME::HeaderTable& headers, std::string_view body, int depth) {
    const std::string* ctValue = lookup(headers, "content-type");
    auto ct = MIME::parameters(ctValue ? std::string_view(*ctValue) : std::string_view("text/plain"));
    auto boundary = ct.params.find("boundary");
    if (text::startsWith(ct.type, "multipart/") && boundary != ct.params.end()) {
        // Nesting beyond the cap counts as empty text, so no message can run the
        // walk out of stack.
        if (depth > MIME::maxNestingDepth) return {};
        std::optional<std::string> html;
        for (auto part : MIME::splitMultipart(body, boundary->second)) {
            std::string_view partBody;
            auto partHeaders = MIME::splitHeaders(part, partBody);
            const std::string* partCT = lookup(partHeaders, "content-type");
            auto type = MIME::parameters(partCT ? std::string_view(*partCT) : std::string_view("text/plain")).type;
            if (text::startsWith(type, "multipart/")) {
                auto nested = textBodyAt(partHeaders, partBody, depth + 1);
                if (!nested.empty()) return nested;
            } else if (type == "text/plain") {
                auto plain = MIME::decodedText(partHeaders, partBody);
                if (!plain.empty()) return plain;
            } else if (type == "text/html") {
                if (!html) html = MIME::decodedText(partHeaders, partBody);
            }
        }
        return html ? stripOwned(std::move(*html)) : std::string();
    }
    auto decoded = MIME::decodedText(headers, body);
    if (ct.type == "text/html") return stripOwned(std::move(decoded));
    return decoded;
}

}  // namespace
}  // namespace corvane
