#pragma once
// The core's texts (UTF-8 in std::string) as Qt's.

#include <QString>

#include <string_view>

namespace corvane::app {

inline QString q(std::string_view s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

}  // namespace corvane::app
