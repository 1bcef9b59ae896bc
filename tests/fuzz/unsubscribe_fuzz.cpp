// libFuzzer target: the List-Unsubscribe reader on any header value.

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "Text.hpp"
#include "Unsubscribe.hpp"

// Repairs the bytes into a UTF-8 header value, parses it, and aborts when a mailto or https
// target's field does not fit its kind.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto header = corvane::text::repairUTF8(std::string_view(reinterpret_cast<const char*>(data), size));
    auto target = corvane::Unsubscribe::parse(header);
    using Kind = corvane::UnsubscribeTarget::Kind;
    if (target.kind == Kind::mailto && !corvane::Unsubscribe::isSingleAddress(target.address)) std::abort();
    // Lowercased first because URL schemes ignore case: a target starting "HTTPS:" passes too.
    if (target.kind == Kind::https && !corvane::text::startsWith(corvane::text::lowercasedASCII(target.url), "http"))
        std::abort();
    return 0;
}
