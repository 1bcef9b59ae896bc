/*
 * Builds a made-up mail store in a home directory that has none yet: database rows, message files,
 * an account list and, on request, a settings file. generate drives it all: it lays out mailboxes,
 * makes up people, receipt times and ids, then builds one row per message, hands it to the
 * StoreBuilder and, for a share of them, renders the same values as a mail file. The variety comes
 * from one seeded Random passed from step to step, so the order and number of draws shape the
 * result: a draw added in the middle changes what follows it. Each account keeps a list of recent
 * threads, which lets later messages answer earlier ones.
 */
#include "Generator.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <optional>
#include <stdexcept>
#include <system_error>

#include "Config.hpp"
#include "Text.hpp"

namespace corvane::samplestore {

namespace {
namespace Generator_cpp {

constexpr int64_t kDay = 86400;

// splitmix64: small, fast and the same on every platform.
class Random {
public:
    explicit Random(uint64_t seed) : state_(seed) {}
    // Steps the state by a fixed odd constant and scrambles a copy of it; the scrambled value is
    // never fed back into the state. The additions and multiplications rely on unsigned arithmetic
    // wrapping at 64 bits.
    uint64_t next() {
        uint64_t z = (state_ += 0x9E3779B97F4A7C15ULL);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
        return z ^ (z >> 31);
    }
    // 0 ..< n
    uint64_t below(uint64_t n) { return n == 0 ? 0 : next() % n; }
    // Both ends are included, hence the + 1: between(1, 6) is 1 + below(6), so 1 to 6. hi must not
    // be less than lo, since a negative span would become a huge unsigned one in the cast.
    int64_t between(int64_t lo, int64_t hi) {
        return lo + static_cast<int64_t>(below(static_cast<uint64_t>(hi - lo + 1)));
    }
    // Keeps the top 53 bits, as many as a double holds exactly, and scales them by 2 to the power
    // of -53. The result is at least 0 and below 1, so chance(0) never holds and chance(1) always
    // does.
    double unit() { return static_cast<double>(next() >> 11) * 0x1.0p-53; }
    bool chance(double p) { return unit() < p; }
    template <class T>
    const T& pick(const std::vector<T>& items) {
        // The list must not be empty, because below(0) gives 0 and there would be no element 0.
        // The list's length decides which entry a draw hits, so adding an entry to one of the
        // tables changes the store made from a given seed.
        return items[below(items.size())];
    }

private:
    uint64_t state_;
};

struct Person {
    std::string name;
    std::string address;
};

struct BulkSource {
    std::string name;
    std::string address;
    // Goes into List-Id and into both the mailto and the https form of List-Unsubscribe.
    std::string domain;
    int64_t unsubscribeType;  // 1 mailto, 2 https, 3 both
    std::vector<std::string> subjects;
};

const std::vector<std::string> kFirstNames = {
    "Alex",  "Priya", "José",   "Zoë",    "Søren", "Mei",    "Łukasz", "Fatima", "Noah", "Ana-María", "Jürgen", "Chloé",
    "Kenji", "Olu",   "Ingrid", "Rafael", "Aroha", "Dmitri", "Leila",  "Tomás",  "王芳", "Siobhán",   "Émile",  "Nadia",
};
const std::vector<std::string> kLastNames = {
    "Okafor", "Lindqvist", "García",   "Nakamura", "Müller", "O'Brien", "Kowalski", "Haddad", "Dubois",  "Singh",
    "Costa",  "Nguyen",    "Andersen", "Ferreira", "Yılmaz", "Kim",     "Rossi",    "Novák",  "Ibrahim", "Walsh",
};
const std::vector<std::string> kDomains = {"example.com",        "example.org",    "example.net",    "studio.example",
                                           "university.example", "clinic.example", "ünïcode.example"};

// clang-format off
const std::vector<std::string> kTopics = {
    "Lunch on Thursday?", "Contract draft v3", "Flight times for the conference", "Quick question about the invoice",
    "Photos from the weekend", "Q1 budget review", "Your feedback on the proposal", "Kita-Anmeldung für März",
    "Réunion de lundi", "Room booking for 14:00", "Plumber can come Tuesday", "会議の資料", "Rent for December",
    "Can you review this by Friday?", "Dinner plans 🍝", "Minutes from today's call", "New logo options",
    "Reference letter", "Car service reminder", "Help with the spreadsheet",
};
// clang-format on

const std::vector<std::string> kSentences = {
    "Thanks for sending this over so quickly.",
    "Could you have a look before Friday and tell me what you think?",
    "I have attached the latest version with the changes we discussed.",
    "Let me know if the time works for you, otherwise we can move it.",
    "Grüße aus München, und bis bald!",
    "Je te l'envoie ce soir, promis.",
    "The numbers in section 3 still look off to me.",
    "We are still waiting on the signed copy from their side.",
    "No rush at all, whenever you get a chance.",
    "Happy to jump on a call if that is easier.",
    "¿Nos vemos el jueves a las cinco?",
    "I think 100% of the team can make it, but 50_50 on the venue.",
    "See the path C:\\Shared\\Reports for the old files.",
    "今週中にお返事いただけると助かります。",
    "Quick reminder: the deadline moved to the 15th.",
    "This is a longer line of text meant to push the body past the usual width so that quoted-printable soft "
    "line breaks show up where a client would wrap it.",
};

// Names chosen to strain escaping and encoding: spaces, percent signs, a backslash, non-ASCII
// letters, a name without an extension. They pass through formatNumbered, which fills in %d and
// leaves a lone percent sign as it is.
const std::vector<std::string> kAttachmentNames = {
    "report.pdf",           "Q1 results 100%.xlsx", "budget_2026_final.xlsx", "scan\\page1.png",
    "Überweisung März.pdf", "発注書.pdf",           "IMG_0042.JPG",           "contract v3 (signed).pdf",
    "notes_%d.txt",         "Résumé.docx",          "invoice-%.pdf",          "photo.heic",
    "slides.key",           "agenda.ics",           "data_export.csv",        "README",
};

// Two entries for Shopwell differ in the case of their address, and one entry has no name, which
// generate turns into an absent sender name. Each entry needs at least one subject, because
// generate picks from that list.
std::vector<BulkSource> bulkSources() {
    return {
        {"Daily Digest",
         "digest@news.example.com",
         "news.example.com",
         3,
         {"Your morning briefing", "Top stories today", "What you missed this week"}},
        {"Shopwell",
         "offers@shopwell.example",
         "shopwell.example",
         2,
         {"48 hours only: 30% off", "Your basket misses you", "New arrivals for winter"}},
        {"Shopwell", "Offers@Shopwell.example", "shopwell.example", 2, {"Members save more this weekend"}},
        {"Fly Nordic",
         "no-reply@flynordic.example",
         "flynordic.example",
         1,
         {"Your booking confirmation", "Check in now for your flight"}},
        {"Städtische Bibliothek",
         "newsletter@bibliothek.example",
         "bibliothek.example",
         3,
         {"Neue Bücher im Dezember", "Lesung am Freitag"}},
        {"", "receipts@payments.example", "payments.example", 1, {"Your receipt", "Payment received"}},
        {"Dev Weekly",
         "hello@devweekly.example",
         "devweekly.example",
         2,
         {"Issue #%d: faster builds", "Issue #%d: the state of C++"}},
        {"Garden Club", "club@garden.example.org", "garden.example.org", 1, {"Spring planting schedule"}},
        {"Café Lumière",
         "bonjour@cafe-lumiere.example",
         "cafe-lumiere.example",
         3,
         {"Votre carte fidélité", "Nouveau menu d'hiver"}},
        {"Fitness Hub", "team@fitnesshub.example", "fitnesshub.example", 2, {"Your weekly activity", "New classes"}},
        {"Cloud Storage", "noreply@cloudstore.example", "cloudstore.example", 1, {"You're running out of space"}},
        {"Local Paper", "editor@localpaper.example", "localpaper.example", 3, {"Evening edition"}},
    };
}

// A conversation that later messages of the same account can join. The subject is kept without
// "Re: ", so a reply to a reply still gets the prefix just once.
struct Thread {
    int64_t conversationID;
    // Index into the people list in generate, which must not be reordered once threads exist.
    size_t person;
    std::string subject;
    std::string lastMessageID;
    int64_t lastDate;
};

// A person to write with, and now and then one of the account's recent threads
// to go on with (whose person it then is); none for a new thread.
Thread* threadToContinue(Random& r, std::vector<Thread>& threads, size_t peopleCount, double chance, size_t& person) {
    // This draw is made even when a thread then replaces the person, while the next one is skipped
    // if there are no threads yet.
    person = r.below(peopleCount);
    if (threads.empty() || !r.chance(chance)) return nullptr;
    size_t window = std::min<size_t>(threads.size(), 40);
    // Counts back from the newest thread, as new ones are appended at the end. With 100 threads
    // the window is 40 and the index runs from 99 down to 60. The pointer is valid only until the
    // list next grows or is trimmed.
    Thread* thread = &threads[threads.size() - 1 - r.below(window)];
    person = thread->person;
    return thread;
}

// The mailbox ids of one account, by role, so that generate can file mail without knowing folder
// names. Roles may share an id: store equals inbox in ordinary accounts and archive in the
// labelled one.
struct AccountLayout {
    Account account;
    bool labelled = false;  // the inbox is a label over All Mail
    int64_t inbox = 0;
    int64_t store = 0;  // where incoming mail is stored
    int64_t sent = 0;
    int64_t archive = 0;
    int64_t drafts = 0;
    int64_t junk = 0;
    std::vector<int64_t> others;  // further folders
    std::vector<Thread> threads;
};

// Makes a folder name in the form of a random UUID from the seed and the mailbox id alone. The
// same mailbox thus gets the same folder for each message without a lookup table, and the main
// Random is not advanced.
std::string storeFolderFor(uint64_t seed, int64_t mailbox) {
    Random r(seed ^ (static_cast<uint64_t>(mailbox) * 0x9E3779B97F4A7C15ULL));
    char buf[40];
    uint64_t a = r.next();
    uint64_t b = r.next();
    // The literal 4 is the UUID version digit. b >> 50 leaves 14 bits, so or-ing in 0x8000 yields
    // 8000 to BFFF, the range the standard variant allows. The text is 36 characters long and fits
    // the buffer with its terminator.
    std::snprintf(buf, sizeof buf, "%08X-%04X-4%03X-%04X-%012llX", static_cast<unsigned>(a >> 32),
                  static_cast<unsigned>((a >> 16) & 0xFFFF), static_cast<unsigned>(a & 0xFFF),
                  static_cast<unsigned>(0x8000 | (b >> 50)), static_cast<unsigned long long>(b & 0xFFFFFFFFFFFFULL));
    return buf;
}

bool isASCII(std::string_view s) {
    return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// Makes header text pure ASCII. Text that is ASCII already comes back untouched; otherwise the
// UTF-8 bytes are written in the B or Q form, so "Zoë" in the Q form becomes =?UTF-8?Q?Zo=C3=AB?=.
std::string encodedWord(std::string_view s, bool base64) {
    if (isASCII(s)) return std::string(s);
    if (base64) return "=?UTF-8?B?" + text::base64Encode(s) + "?=";
    static const char* hex = "0123456789ABCDEF";
    std::string out = "=?UTF-8?Q?";
    for (unsigned char c : s) {
        // In the Q form an underscore means a space, which is why a real underscore has to be
        // escaped below, along with = and ?.
        if (c == ' ') {
            out += '_';
        } else if (c < 0x80 && c != '=' && c != '?' && c != '_' && c > 0x20) {
            out += static_cast<char>(c);
        } else {
            out += '=';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out + "?=";
}

// Escapes bytes outside printable ASCII, and the equals sign, as = and two hex digits. Newlines
// pass through as real line ends and reset the column.
std::string quotedPrintable(std::string_view s) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    size_t column = 0;
    for (unsigned char c : s) {
        std::string piece;
        if (c == '\n') {
            out += '\n';
            column = 0;
            continue;
        }
        if ((c >= 33 && c <= 126 && c != '=') || c == ' ') {
            piece = std::string(1, static_cast<char>(c));
        } else {
            piece = {'=', hex[c >> 4], hex[c & 15]};
        }
        // The limit is 75 rather than 76 because the = of a soft line break needs a column too. A
        // piece is added whole, so an escape is never split: at column 74 a three-character escape
        // moves to the next line.
        if (column + piece.size() > 75) {
            out += "=\n";
            column = 0;
        }
        out += piece;
        column += piece.size();
    }
    return out;
}

// Cuts the Base64 text into lines of at most 76 characters, each ending in a newline. 100 bytes
// become 136 characters, so lines of 76 and 60; empty input gives no line at all.
std::string wrapBase64(std::string_view bytes) {
    std::string b = text::base64Encode(bytes);
    std::string out;
    for (size_t i = 0; i < b.size(); i += 76) out += b.substr(i, 76) + "\n";
    return out;
}

std::string rfc5322Date(int64_t t) {
    // Starts with Thursday because day 0, 1 January 1970, was one.
    static const char* days[] = {"Thu", "Fri", "Sat", "Sun", "Mon", "Tue", "Wed"};
    static const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    using namespace std::chrono;
    sys_seconds tp{seconds{t}};
    // floor rounds towards the past, so times before 1970 still land on the right day with a
    // positive time of day. For t = -1 the day is -1 and the time 23:59:59.
    auto dp = floor<std::chrono::days>(tp);
    year_month_day ymd{dp};
    hh_mm_ss hms{tp - dp};
    int64_t dayNumber = dp.time_since_epoch().count();
    // The remainder of a negative number is negative in C++, so 7 is added before reducing again:
    // day -1 gives 6, which is "Wed".
    int weekday = static_cast<int>(((dayNumber % 7) + 7) % 7);
    char buf[64];
    std::snprintf(buf, sizeof buf, "%s, %02u %s %04d %02d:%02d:%02d +0000", days[weekday],
                  static_cast<unsigned>(ymd.day()), months[static_cast<unsigned>(ymd.month()) - 1],
                  static_cast<int>(ymd.year()), static_cast<int>(hms.hours().count()),
                  static_cast<int>(hms.minutes().count()), static_cast<int>(hms.seconds().count()));
    return buf;
}

// Replaces the first %d by plain string work instead of printf, since the patterns also hold stray
// percent signs: "notes_%d.txt" with 7 becomes "notes_7.txt", and "invoice-%.pdf" stays as it is.
std::string formatNumbered(const std::string& pattern, int64_t n) {
    auto pos = pattern.find("%d");
    if (pos == std::string::npos) return pattern;
    return pattern.substr(0, pos) + std::to_string(n) + pattern.substr(pos + 2);
}

// Formats one address for a header. Without an address only the name is left, or nothing; with an
// absent or empty name the address stands alone, without angle brackets. ASCII names are quoted,
// others become an encoded word, which must not stand inside quotes.
std::string mailbox(const std::optional<std::string>& name, const std::optional<std::string>& address, bool b64) {
    if (!address) return name ? encodedWord(*name, b64) : "";
    if (!name || name->empty()) return *address;
    return (isASCII(*name) ? "\"" + *name + "\"" : encodedWord(*name, b64)) + " <" + *address + ">";
}

// What renderMessage needs from a row, plus the body and bulk details. An absent optional header
// value leaves its header out, and an absent attachment name still produces a part, only without a
// name.
struct FileMessage {
    std::optional<std::string> fromName;
    std::optional<std::string> fromAddress;
    std::vector<Recipient> recipients;
    std::optional<std::string> subject;
    std::optional<std::string> messageID;
    std::optional<std::string> inReplyTo;
    int64_t date = 0;
    std::string body;
    std::vector<std::optional<std::string>> attachments;
    // Not owned. It points into the bulk list in generate, which has to outlive the rendering;
    // null means ordinary mail.
    const BulkSource* bulk = nullptr;
    int64_t bulkSerial = 0;
};

// The RFC 5322 text of a message in one of several MIME shapes.
std::string renderMessage(const FileMessage& m, Random& r) {
    // The line ending is chosen first but applied at the very end, so everything in between can be
    // built with a bare newline.
    const bool crlf = r.chance(0.35);
    const bool b64Words = r.chance(0.5);
    std::string h;
    if (m.fromAddress || m.fromName) h += "From: " + mailbox(m.fromName, m.fromAddress, b64Words) + "\n";
    std::string to;
    std::string cc;
    for (const auto& rc : m.recipients) {
        std::string& list = rc.type == RecipientType::cc ? cc : to;
        // Blind copies stay in the database row but must not show up in the headers of the file.
        if (rc.type == RecipientType::bcc) continue;
        if (!list.empty()) list += ", ";
        list += mailbox(rc.name, rc.address, b64Words);
    }
    if (!to.empty()) h += "To: " + to + "\n";
    if (!cc.empty()) h += "Cc: " + cc + "\n";
    if (m.subject) h += "Subject: " + encodedWord(*m.subject, b64Words) + "\n";
    h += "Date: " + rfc5322Date(m.date) + "\n";
    if (m.messageID) h += "Message-ID: " + *m.messageID + "\n";
    if (m.inReplyTo) h += "In-Reply-To: " + *m.inReplyTo + "\nReferences: " + *m.inReplyTo + "\n";
    if (m.bulk) {
        std::string mailto = "<mailto:unsubscribe@" + m.bulk->domain + "?subject=unsubscribe>";
        std::string https = "<https://" + m.bulk->domain + "/unsubscribe?u=" + std::to_string(m.bulkSerial) + ">";
        if (m.bulk->unsubscribeType == 1) h += "List-Unsubscribe: " + mailto + "\n";
        if (m.bulk->unsubscribeType == 2) {
            h += "List-Unsubscribe: " + https + "\nList-Unsubscribe-Post: List-Unsubscribe=One-Click\n";
        }
        // The second address goes on a continuation line; the space after the newline is what
        // marks it as part of the same header.
        if (m.bulk->unsubscribeType == 3) h += "List-Unsubscribe: " + mailto + ",\n " + https + "\n";
        h += "List-Id: <" + m.bulk->domain + ">\nPrecedence: bulk\n";
    }
    h += "MIME-Version: 1.0\n";

    // The body part: plain, HTML only, alternative, base64 or quoted-printable.
    const uint64_t shape = r.below(5);
    std::string html = "<html><body><p>" + text::join(text::split(m.body, "\n"), "</p><p>") + "</p></body></html>\n";
    std::string part;
    // Drawn for all shapes although only one uses it, so the number of draws up to this point does
    // not depend on the shape.
    std::string boundaryAlt = "alt-" + std::to_string(r.next() % 1000000000);
    switch (shape) {
        case 0:
            part = "Content-Type: text/plain; charset=utf-8\nContent-Transfer-Encoding: 8bit\n\n" + m.body;
            break;
        case 1:
            part = "Content-Type: text/html; charset=utf-8\nContent-Transfer-Encoding: 8bit\n\n" + html;
            break;
        case 2:
            // Each part begins with its own headers and a blank line. The plain part gets an extra
            // newline before the next boundary, while wrapBase64 already ends its last line, so
            // the closing boundary can follow it directly.
            part = "Content-Type: multipart/alternative; boundary=\"" + boundaryAlt + "\"\n\n--" + boundaryAlt +
                   "\nContent-Type: text/plain; charset=utf-8\nContent-Transfer-Encoding: quoted-printable\n\n" +
                   quotedPrintable(m.body) + "\n--" + boundaryAlt +
                   "\nContent-Type: text/html; charset=utf-8\nContent-Transfer-Encoding: base64\n\n" +
                   wrapBase64(html) + "--" + boundaryAlt + "--\n";
            break;
        case 3:
            part =
                "Content-Type: text/plain; charset=utf-8\nContent-Transfer-Encoding: base64\n\n" + wrapBase64(m.body);
            break;
        default:
            part = "Content-Type: text/plain; charset=utf-8\nContent-Transfer-Encoding: quoted-printable\n\n" +
                   quotedPrintable(m.body);
            break;
    }

    std::string whole;
    if (m.attachments.empty()) {
        whole = h + part;
    } else {
        // With attachments the body part, including its Content-Type, moves inside a
        // multipart/mixed wrapper. Without them the same text simply continues the message
        // headers.
        std::string boundary = "mixed-" + std::to_string(r.next() % 1000000000);
        whole = h + "Content-Type: multipart/mixed; boundary=\"" + boundary +
                "\"\n\nThis is a multi-part message.\n--" + boundary + "\n" + part;
        // A boundary only counts at the start of a line, so the body part must end in a newline
        // before the first attachment.
        if (whole.back() != '\n') whole += '\n';
        for (const auto& name : m.attachments) {
            whole += "--" + boundary + "\n";
            if (name && isASCII(*name)) {
                std::string quoted;
                // Quotes and backslashes need a backslash in front inside a quoted string;
                // scan\page1.png is written as scan\\page1.png.
                for (char c : *name) {
                    if (c == '"' || c == '\\') quoted += '\\';
                    quoted += c;
                }
                whole += "Content-Type: application/octet-stream; name=\"" + quoted +
                         "\"\nContent-Disposition: attachment; filename=\"" + quoted + "\"\n";
            } else if (name) {
                // Non-ASCII names are given twice: as an encoded word in name, and percent-encoded
                // with a charset in filename*, the form defined for such parameters.
                whole += "Content-Type: application/octet-stream; name=\"" + encodedWord(*name, true) +
                         "\"\nContent-Disposition: attachment; filename*=UTF-8''";
                static const char* hex = "0123456789ABCDEF";
                // The loop variable must be unsigned: isalnum is undefined for negative values,
                // and the shifts below need a byte from 0 to 255. "Résumé.docx" becomes
                // R%C3%A9sum%C3%A9.docx.
                for (unsigned char c : *name) {
                    if (std::isalnum(c) || c == '.' || c == '-' || c == '_') {
                        whole += static_cast<char>(c);
                    } else {
                        whole += '%';
                        whole += hex[c >> 4];
                        whole += hex[c & 15];
                    }
                }
                whole += "\n";
            } else {
                whole += "Content-Type: application/octet-stream\nContent-Disposition: attachment\n";
            }
            std::string payload(static_cast<size_t>(r.between(16, 240)), '\0');
            for (auto& c : payload) c = static_cast<char>(r.next() & 0xFF);
            whole += "Content-Transfer-Encoding: base64\n\n" + wrapBase64(payload);
        }
        whole += "--" + boundary + "--\n";
    }
    // Converts all line ends in one pass. This relies on no carriage return having been added
    // earlier, and on the random attachment bytes being Base64 by now, so that they cannot hold a
    // newline of their own.
    if (crlf) {
        std::string out;
        out.reserve(whole.size() + whole.size() / 30);
        for (char c : whole) {
            if (c == '\n') out += '\r';
            out += c;
        }
        return out;
    }
    return whole;
}

// Creates the mailboxes of the four sample accounts. The result has the same order as
// sampleAccounts, which generate relies on when it picks an account by number.
std::vector<AccountLayout> layoutAccounts(StoreBuilder& b) {
    auto accounts = sampleAccounts();
    std::vector<AccountLayout> out;
    auto url = [](const Account& a, const std::string& path) { return StoreBuilder::imapURL(a.id, path); };

    AccountLayout gmail;
    gmail.account = accounts[0];
    gmail.labelled = true;
    gmail.inbox = b.mailbox(url(gmail.account, "INBOX"));
    gmail.store = b.mailbox(url(gmail.account, "[Gmail]/All Mail"));
    gmail.sent = b.mailbox(url(gmail.account, "[Gmail]/Sent Mail"));
    gmail.drafts = b.mailbox(url(gmail.account, "[Gmail]/Drafts"));
    gmail.junk = b.mailbox(url(gmail.account, "[Gmail]/Spam"));
    // Archived mail is simply mail in the store without the inbox label, so both roles share one
    // mailbox.
    gmail.archive = gmail.store;
    // The order matters to generate: the first entry receives part of the leftover mail, and the
    // second is used as a label on some bulk mail.
    gmail.others = {b.mailbox(url(gmail.account, "[Gmail]/Trash")), b.mailbox(url(gmail.account, "Receipts"))};
    out.push_back(gmail);

    AccountLayout work;
    work.account = accounts[1];
    work.inbox = b.mailbox(url(work.account, "INBOX"));
    work.store = work.inbox;
    work.sent = b.mailbox(url(work.account, "Sent Messages"));
    work.archive = b.mailbox(url(work.account, "Archive"));
    work.drafts = b.mailbox(url(work.account, "Drafts"));
    work.junk = b.mailbox(url(work.account, "Junk"));
    work.others = {b.mailbox(url(work.account, "Work/Q1 Reports")),
                   b.mailbox(url(work.account, "Clients/Ünïcode Ltd"))};
    out.push_back(work);

    for (size_t i : {size_t{2}, size_t{3}}) {
        AccountLayout plain;
        plain.account = accounts[i];
        plain.inbox = b.mailbox(url(plain.account, "INBOX"));
        plain.store = plain.inbox;
        plain.sent = b.mailbox(url(plain.account, i == 2 ? "Sent" : "Sent Messages"));
        plain.archive = b.mailbox(url(plain.account, "Archive"));
        plain.drafts = b.mailbox(url(plain.account, "Drafts"));
        plain.junk = b.mailbox(url(plain.account, "Junk"));
        out.push_back(plain);
    }
    return out;
}

// Ids run 1, 2, 3, ... but jump near the end so that every shard depth appears.
std::vector<int64_t> messageIDs(int64_t count) {
    std::vector<int64_t> ids;
    ids.reserve(static_cast<size_t>(std::max<int64_t>(count, 0)));
    const std::vector<int64_t> jumps = {999, 1000, 12345, 123456, 1234567};
    // One id in twenty may jump, up to five. A count of 100 gives 1 to 95, then 999, 1000, 12345,
    // 123456 and 1234567; a count of 40 gives 1 to 38, 999 and 1000; below 20 there are no jumps.
    const int64_t tail = std::min<int64_t>(static_cast<int64_t>(jumps.size()), count / 20);
    int64_t next = 1;
    for (int64_t i = 0; i < count - tail; ++i) ids.push_back(next++);
    for (int64_t j = 0; j < tail; ++j) {
        // Taking the larger value keeps the ids strictly rising when the plain run has already
        // passed a jump. After 49,995 plain ids the first three jumps have no effect and the count
        // just goes on.
        next = std::max(next, jumps[static_cast<size_t>(j)]);
        ids.push_back(next++);
    }
    return ids;
}

}  // namespace Generator_cpp
}  // namespace

// The order is fixed by its users: layoutAccounts treats the first as the labelled account, and
// generate hides the first address of the fourth. Each account needs at least one address, because
// generate picks one per message.
std::vector<Account> sampleAccounts() {
    return {
        {"5F3B7C1A-2D4E-4A8B-9C0D-1E2F3A4B5C6D", "Google", true, {"sam.rivera@mail.example.com"}},
        {"B2C4D6E8-1A3C-4E5F-8A7B-9C0D1E2F3A4B",
         "Work",
         true,
         {"sam@rivera-studio.example", "s.rivera@rivera-studio.example"}},
        {"0D9E8F7A-6B5C-4D3E-8F1A-0B9C8D7E6F5A", "Old ISP", false, {"sam_r@oldisp.example"}},
        {"7A6B5C4D-3E2F-4A1B-8C9D-0E1F2A3B4C5D", "Family", true, {"sam@rivera-family.example"}},
    };
}

// Three extreme texts: 0 is exactly 2 MiB of ordinary words, 1 is a single visible character made
// of 200,001 bytes, and other values give 200,000 letters without a place to break the line.
std::string hostileText(int kind) {
    std::string out;
    switch (kind) {
        case 0:
            while (out.size() < (2u << 20)) out += "Quarterly figures and the plan for the year ahead ";
            // The loop overshoots the size, so the end is cut off. The text is ASCII, so the cut
            // cannot split a character.
            out.resize(2u << 20);
            break;
        case 1:
            out = "Z";
            for (int i = 0; i < 100'000; ++i) out += "\xCC\x81";  // a combining acute accent
            break;
        default:
            out.assign(200'000, 'W');
            break;
    }
    return out;
}

// Throws for a negative message count or an existing store before it creates anything. A count of
// 0 is valid and gives mailboxes and accounts without messages.
GeneratorSummary generate(const GeneratorOptions& options) {
    if (options.messages < 0) throw std::runtime_error("the number of messages cannot be negative");
    std::error_code ec;
    if (std::filesystem::exists(StorePaths::forHome(options.home).indexPath, ec)) {
        throw std::runtime_error("a mail store already exists below " + options.home.string());
    }
    Generator_cpp::Random r(options.seed);
    StoreBuilder b(options.home, StoreBuilder::Options{/*indexesNow=*/false});
    GeneratorSummary summary;
    summary.accounts = sampleAccounts();
    summary.hiddenAddresses = {summary.accounts[3].addresses[0]};

    b.beginBulk();
    auto accounts = Generator_cpp::layoutAccounts(b);
    const int64_t localMailbox = b.mailbox("local://LocalAccount/Saved%20Messages");
    const auto bulk = Generator_cpp::bulkSources();

    std::vector<Generator_cpp::Person> people;
    for (int i = 0; i < 160; ++i) {
        const std::string& first = r.pick(Generator_cpp::kFirstNames);
        const std::string& last = r.pick(Generator_cpp::kLastNames);
        // Takes up to four bytes, not characters, of the first name. "Priya" at number 7 becomes
        // "priy.7"; a name with an accent in those bytes fails the check below and becomes
        // "person7". The number keeps all addresses distinct.
        std::string local =
            text::lowercasedASCII(first.substr(0, std::min<size_t>(first.size(), 4))) + "." + std::to_string(i);
        if (!Generator_cpp::isASCII(local)) local = "person" + std::to_string(i);
        people.push_back({first + " " + last, local + "@" + r.pick(Generator_cpp::kDomains)});
    }

    // Receipt times, oldest first: denser towards now; a few equal ones.
    const int64_t n = options.messages;
    // One message in a thousand, but at least one, is dated in the future: 1 of 20 and 5 of 5,000.
    // Stores with fewer than 20 messages get none.
    const int64_t futureCount = n >= 20 ? std::max<int64_t>(1, n / 1000) : 0;
    std::vector<int64_t> dates;
    dates.reserve(static_cast<size_t>(n));
    for (int64_t i = 0; i < n - futureCount; ++i) {
        double u = r.unit();
        // Squaring u crowds the ages towards zero: u = 0.5 gives 100 days, not 200, so about half
        // of these messages are younger than 100 days. The - 1 keeps even u = 0 before now.
        dates.push_back(options.now - static_cast<int64_t>(u * u * 400.0 * Generator_cpp::kDay) - 1);
    }
    std::sort(dates.begin(), dates.end());
    // Copying the date before it creates ties without disturbing the sorted order.
    for (size_t i = 1; i < dates.size(); ++i) {
        if (r.chance(0.01)) dates[i] = dates[i - 1];
    }
    // Appended after the sort, so these belong to the last and highest ids. They lie between an
    // hour and two days ahead and are not sorted among themselves.
    for (int64_t i = 0; i < futureCount; ++i) dates.push_back(options.now + r.between(3600, 2 * Generator_cpp::kDay));

    const auto ids = Generator_cpp::messageIDs(n);
    std::vector<std::string> hostile;
    if (options.hostileTexts) hostile = {hostileText(0), hostileText(1), hostileText(2)};
    int64_t nextConversation = 4000;
    int64_t bulkSerial = 0;

    for (int64_t i = 0; i < n; ++i) {
        const int64_t id = ids[static_cast<size_t>(i)];
        const int64_t date = dates[static_cast<size_t>(i)];
        const double pickAccount = r.unit();
        // The shares are 45, 35, 10 and 10 percent. The result must be a reference, as threads are
        // added to the account's own list.
        Generator_cpp::AccountLayout& acc = accounts[pickAccount < 0.45  ? 0
                                                     : pickAccount < 0.8 ? 1
                                                     : pickAccount < 0.9 ? 2
                                                                         : 3];
        const std::string& me = acc.account.addresses[r.below(acc.account.addresses.size())];
        const std::string myName = "Sam Rivera";

        MessageRow row;
        row.rowid = id;
        row.dateReceived = date;
        row.dateSent = date - r.between(5, 600);
        // Future dates give a negative difference and so count as recent, too.
        const bool recent = options.now - date < 3 * Generator_cpp::kDay;
        row.read = recent ? r.chance(0.4) : r.chance(0.97);
        row.flagged = r.chance(0.03);
        row.deleted = r.chance(0.02);
        Generator_cpp::FileMessage file;
        file.date = row.dateSent;
        // A reply in the thread, or a new subject that may start a conversation.
        auto continueOrStart = [&](const Generator_cpp::Thread* thread) {
            if (thread) {
                row.subject = "Re: " + thread->subject;
                row.conversationID = thread->conversationID;
                // Replies point at the newest message of the thread, not the first one.
                if (!thread->lastMessageID.empty()) file.inReplyTo = thread->lastMessageID;
            } else {
                row.subject = r.pick(Generator_cpp::kTopics);
                // 0 stands for no conversation. Such a message is never added to the threads, so
                // it cannot be answered, and the counter does not move for it.
                row.conversationID = r.chance(0.05) ? 0 : nextConversation++;
            }
        };

        // Splits the mail into 30 percent bulk, 40 percent from people, 22 percent sent and 8
        // percent for drafts and other folders.
        const double kind = r.unit();
        std::string body;
        for (int64_t s = 0, count = r.between(1, 6); s < count; ++s) {
            body += r.pick(Generator_cpp::kSentences);
            body += r.chance(0.3) ? "\n\n" : " ";
        }
        body += "\n";

        if (kind < 0.30) {
            // Bulk mail.
            const Generator_cpp::BulkSource& src = r.pick(bulk);
            ++bulkSerial;
            row.senderAddress = src.address;
            if (!src.name.empty()) row.senderName = src.name;
            row.subject = Generator_cpp::formatNumbered(r.pick(src.subjects), bulkSerial);
            row.unsubscribeType = src.unsubscribeType;
            row.conversationID = r.chance(0.5) ? nextConversation++ : 0;
            row.recipients.push_back({me, myName, RecipientType::to});
            row.mailbox = r.chance(0.1) ? acc.junk : acc.store;
            // In the labelled account, being in the inbox means being stored in All Mail with a
            // label. Mail that went to junk gets none.
            if (acc.labelled && row.mailbox == acc.store) {
                row.labels.push_back(acc.inbox);
                if (r.chance(0.2)) row.labels.push_back(acc.others[1]);
            }
            file.bulk = &src;
            file.bulkSerial = bulkSerial;
        } else if (kind < 0.70) {
            // Mail from a person: a new thread or the next message of one.
            size_t person = 0;
            Generator_cpp::Thread* thread =
                Generator_cpp::threadToContinue(r, acc.threads, people.size(), 0.45, person);
            row.senderAddress = people[person].address;
            row.senderName = people[person].name;
            if (r.chance(0.04)) row.senderName.reset();
            continueOrStart(thread);
            row.recipients.push_back({me, myName, RecipientType::to});
            if (r.chance(0.2)) row.recipients.push_back({r.pick(people).address, std::nullopt, RecipientType::cc});
            const double where = r.unit();
            row.mailbox = where < 0.8 ? acc.store : where < 0.93 ? acc.archive : where < 0.97 ? acc.junk : localMailbox;
            // The test on where is needed because store and archive are the same mailbox in the
            // labelled account. At 0.85 the mailbox matches as well, but the message is archived
            // and must stay out of the inbox.
            if (acc.labelled && row.mailbox == acc.store && where < 0.8) row.labels.push_back(acc.inbox);
            if (!acc.others.empty() && r.chance(0.05)) row.mailbox = r.pick(acc.others);
            // Stores the subject now, while it is certain to be set; it may be removed from the
            // row further down. The message id is still empty here and is filled in once the row
            // has been added.
            if (!thread && row.conversationID > 0) {
                acc.threads.push_back({row.conversationID, person, *row.subject, "", date});
            }
        } else if (kind < 0.92) {
            // Mail the person sent: a reply in a thread or a new one.
            size_t person = 0;
            Generator_cpp::Thread* thread = Generator_cpp::threadToContinue(r, acc.threads, people.size(), 0.6, person);
            row.senderAddress = me;
            row.senderName = myName;
            row.read = true;
            row.mailbox = acc.sent;
            // The person's own mail has no delivery delay, so the sent date is set back to the
            // receipt date, in the row and in the file alike.
            row.dateSent = date;
            file.date = date;
            continueOrStart(thread);
            if (!thread && row.conversationID > 0) {
                acc.threads.push_back({row.conversationID, person, *row.subject, "", date});
            }
            row.recipients.push_back({people[person].address, people[person].name, RecipientType::to});
            if (r.chance(0.25))
                row.recipients.push_back({r.pick(people).address, r.pick(people).name, RecipientType::to});
            if (r.chance(0.15)) row.recipients.push_back({r.pick(people).address, std::nullopt, RecipientType::cc});
            if (r.chance(0.05)) row.recipients.push_back({me, myName, RecipientType::bcc});
        } else {
            // Drafts, trash and other folders.
            const Generator_cpp::Person& p = r.pick(people);
            row.senderAddress = me;
            row.senderName = myName;
            row.subject = r.pick(Generator_cpp::kTopics);
            row.recipients.push_back({p.address, p.name, RecipientType::to});
            row.mailbox = r.chance(0.5) ? acc.drafts : (acc.others.empty() ? acc.archive : acc.others[0]);
            row.read = true;
        }

        // Missing values, as real stores have them.
        if (r.chance(0.01)) row.subject.reset();
        if (r.chance(0.005)) {
            row.senderAddress.reset();
            row.senderName.reset();
        }
        // An empty name is a different case from an absent one, and it can also come after the
        // reset above, leaving an empty name without an address.
        if (r.chance(0.04)) row.senderName = "";
        // The id holds the row id, so no two messages share one. Its domain is what follows the @
        // in the sender's address.
        std::string messageID = "<" + std::to_string(id) + "." + std::to_string(r.next() % 100000000) + "@" +
                                (row.senderAddress ? row.senderAddress->substr(row.senderAddress->find('@') + 1)
                                                   : std::string("sample.example")) +
                                ">";
        if (!r.chance(0.01)) row.messageIDHeader = messageID;
        std::string flat = text::join(text::split(body, "\n", true), " ");
        if (!r.chance(0.02)) row.summary = text::prefixCharacters(flat, 160);

        // Bulk mail carries an unsubscribe type from 1 to 3, which keeps attachments off it.
        if (row.unsubscribeType == 0 && r.chance(0.12)) {
            for (int64_t a = 0, count = r.between(1, 3); a < count; ++a) {
                if (r.chance(0.03)) {
                    row.attachments.push_back(std::nullopt);
                } else {
                    row.attachments.push_back(
                        Generator_cpp::formatNumbered(r.pick(Generator_cpp::kAttachmentNames), r.between(1, 99)));
                }
            }
        }
        // After every draw, so the rest of the store is the same as without.
        const int64_t place = i % 10;  // the 3rd, 6th and 9th of every ten
        if (options.hostileTexts && (place == 3 || place == 6 || place == 9)) {
            // Maps 3, 6 and 9 to entries 0, 1 and 2, so the three texts take turns.
            const std::string& text = hostile[static_cast<size_t>(place / 3 - 1)];
            row.subject = text;
            row.senderName = text;
            row.attachments.push_back(text + ".pdf");
        }

        b.add(row);
        summary.messages += 1;
        summary.attachments += static_cast<int64_t>(row.attachments.size());

        // Makes this message the newest of its thread, so that the next reply points at it. This
        // uses the generated id even when the row has lost its header, so a reply may name an id
        // that no stored message shows.
        for (auto& t : acc.threads) {
            if (t.conversationID == row.conversationID && row.conversationID > 0) {
                t.lastMessageID = messageID;
                t.lastDate = date;
                break;
            }
        }
        // At 401 threads the oldest 200 go and 201 stay. That is far more than the 40 that
        // threadToContinue looks at, so no thread still in reach is lost.
        if (acc.threads.size() > 400) acc.threads.erase(acc.threads.begin(), acc.threads.begin() + 200);

        // The message file, in the folder of the storing mailbox.
        if (row.mailbox != localMailbox && r.unit() < options.fileFraction) {
            // Copied only now, after values were removed or replaced, so that the file agrees with
            // the row. Mail in the local mailbox gets no file, and a fileFraction of 1 writes one
            // for each other message.
            file.fromName = row.senderName;
            file.fromAddress = row.senderAddress;
            file.recipients = row.recipients;
            file.subject = row.subject;
            file.messageID = row.messageIDHeader;
            file.body = body;
            file.attachments = row.attachments;
            const std::string rfc = Generator_cpp::renderMessage(file, r);
            const bool partial = r.chance(0.03);
            // The flags value adds 1 for read and 16 for flagged, so a message that is both gets
            // 17.
            b.writeMessageFile(b.urlOf(row.mailbox), id,
                               StoreBuilder::frame(rfc, row.dateReceived, (row.read ? 1 : 0) | (row.flagged ? 16 : 0)),
                               partial, Generator_cpp::storeFolderFor(options.seed, row.mailbox));
            summary.files += 1;
        }
    }
    b.endBulk();
    b.createIndexes();
    b.close();

    b.writeAccounts(summary.accounts);
    if (options.writeSettings) {
        const auto settings = options.home / "Library" / "Application Support" / "Corvane" / "config.json";
        // Settings that already exist are left alone. The error_code keeps the check from
        // throwing.
        if (!std::filesystem::exists(settings, ec)) {
            Config config;
            config.hiddenAddresses = summary.hiddenAddresses;
            config.save(settings);
        }
    }
    return summary;
}

}  // namespace corvane::samplestore
