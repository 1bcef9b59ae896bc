/*
 * Sends text to standard error: line joins prefix, text and newline in one buffer, which raw
 * writes out.
 */
#include "Diagnostics.hpp"

#include <cerrno>
#include <string>
#include <unistd.h>

namespace corvane::diagnostics {

void raw(std::string_view bytes) {
    const char* p = bytes.data();
    size_t left = bytes.size();
    while (left > 0) {
        ssize_t n = ::write(STDERR_FILENO, p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            return;
        }
        // After a short write, say 4 of 10 bytes, the loop sends the other 6.
        p += n;
        left -= static_cast<size_t>(n);
    }
}

void line(std::string_view text) {
    std::string out;
    // Ten covers the nine-character prefix and the newline.
    out.reserve(text.size() + 10);
    out += "corvane: ";
    out += text;
    out += '\n';
    raw(out);
}

}  // namespace corvane::diagnostics
