// libFuzzer target: HTML stripping of any text.

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "MIME.hpp"
#include "Text.hpp"

// Repairs the bytes to valid UTF-8 first, then aborts if stripping yields invalid UTF-8 or more
// bytes than the repaired text had.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto html = corvane::text::repairUTF8(std::string_view(reinterpret_cast<const char*>(data), size));
    auto text = corvane::MIME::stripHTML(html);
    if (!corvane::text::isValidUTF8(text) || text.size() > html.size()) std::abort();
    return 0;
}
