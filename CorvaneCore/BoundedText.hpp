#pragma once
// The one bound of every text a sender chose (a subject, a sender's name or
// address, an attachment's file name, a snippet), before the server answers
// with it or the app shows it: one message can flood neither an answer nor a
// window.
//
// A text keeps at most textLimit characters (extended grapheme clusters), and
// a character at most characterCodePointLimit code points: one letter under
// 100,000 combining marks is one character, and it is cut as well. What was
// cut is marked where the text now ends, with cutMark. Marks a letter carries
// above it past the first stackedMarkLimit are left out, and so are those
// below it: a stack of them would be drawn over the lines around it, where
// no writing system puts more than a few. The work done is
// bounded too: however long the text, only its first few hundred kilobytes
// are looked at. Invalid UTF-8 is repaired first; the result is always valid.
//
// Never fails; safe from any thread.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace corvane {

struct AttachmentHit;
struct BulkSender;
struct Digest;
struct ThreadItem;

inline constexpr size_t textLimit = 2000;
// Far more than any writing system or emoji sequence puts into one character
// (the longest emoji sequences hold about a dozen).
inline constexpr size_t characterCodePointLimit = 32;
// The most marks one character keeps above its letter, and below it.
inline constexpr size_t stackedMarkLimit = 4;
// The most entries a list of recipients keeps.
inline constexpr size_t recipientLimit = 1000;
// Ends a text that was cut: a space and "[…]".
inline constexpr std::string_view cutMark = " [\u2026]";

// The text within the bound; a text already within it comes back unchanged.
std::string boundedText(std::string text, size_t limit = textLimit);
// A correspondent as "name <address>", within textLimit characters as a
// whole: a name too long for both is cut, and the address kept whole (only an
// address longer than half the bound is cut too).
std::string boundedNameAndAddress(std::string name, std::string address);
// The first recipientLimit recipients, each bounded, and when there were more,
// a last entry that says how many more: "[… and N more]".
std::vector<std::string> boundedRecipients(std::vector<std::string> recipients);

// Every text of the record that came from outside (what a sender chose, and a
// verdict's model name), bounded; nothing else changes.
void boundTexts(ThreadItem& item);
void boundTexts(Digest& digest);
void boundTexts(BulkSender& sender);
void boundTexts(AttachmentHit& hit);

}  // namespace corvane
