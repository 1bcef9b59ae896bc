#pragma once
// The core's texts (UTF-8 in std::string) as Qt's; and a text from outside as
// a label that shows one line of it gets it (qLineText).

#include <QString>

#include <string>
#include <string_view>

#include "BoundedText.hpp"

namespace corvane::app {

inline QString q(std::string_view s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

// A one-line label of a row (a subject, a sender, a file name) shows far
// fewer characters than this before it elides, yet lays out all it is given
// to learn its width: a list of rows of texts at the full bound (textLimit)
// held the main thread for over 100 ms. Cut by the same rule, marked the
// same way; what reads the whole text (a row's accessible name, a receipt)
// keeps the full bound.
inline constexpr size_t lineTextLimit = 300;

inline std::string lineText(std::string text) { return boundedText(std::move(text), lineTextLimit); }
inline QString qLineText(std::string text) { return q(lineText(std::move(text))); }

}  // namespace corvane::app
