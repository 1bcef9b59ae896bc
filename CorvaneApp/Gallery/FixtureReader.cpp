/*
 * Turns loosely typed JSON from a gallery fixture into checked C++ values, stopping at the first
 * mistake with a PreviewError that says where it lies. Every failure goes through refuse(), which
 * throws, so a reader that returns has a value of the right type. Readers that allow an absent key
 * test for absence apart from the type, so a JSON null counts as present and is refused. The
 * string readers share optionalString(), while object() and array() hand over to their required
 * forms once the key is known to exist.
 */
#include "FixtureReader.hpp"

#include <QJsonValue>
#include <QLatin1String>

#include <algorithm>
#include <cmath>

#include "Gallery/Preview.hpp"

namespace corvane::app::gallery {

namespace {
namespace FixtureReader_cpp {

// One body for both onlyKeys() overloads, needing only begin() and end() from Keys. Keys are
// compared exactly, case included, and an empty object passes whatever the list holds.
template <typename Keys>
void refuseUnknown(const QJsonObject& object, const Keys& keys, const QString& where) {
    for (auto it = object.begin(); it != object.end(); ++it) {
        if (std::none_of(keys.begin(), keys.end(), [&](const char* k) { return it.key() == QLatin1String(k); }))
            refuse(QStringLiteral("%1: unknown key \"%2\"").arg(where, it.key()));
    }
}

// The string at key, or none when absent.
std::optional<QString> optionalString(const QJsonObject& in, const char* key, const QString& where) {
    const QJsonValue v = in.value(QLatin1String(key));
    if (v.isUndefined()) return std::nullopt;
    if (!v.isString()) refuse(QStringLiteral("%1: \"%2\" must be a string").arg(where, QLatin1String(key)));
    return v.toString();
}

}  // namespace FixtureReader_cpp
}  // namespace

void refuse(const QString& why) { throw PreviewError(why.toStdString()); }

// A braced list in a call picks this overload, as it matches without building a vector; the vector
// one serves lists put together at run time.
void onlyKeys(const QJsonObject& object, std::initializer_list<const char*> keys, const QString& where) {
    FixtureReader_cpp::refuseUnknown(object, keys, where);
}

void onlyKeys(const QJsonObject& object, const std::vector<const char*>& keys, const QString& where) {
    FixtureReader_cpp::refuseUnknown(object, keys, where);
}

QJsonObject object(const QJsonObject& in, const char* key, const QString& where) {
    // An absent key and an empty object both come back empty, so a caller that must tell them
    // apart checks contains() itself.
    if (!in.contains(QLatin1String(key))) return {};
    return requiredObject(in, key, where);
}

QJsonObject requiredObject(const QJsonObject& in, const char* key, const QString& where) {
    const QJsonValue v = in.value(QLatin1String(key));
    if (!v.isObject()) refuse(QStringLiteral("%1: \"%2\" must be an object").arg(where, QLatin1String(key)));
    return v.toObject();
}

QJsonArray array(const QJsonObject& in, const char* key, const QString& where) {
    if (!in.contains(QLatin1String(key))) return {};
    return requiredArray(in, key, where);
}

QJsonArray requiredArray(const QJsonObject& in, const char* key, const QString& where) {
    const QJsonValue v = in.value(QLatin1String(key));
    if (!v.isArray()) refuse(QStringLiteral("%1: \"%2\" must be a list").arg(where, QLatin1String(key)));
    return v.toArray();
}

QJsonObject entry(const QJsonArray& list, qsizetype i, const QString& where) {
    if (!list[i].isObject()) refuse(QStringLiteral("%1[%2] must be an object").arg(where).arg(i));
    return list[i].toObject();
}

std::string text(const QJsonObject& in, const char* key, const QString& where, const std::string& fallback) {
    const auto v = FixtureReader_cpp::optionalString(in, key, where);
    return v ? v->toStdString() : fallback;
}

std::optional<std::string> optionalText(const QJsonObject& in, const char* key, const QString& where) {
    const auto v = FixtureReader_cpp::optionalString(in, key, where);
    if (!v) return std::nullopt;
    return v->toStdString();
}

QString string(const QJsonObject& in, const char* key, const QString& where, const std::optional<QString>& fallback) {
    const auto v = FixtureReader_cpp::optionalString(in, key, where);
    if (v) return *v;
    if (!fallback) refuse(QStringLiteral("%1: \"%2\" is missing").arg(where, QLatin1String(key)));
    return *fallback;
}

std::vector<std::string> texts(const QJsonObject& in, const char* key, const QString& where) {
    std::vector<std::string> out;
    for (const QJsonValue& item : array(in, key, where)) {
        if (!item.isString()) refuse(QStringLiteral("%1: \"%2\" must hold strings").arg(where, QLatin1String(key)));
        out.push_back(item.toString().toStdString());
    }
    return out;
}

double number(const QJsonObject& in, const char* key, const QString& where, double fallback) {
    const QJsonValue v = in.value(QLatin1String(key));
    if (v.isUndefined()) return fallback;
    if (!v.isDouble()) refuse(QStringLiteral("%1: \"%2\" must be a number").arg(where, QLatin1String(key)));
    return v.toDouble();
}

int64_t count(const QJsonObject& in, const char* key, const QString& where) {
    const QJsonValue v = in.value(QLatin1String(key));
    if (v.isUndefined()) return 0;
    const double d = v.toDouble(-1);
    // The -1 makes a value that is no number fail the range test too. 3 passes, 2.5 fails because
    // its floor is 2, and the cap of 1e15 stays below 2^53, so each whole number let through is
    // exact as a double and fits int64_t.
    if (!v.isDouble() || d < 0 || d != std::floor(d) || d > 1e15)
        refuse(QStringLiteral("%1: \"%2\" must be a count").arg(where, QLatin1String(key)));
    return int64_t(d);
}

double score(const QJsonObject& in, const char* key, double most, const QString& where) {
    const QJsonValue v = in.value(QLatin1String(key));
    // There is no fallback: an absent key is undefined, not a double, and is refused. Both ends
    // are allowed, so with most at 2 the values 0 and 2 pass and 2.1 does not.
    if (!v.isDouble() || v.toDouble() < 0 || v.toDouble() > most)
        refuse(QStringLiteral("%1: \"%2\" must be a number from 0 to %3").arg(where, QLatin1String(key)).arg(most));
    return v.toDouble();
}

bool flag(const QJsonObject& in, const char* key, const QString& where, bool fallback) {
    const QJsonValue v = in.value(QLatin1String(key));
    if (v.isUndefined()) return fallback;
    if (!v.isBool()) refuse(QStringLiteral("%1: \"%2\" must be true or false").arg(where, QLatin1String(key)));
    return v.toBool();
}

Timestamp time(const QJsonObject& in, const char* key, const QString& where, const std::string& fallback) {
    // Here text:: names the namespace and text() the reader above; lookup before :: skips
    // functions, so the two do not clash. A fallback that does not parse is refused with the same
    // message as a bad value.
    auto parsed = text::parseISO8601(text(in, key, where, fallback));
    if (!parsed)
        refuse(QStringLiteral("%1: \"%2\" must be a time like 2026-12-13T18:00:00Z").arg(where, QLatin1String(key)));
    return *parsed;
}

}  // namespace corvane::app::gallery
