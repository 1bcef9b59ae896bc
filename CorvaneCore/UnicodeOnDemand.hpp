#pragma once
// ICU (text boundaries, case, normalisation, character sets, regular
// expressions, calendars and date formats) is loaded when the core first calls
// it (see OnDemand.hpp), through its C functions, which alone can be looked up
// by name: the server's answer to initialize needs none of it. When it cannot
// be loaded, each of its functions the core calls throws std::runtime_error
// with the reason in one sentence (written once as a diagnostic line too), so
// the boundary that called reports it; the close functions then do nothing, as
// nothing was ever opened.

#include <unicode/uvernum.h>

namespace corvane::unicodeOnDemand {

#define CORVANE_ICU_TEXT(x) #x
#define CORVANE_ICU_SONAME(base, major) base CORVANE_ICU_TEXT(major)
// The library of the dates and regular expressions; it brings the one of text
// and character properties with it, and the functions of both are found in it.
inline constexpr const char* libraryName = CORVANE_ICU_SONAME("libicui18n.so.", U_ICU_VERSION_MAJOR_NUM);
#undef CORVANE_ICU_SONAME
#undef CORVANE_ICU_TEXT

// Loads ICU from the library named unless the process has done so already (the
// first call decides); whether its functions are available.
bool load(const char* library = libraryName);

}  // namespace corvane::unicodeOnDemand
