#pragma once
// Diagnostics go to standard error as single lines beginning "corvane: ".

#include <string_view>

namespace corvane::diagnostics {

// Writes "corvane: " + text + "\n" to standard error in one write call, so lines
// from several threads never interleave.
void line(std::string_view text);

// Writes the bytes as they are, in one write call (for lines whose exact text
// is fixed elsewhere, ending in "\n").
void raw(std::string_view bytes);

}  // namespace corvane::diagnostics
