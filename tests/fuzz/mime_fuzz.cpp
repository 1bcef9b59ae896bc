// libFuzzer target: one message through the parser and the List-Unsubscribe
// lookup. Aborts when a result holds invalid UTF-8 or a rejected address.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "MIME.hpp"
#include "Text.hpp"
#include "Unsubscribe.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view input(reinterpret_cast<const char*>(data), size);
    auto m = corvane::MIME::parse(input);
    using corvane::text::isValidUTF8;
    if (!isValidUTF8(m.from) || !isValidUTF8(m.subject) || !isValidUTF8(m.body)) std::abort();
    for (const auto& a : m.to)
        if (!isValidUTF8(a)) std::abort();
    auto target = corvane::Unsubscribe::target(std::optional<std::string_view>(input));
    if (target.kind == corvane::UnsubscribeTarget::Kind::mailto &&
        !corvane::Unsubscribe::isSingleAddress(target.address))
        std::abort();
    return 0;
}
