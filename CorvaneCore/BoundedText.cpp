#include "BoundedText.hpp"

#include "Digest.hpp"
#include "MailIndex.hpp"
#include "MailRecords.hpp"
#include "Text.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>

namespace {
namespace BoundedText_cpp {

// Whether the code point goes on the character before it (a mark, a joiner)
// rather than beginning one.
bool extendsCharacter(UChar32 c) {
    if (c < 0x300) return false;
    const auto kind = u_getIntPropertyValue(c, UCHAR_GRAPHEME_CLUSTER_BREAK);
    return kind == U_GCB_EXTEND || kind == U_GCB_ZWJ || kind == U_GCB_SPACING_MARK;
}

// Which side of its letter a mark is set on, by its combining class: 1
// above, -1 below, 0 neither (overlays, and the classes of fixed places such
// as Hebrew and Arabic points, which do not pile up).
int side(UChar32 mark) {
    switch (u_getIntPropertyValue(mark, UCHAR_CANONICAL_COMBINING_CLASS)) {
        case 214:
        case 216:
        case 228:
        case 230:
        case 232:
        case 234:
            return 1;
        case 202:
        case 218:
        case 220:
        case 222:
        case 233:
            return -1;
        default:
            return 0;
    }
}

// The text without the marks past the limit on either side of a letter. A
// character goes on over every mark and joiner that extends it, so a joiner
// between marks does not begin a new stack.
std::string withinMarkStacks(std::string text) {
    // Every mark lies at U+0300 or above, whose UTF-8 begins with a byte of
    // 0xCC or more: a text without one has none.
    if (std::none_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) >= 0xCC; }))
        return text;
    std::string out;
    bool dropping = false;
    size_t above = 0, below = 0;
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    const auto length = static_cast<int32_t>(text.size());
    for (int32_t at = 0; at < length;) {
        const int32_t start = at;
        UChar32 c = 0;
        U8_NEXT(bytes, at, length, c);
        bool drop = false;
        if (!extendsCharacter(c)) {
            above = below = 0;
        } else if (const int s = side(c); s > 0) {
            drop = ++above > corvane::stackedMarkLimit;
        } else if (s < 0) {
            drop = ++below > corvane::stackedMarkLimit;
        }
        if (drop && !dropping) {
            out.assign(text, 0, size_t(start));
            dropping = true;
        }
        if (dropping && !drop) out.append(text, size_t(start), size_t(at - start));
    }
    if (dropping) return out;
    return text;
}

// The text within limit characters. A text that is cut ends with cutMark,
// which comes after the limit's characters, or, when markInside, is counted
// among them.
std::string cut(std::string text, size_t limit, bool markInside) {
    // Only this much of a text can be kept: past it, the limit's characters
    // of the longest allowed length have all begun. Looking no further
    // bounds the work, whatever the text's length.
    const size_t window = limit * corvane::characterCodePointLimit * 4 + 4;
    bool shortened = false;
    if (text.size() > window) {
        size_t end = window;
        while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
        text.resize(end);
        shortened = true;
    }
    if (!corvane::text::isValidUTF8(text)) text = corvane::text::repairUTF8(text);
    text = withinMarkStacks(std::move(text));
    const size_t keep = corvane::text::boundedPrefixLength(text, limit, corvane::characterCodePointLimit);
    if (keep == text.size() && !shortened) return text;
    constexpr size_t markCharacters = 4;  // those of cutMark
    text.resize(markInside ? corvane::text::boundedPrefixLength(text, limit - std::min(limit, markCharacters),
                                                                corvane::characterCodePointLimit)
                           : keep);
    text += corvane::cutMark;
    return text;
}

}  // namespace BoundedText_cpp
}  // namespace

namespace corvane {

std::string boundedText(std::string text, size_t limit) {
    return BoundedText_cpp::cut(std::move(text), limit, /*markInside=*/false);
}

std::string boundedNameAndAddress(std::string name, std::string address) {
    // The address tells who it is and where a reply goes: it stays whole, and
    // only one past half the bound, which no real address comes near, is cut
    // as well. The name takes the room left, so that the whole keeps within
    // the bound and bounding it again changes nothing.
    address = BoundedText_cpp::cut(std::move(address), textLimit / 2, /*markInside=*/true);
    const size_t room = textLimit - text::characterCount(address) - 3;
    std::string out = BoundedText_cpp::cut(std::move(name), room, /*markInside=*/true);
    out.reserve(out.size() + address.size() + 3);
    out.append(" <").append(address).append(">");
    return out;
}

std::vector<std::string> boundedRecipients(std::vector<std::string> recipients) {
    const size_t more = recipients.size() > recipientLimit ? recipients.size() - recipientLimit : 0;
    if (more > 0) recipients.resize(recipientLimit);
    for (auto& recipient : recipients) recipient = boundedText(std::move(recipient));
    if (more > 0) recipients.push_back("[\u2026 and " + std::to_string(more) + " more]");
    return recipients;
}

void boundTexts(ThreadItem& item) {
    item.subject = boundedText(std::move(item.subject));
    item.counterpart = boundedText(std::move(item.counterpart));
    if (item.redactedSnippet) item.redactedSnippet = boundedText(std::move(*item.redactedSnippet));
    if (item.triage) item.triage->model = boundedText(std::move(item.triage->model));
}

void boundTexts(Digest& digest) {
    for (auto& item : digest.waitingOnYou) boundTexts(item);
    for (auto& item : digest.waitingOnThem) boundTexts(item);
}

void boundTexts(BulkSender& sender) {
    sender.address = boundedText(std::move(sender.address));
    if (sender.name) sender.name = boundedText(std::move(*sender.name));
}

void boundTexts(AttachmentHit& hit) {
    hit.name = boundedText(std::move(hit.name));
    hit.sender = boundedText(std::move(hit.sender));
    hit.subject = boundedText(std::move(hit.subject));
}

}  // namespace corvane
