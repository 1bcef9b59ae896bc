#include "BoundedText.hpp"

#include "Digest.hpp"
#include "MailIndex.hpp"
#include "MailRecords.hpp"
#include "Text.hpp"

namespace corvane {

std::string boundedText(std::string text, size_t limit) {
    // Only this much of a text can be kept: past it, the limit's characters
    // of the longest allowed length have all begun. Looking no further
    // bounds the work, whatever the text's length.
    const size_t window = limit * characterCodePointLimit * 4 + 4;
    bool shortened = false;
    if (text.size() > window) {
        size_t end = window;
        while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
        text.resize(end);
        shortened = true;
    }
    if (!text::isValidUTF8(text)) text = text::repairUTF8(text);
    const size_t keep = text::boundedPrefixLength(text, limit, characterCodePointLimit);
    if (keep == text.size() && !shortened) return text;
    text.resize(keep);
    text += cutMark;
    return text;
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
