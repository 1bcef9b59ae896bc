// Parsing a generated corpus of 5,000 messages of many MIME shapes (parse, plain
// text body, subject, sender and date), beside GMime 3 and Python's email
// package doing the same work, plus the peak heap use of single large messages.
//
// GMime is loaded at run time when its library is installed (Debian's
// libgmime-3.0-0); Python runs as a child process when python3 is on the PATH.
// Either is skipped when missing.

#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <malloc.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "MIME.hpp"
#include "Text.hpp"

// ---- heap accounting --------------------------------------------------------
// Every allocation of the process goes through these, so the peak covers the
// parser's own strings and ICU's buffers alike.

extern "C" {
// glibc's underlying allocator entry points. The replacements below must call these, since calling
// malloc from inside malloc would recurse without end.
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void __libc_free(void*);
void* __libc_memalign(size_t, size_t);
}

namespace {
namespace mime_cpp {

// Atomic because any thread may allocate. The constant initializer means the counters are ready
// even for allocations made before main.
std::atomic<int64_t> liveBytes{0};
// High-water mark of liveBytes. noteAlloc only raises it; BM_PeakMemory lowers it back to the
// current live count before a measurement.
std::atomic<int64_t> peakBytes{0};

// Counts the usable size rather than the requested one, because noteFree can read the same figure
// back from the pointer alone. fetch_add returns the old total, so the size is added again: 100
// live bytes plus a 24-byte block gives now = 124.
void noteAlloc(void* p) {
    if (!p) return;
    int64_t now =
        liveBytes.fetch_add(static_cast<int64_t>(malloc_usable_size(p))) + static_cast<int64_t>(malloc_usable_size(p));
    int64_t peak = peakBytes.load();
    // A failed exchange reloads peak, so the loop ends once this total is stored or another thread
    // has recorded one at least as high.
    while (now > peak && !peakBytes.compare_exchange_weak(peak, now)) {
    }
}
// Must run while the block is still allocated, because it asks the allocator for the block's size.
void noteFree(void* p) {
    if (p) liveBytes.fetch_sub(static_cast<int64_t>(malloc_usable_size(p)));
}

}  // namespace mime_cpp
}  // namespace

extern "C" {
void* malloc(size_t n) {
    void* p = __libc_malloc(n);
    mime_cpp::noteAlloc(p);
    return p;
}
void* calloc(size_t n, size_t m) {
    void* p = __libc_calloc(n, m);
    mime_cpp::noteAlloc(p);
    return p;
}
// The old size has to be subtracted first, as the block may be gone after the call. A null result
// with n == 0 means glibc freed the block, so the subtraction stands; a null result with another n
// is a failure, and the block is counted again.
void* realloc(void* old, size_t n) {
    mime_cpp::noteFree(old);
    void* p = __libc_realloc(old, n);
    if (p) {
        mime_cpp::noteAlloc(p);
    } else if (old && n != 0) {
        mime_cpp::noteAlloc(old);  // the old block stays
    }
    return p;
}
void free(void* p) {
    mime_cpp::noteFree(p);
    __libc_free(p);
}
void* memalign(size_t a, size_t n) {
    void* p = __libc_memalign(a, n);
    mime_cpp::noteAlloc(p);
    return p;
}
// This function, posix_memalign and valloc go through memalign above, so their blocks are counted
// once, there. Calling noteAlloc here as well would count them twice.
void* aligned_alloc(size_t a, size_t n) { return memalign(a, n); }
int posix_memalign(void** out, size_t a, size_t n) {
    void* p = memalign(a, n);
    // The error is the return value, not errno, and *out is left untouched.
    if (!p) return 12;  // ENOMEM
    *out = p;
    return 0;
}
void* valloc(size_t n) { return memalign(static_cast<size_t>(sysconf(_SC_PAGESIZE)), n); }
}

namespace {

using corvane::MIME::parse;

// ---- corpus -----------------------------------------------------------------

namespace mime_cpp {

// Xorshift generator: the same seed gives the same sequence, so runs work on identical messages.
// The seed must not be zero, because shifts and xors of zero stay zero.
class Random {
public:
    explicit Random(uint64_t seed) : state_(seed) {}
    uint64_t next() {
        state_ ^= state_ << 13;
        state_ ^= state_ >> 7;
        state_ ^= state_ << 17;
        return state_;
    }
    // Yields 0 to n - 1; n must not be zero.
    size_t below(size_t n) { return static_cast<size_t>(next() % n); }

private:
    uint64_t state_;
};

// The accented letters are multi-byte in UTF-8 but all lie below U+0100, so latin1() keeps them
// instead of writing '?'.
const char* kWords[] = {"meeting",  "invoice", "tomorrow",  "café",    "please",  "review",   "the",
                        "attached", "report",  "quarterly", "numbers", "Grüße",   "schedule", "project",
                        "update",   "thanks",  "and",       "for",     "your",    "help",     "déjà",
                        "vu",       "naïve",   "résumé",    "order",   "shipped", "account"};

// Appends whole words until the size is reached, so the result can exceed the request by up to 10
// bytes: the longest word has 9 bytes and its separator at most 2. About one word in twelve ends a
// line.
std::string prose(Random& r, size_t bytes) {
    std::string out;
    while (out.size() < bytes) {
        out += kWords[r.below(std::size(kWords))];
        out += r.below(12) == 0 ? ".\n" : " ";
    }
    return out;
}

// The loop relies on nextCodePoint moving i forward. "é" goes from the two bytes C3 A9 to the
// single byte E9; code points from U+0100 up become '?'.
std::string latin1(std::string_view utf8) {
    std::string out;
    size_t i = 0;
    while (i < utf8.size()) {
        char32_t c = corvane::text::nextCodePoint(utf8, i);
        out += c < 0x100 ? static_cast<char>(c) : '?';
    }
    return out;
}

// Quoted-printable encoder. The bytes are read as unsigned char so that the 0x80 test and the hex
// output work: E9 becomes "=E9".
std::string qp(std::string_view bytes) {
    std::string out;
    size_t line = 0;
    for (unsigned char c : bytes) {
        // Checked before writing, so a line holds at most 70 characters here. An escape brings it
        // to 73 and the soft break's "=" to 74, within the format's limit of 76.
        if (line > 70) {
            out += "=\n";
            line = 0;
        }
        if (c == '\n') {
            out += '\n';
            line = 0;
        } else if (c == '=' || c >= 0x80) {
            char buf[4];
            std::snprintf(buf, sizeof buf, "=%02X", c);
            out += buf;
            line += 3;
        } else {
            out += static_cast<char>(c);
            ++line;
        }
    }
    return out;
}

// Splits the base64 text into lines of 76. The last line also ends in a newline, so a boundary can
// follow directly. 100 bytes encode to 136 characters, giving lines of 76 and 60.
std::string b64(std::string_view bytes) {
    auto flat = corvane::text::base64Encode(bytes);
    std::string out;
    for (size_t i = 0; i < flat.size(); i += 76) out += flat.substr(i, 76) + "\n";
    return out;
}

// Works bytewise on both UTF-8 and Latin-1 input, since newline and '&' have the same single byte
// in both and never occur inside a multi-byte UTF-8 sequence.
std::string html(std::string_view text) {
    std::string out = "<html><head><style>p{margin:0}</style></head><body><div>";
    for (char c : text) {
        if (c == '\n')
            out += "</p>\n<p>";
        else if (c == '&')
            out += "&amp;";
        else
            out += c;
    }
    return out + "&nbsp;&nbsp;<br/></div><!-- footer --></body></html>";
}

// Returns the header block without the blank line that ends it; the caller appends its
// Content-Type lines first. One sender form has a comma inside the quoted name, which must not
// split the address, and the other an encoded word.
std::string headers(Random& r, int i) {
    std::string h;
    h += r.below(2)
             ? "From: \"Sender, Number " + std::to_string(i) + "\" <sender" + std::to_string(i) + "@example.com>\n"
             : "From: =?UTF-8?Q?J=C3=B6rg_M=C3=BCller?= <jm" + std::to_string(i) + "@example.de>\n";
    h += "To: Someone <someone@example.org>, other@example.net\n";
    // One subject in three uses two encoded words, base64 then Q, on a folded line. The whitespace
    // between adjacent encoded words is dropped on decoding.
    h += r.below(3) ? "Subject: " + prose(r, 40).substr(0, 40) + "\n"
                    : "Subject: =?UTF-8?B?" + corvane::text::base64Encode(prose(r, 30)) + "?=\n =?UTF-8?Q?_more?=\n";
    h += "Date: Tue, " + std::to_string(1 + r.below(28)) + " Jan 2024 09:05:00 +0100 (CET)\n";
    h += "Message-ID: <" + std::to_string(i) + "@mail.example.com>\nMIME-Version: 1.0\n";
    h += "Received: from relay.example.com by mx.example.org; Tue, 2 Jan 2024 09:05:01 +0100\n";
    h += "List-Unsubscribe: <mailto:leave@example.com>, <https://example.com/u?id=" + std::to_string(i) + ">\n";
    return h;
}

// Expects bare LF line ends; an existing CR LF would gain a second CR.
std::string crlf(std::string_view lf) {
    std::string out;
    for (char c : lf) {
        if (c == '\n') out += '\r';
        out += c;
    }
    return out;
}

// Body, headers, shape, attachment and line ends all draw from one generator in turn. Adding,
// removing or reordering a draw therefore changes the messages that follow, and timings no longer
// compare with earlier runs.
std::vector<std::string> makeCorpus(size_t count) {
    Random r(20240102);
    std::vector<std::string> corpus;
    for (size_t i = 0; i < count; ++i) {
        std::string body = prose(r, 500 + r.below(12000));
        std::string m = headers(r, static_cast<int>(i));
        switch (r.below(6)) {
            case 0:
                m += "Content-Type: text/plain; charset=utf-8\n\n" + body;
                break;
            case 1:
                // Converted to Latin-1 before escaping, so the escapes hold the bytes of the
                // declared charset.
                m += "Content-Type: text/plain; charset=iso-8859-1\nContent-Transfer-Encoding: quoted-printable\n\n" +
                     qp(latin1(body));
                break;
            case 2:
                // Both alternatives carry the same body. The newline written before each later
                // delimiter belongs to the delimiter, not to the part.
                m += "Content-Type: multipart/alternative; boundary=\"alt-" + std::to_string(i) + "\"\n\n--alt-" +
                     std::to_string(i) +
                     "\nContent-Type: text/plain; charset=utf-8\nContent-Transfer-Encoding: quoted-printable\n\n" +
                     qp(body) + "\n--alt-" + std::to_string(i) + "\nContent-Type: text/html; charset=utf-8\n\n" +
                     html(body) + "\n--alt-" + std::to_string(i) + "--\n";
                break;
            case 3:
                m += "Content-Type: text/html; charset=utf-8\nContent-Transfer-Encoding: base64\n\n" + b64(html(body));
                break;
            case 4: {
                // 20,000 to about 80,000 bytes before base64 adds a third. The only text body here
                // is HTML, nested one multipart deeper than the attachment.
                std::string attachment = prose(r, 20000 + r.below(60000));
                m += "Content-Type: multipart/mixed; boundary=mix\n\n--mix\n"
                     "Content-Type: multipart/alternative; boundary=alt\n\n--alt\nContent-Type: text/html\n\n" +
                     html(body) +
                     "\n--alt--\n--mix\nContent-Type: application/pdf; name=a.pdf\n"
                     "Content-Transfer-Encoding: base64\n\n" +
                     b64(attachment) + "--mix--\n";
                break;
            }
            default:
                // The plain part is empty: the newline after its blank line already belongs to the
                // next delimiter. pickBody still selects it over the HTML, since it looks at the
                // type alone.
                m +=
                    "Content-Type: multipart/mixed; boundary=\"b\"\n\n--b\nContent-Type: text/plain; charset=\"us-ascii\"\n\n\n"
                    "--b\nContent-Type: text/html; charset=windows-1252\nContent-Transfer-Encoding: quoted-printable\n\n" +
                    qp(html(latin1(body))) + "\n--b--\n";
                break;
        }
        // Converts about half of the messages as a whole, so soft breaks, base64 lines and
        // boundaries get CR LF too.
        corpus.push_back(r.below(2) ? crlf(m) : m);
    }
    return corpus;
}

// Built on the first call and kept until exit. The benchmarks call it before their timed loops, so
// generation is not measured and all of them see the same messages.
const std::vector<std::string>& corpus() {
    static const auto c = makeCorpus(5000);
    return c;
}

// Bytes in one pass over the corpus. It walks all messages on each call, so it is called after the
// timed loops.
int64_t corpusBytes() {
    int64_t n = 0;
    for (const auto& m : corpus()) n += static_cast<int64_t>(m.size());
    return n;
}

// ---- the parser -------------------------------------------------------------

void BM_CorvaneParse(benchmark::State& state) {
    const auto& messages = corpus();
    for (auto _ : state) {
        for (const auto& m : messages) {
            // The result is destroyed inside the loop, so the time includes freeing it. One
            // iteration is a pass over the whole corpus.
            auto p = parse(m);
            benchmark::DoNotOptimize(p);
        }
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(messages.size()));
    state.SetBytesProcessed(state.iterations() * corpusBytes());
}
BENCHMARK(BM_CorvaneParse)->Unit(benchmark::kMillisecond);

// ---- GMime 3 through dlopen ---------------------------------------------------

struct GMime {
    // Signatures written by hand, with library objects as void*. They must match the library's C
    // interface, because load() casts the symbols without any check.
    void (*init)();
    void* (*streamMemNewWithBuffer)(const char*, size_t);
    void* (*parserNewWithStream)(void*);
    void* (*parserConstructMessage)(void*, void*);
    const char* (*messageGetSubject)(void*);
    void* (*messageGetFrom)(void*);
    char* (*addressListToString)(void*, void*, int);
    void* (*messageGetDate)(void*);
    void (*messageForeach)(void*, void (*)(void*, void*, void*), void*);
    void* (*objectGetContentType)(void*);
    int (*contentTypeIsType)(void*, const char*, const char*);
    char* (*textPartGetText)(void*);
    unsigned long (*textPartGetType)();
    int (*typeCheckInstanceIsA)(void*, unsigned long);
    int64_t (*dateTimeToUnix)(void*);
    void (*objectUnref)(void*);
    void (*gFree)(void*);

    // The static runs the lookup once and caches a null result too, so a failed load is not
    // retried. The table is returned only if all symbols were found, and g_mime_init runs before a
    // caller can use it.
    static const GMime* load() {
        static const GMime* loaded = []() -> const GMime* {
            // RTLD_NOW resolves the library's functions here, so an unresolved one fails the load
            // instead of a later call.
            void* h = dlopen("libgmime-3.0.so.0", RTLD_NOW | RTLD_GLOBAL);
            if (!h) return nullptr;
            auto* g = new GMime;
            bool ok = true;
            // Takes the pointer type from the field itself, so one lambda serves all signatures. A
            // missing name clears ok and the lookup goes on.
            auto sym = [&](auto& fn, const char* name) {
                void* p = dlsym(h, name);
                if (!p) ok = false;
                fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(p);
            };
            sym(g->init, "g_mime_init");
            sym(g->streamMemNewWithBuffer, "g_mime_stream_mem_new_with_buffer");
            sym(g->parserNewWithStream, "g_mime_parser_new_with_stream");
            sym(g->parserConstructMessage, "g_mime_parser_construct_message");
            sym(g->messageGetSubject, "g_mime_message_get_subject");
            sym(g->messageGetFrom, "g_mime_message_get_from");
            sym(g->addressListToString, "internet_address_list_to_string");
            sym(g->messageGetDate, "g_mime_message_get_date");
            sym(g->messageForeach, "g_mime_message_foreach");
            sym(g->objectGetContentType, "g_mime_object_get_content_type");
            sym(g->contentTypeIsType, "g_mime_content_type_is_type");
            sym(g->textPartGetText, "g_mime_text_part_get_text");
            sym(g->textPartGetType, "g_mime_text_part_get_type");
            // GLib functions, found through the GMime handle because dlsym also searches the
            // library's dependencies.
            sym(g->typeCheckInstanceIsA, "g_type_check_instance_is_a");
            sym(g->dateTimeToUnix, "g_date_time_to_unix");
            sym(g->objectUnref, "g_object_unref");
            sym(g->gFree, "g_free");
            if (!ok) return nullptr;
            g->init();
            return g;
        }();
        return loaded;
    }
};

// Filled by pickBody through the void* argument. The parts are borrowed from the message, so they
// must be used before it is unreferenced.
struct BodyPick {
    const GMime* g;
    void* plain = nullptr;
    void* html = nullptr;
};

// Called for the parts of a message. The instance check comes first because textPartGetText needs
// a text part; the null checks then keep the first plain and the first HTML part.
void pickBody(void*, void* part, void* data) {
    auto* pick = static_cast<BodyPick*>(data);
    const GMime* g = pick->g;
    if (!g->typeCheckInstanceIsA(part, g->textPartGetType())) return;
    void* ct = g->objectGetContentType(part);
    if (!pick->plain && g->contentTypeIsType(ct, "text", "plain")) pick->plain = part;
    if (!pick->html && g->contentTypeIsType(ct, "text", "html")) pick->html = part;
}

void BM_GMimeParse(benchmark::State& state) {
    const GMime* g = GMime::load();
    if (!g) {
        state.SkipWithError("libgmime-3.0 is not installed");
        return;
    }
    const auto& messages = corpus();
    for (auto _ : state) {
        for (const auto& m : messages) {
            void* stream = g->streamMemNewWithBuffer(m.data(), m.size());
            void* parser = g->parserNewWithStream(stream);
            void* message = g->parserConstructMessage(parser, nullptr);
            if (message) {
                const char* subject = g->messageGetSubject(message);
                char* from = g->addressListToString(g->messageGetFrom(message), nullptr, 0);
                void* date = g->messageGetDate(message);
                int64_t when = date ? g->dateTimeToUnix(date) : 0;
                BodyPick pick{g};
                g->messageForeach(message, pickBody, &pick);
                // Plain text wins over HTML wherever it stands in the message. With neither, text
                // stays null.
                void* part = pick.plain ? pick.plain : pick.html;
                char* text = part ? g->textPartGetText(part) : nullptr;
                benchmark::DoNotOptimize(subject);
                benchmark::DoNotOptimize(when);
                benchmark::DoNotOptimize(text);
                // The text and sender strings are the caller's to free, and g_free accepts null.
                // Subject and date belong to the message, so they are not freed and must be used
                // before its unref.
                g->gFree(text);
                g->gFree(from);
                g->objectUnref(message);
            }
            g->objectUnref(parser);
            g->objectUnref(stream);
        }
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(messages.size()));
    state.SetBytesProcessed(state.iterations() * corpusBytes());
}
BENCHMARK(BM_GMimeParse)->Unit(benchmark::kMillisecond);

// ---- Python's email package ---------------------------------------------------

const char* kPythonDriver = R"PY(
import email, email.policy, struct, sys, time
data = open(sys.argv[1], 'rb').read()
messages, i = [], 0
while i < len(data):
    (n,) = struct.unpack_from('<I', data, i)
    messages.append(data[i + 4:i + 4 + n])
    i += 4 + n
rounds = int(sys.argv[2])
start = time.perf_counter()
for _ in range(rounds):
    for raw in messages:
        msg = email.message_from_bytes(raw, policy=email.policy.default)
        part = msg.get_body(preferencelist=('plain', 'html'))
        text = part.get_content() if part is not None else ''
        subject, sender, date = msg['subject'], msg['from'], msg['date']
        when = date.datetime if date is not None else None
print((time.perf_counter() - start) / rounds)
)PY";

void BM_PythonEmail(benchmark::State& state) {
    // The process id keeps simultaneous runs out of each other's files.
    auto dir = std::filesystem::temp_directory_path() / ("corvane-mime-bench-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    {
        // The enclosing block closes the files, and so flushes them, before Python opens them.
        std::ofstream data(dir / "corpus.bin", std::ios::binary);
        for (const auto& m : corpus()) {
            uint32_t n = static_cast<uint32_t>(m.size());
            // Length prefix in host byte order. The driver unpacks it as '<I', so the two agree on
            // a little-endian machine, where 300 is written as 2C 01 00 00.
            data.write(reinterpret_cast<const char*>(&n), 4);
            data.write(m.data(), static_cast<std::streamsize>(m.size()));
        }
        std::ofstream(dir / "driver.py") << kPythonDriver;
    }
    for (auto _ : state) {
        // The final 1 is the number of rounds. The driver prints the seconds per round, timed
        // after it has loaded the corpus.
        std::string command =
            "python3 '" + (dir / "driver.py").string() + "' '" + (dir / "corpus.bin").string() + "' 1";
        FILE* p = popen(command.c_str(), "r");
        char line[128] = {0};
        bool got = p && std::fgets(line, sizeof line, p) != nullptr;
        int status = p ? pclose(p) : -1;
        // Needs both a line of output and a zero exit status; a failed popen leaves got false and
        // status -1. Leaving by break rather than return lets the directory be removed below.
        if (!got || status != 0) {
            state.SkipWithError("python3 with the email package is not available");
            break;
        }
        // Reports the driver's own figure, so starting the interpreter and reading the file are
        // left out.
        state.SetIterationTime(std::strtod(line, nullptr));
    }
    std::filesystem::remove_all(dir);
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(corpus().size()));
    state.SetBytesProcessed(state.iterations() * corpusBytes());
}
// UseManualTime makes the benchmark use the value from SetIterationTime. The fixed count stops the
// library from launching Python repeatedly to fill its minimum time.
BENCHMARK(BM_PythonEmail)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);

// ---- peak heap of one large message --------------------------------------------

std::string largeMessage(int shape, size_t size) {
    // Gives each shape its own repeatable text, and the offset keeps the seed from being zero.
    Random r(static_cast<uint64_t>(shape) + 7);
    std::string h = "From: a@example.com\nSubject: large\n";
    switch (shape) {
        case 0:  // plain text
            return h + "Content-Type: text/plain; charset=utf-8\n\n" + prose(r, size);
        case 1:  // one big attachment behind a short text
            return h +
                   "Content-Type: multipart/mixed; boundary=m\n\n--m\nContent-Type: text/plain\n\nhi\n--m\n"
                   "Content-Type: application/zip\nContent-Transfer-Encoding: base64\n\n" +
                   b64(prose(r, size * 3 / 4)) + "--m--\n";
        // Base64 turns 3 bytes into 4 characters, so three quarters of the size comes out near the
        // target: 6 MiB of prose gives 8 MiB plus line breaks. The shape above does the same.
        case 2:  // HTML only, base64
            return h + "Content-Type: text/html; charset=utf-8\nContent-Transfer-Encoding: base64\n\n" +
                   b64(html(prose(r, size * 3 / 4)));
        default:  // quoted-printable Latin-1 text
            // An accented letter takes 2 bytes in UTF-8, 1 in Latin-1 and 3 once escaped, so the
            // length follows size only roughly. BM_PeakMemory therefore divides by the real
            // length.
            return h + "Content-Type: text/plain; charset=iso-8859-1\nContent-Transfer-Encoding: quoted-printable\n\n" +
                   qp(latin1(prose(r, size * 2 / 3)));
    }
}

void BM_PeakMemory(benchmark::State& state) {
    // Built before the baseline is read, so the 8 MiB input itself is not part of the peak.
    auto message = largeMessage(static_cast<int>(state.range(0)), 8u << 20);
    int64_t worst = 0;
    for (auto _ : state) {
        // The peak restarts from the current live count, so the difference afterwards is what the
        // parse added at its highest point: from 10 MB live to a peak of 26 MB counts as 16 MB.
        // The counters cover the whole process, so another thread's allocations would be included.
        int64_t before = liveBytes.load();
        peakBytes.store(before);
        auto p = parse(message);
        benchmark::DoNotOptimize(p);
        // Keeps the highest of the iterations, so one-time allocations in the first parse count.
        // The result p is still alive here and is freed before the next baseline.
        worst = std::max(worst, peakBytes.load() - before);
    }
    state.counters["size_MB"] = static_cast<double>(message.size()) / (1 << 20);
    state.counters["peak_MB"] = static_cast<double>(worst) / (1 << 20);
    // A value of 2 means the parse held twice the message's length in heap memory at its peak, on
    // top of the message.
    state.counters["peak_per_size"] = static_cast<double>(worst) / static_cast<double>(message.size());
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(message.size()));
}
// The arguments 0 to 3 are the shapes of largeMessage, with 3 reaching its default case. A new
// shape needs both a case there and a wider range here.
BENCHMARK(BM_PeakMemory)->DenseRange(0, 3)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace mime_cpp

}  // namespace

BENCHMARK_MAIN();
