#pragma once
// Reading a gallery fixture strictly. Each reader takes the object, the key
// and where the object sits in the fixture ("ask.turns[2]"), which begins the
// message; it gives the value, or the fallback when the key is absent, and
// throws PreviewError with one sentence when the value has the wrong type or
// lies out of range. Unknown keys are refused by onlyKeys().

#include <QJsonArray>
#include <QJsonObject>
#include <QString>

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

#include "Text.hpp"

namespace corvane::app::gallery {

// Throws PreviewError saying why.
[[noreturn]] void refuse(const QString& why);

// Refuses a key of object that is not among keys: "WHERE: unknown key "K"".
void onlyKeys(const QJsonObject& object, std::initializer_list<const char*> keys, const QString& where);
void onlyKeys(const QJsonObject& object, const std::vector<const char*>& keys, const QString& where);

// An object; empty when absent.
QJsonObject object(const QJsonObject& in, const char* key, const QString& where);
// An object that must be there.
QJsonObject requiredObject(const QJsonObject& in, const char* key, const QString& where);

// A list; empty when absent.
QJsonArray array(const QJsonObject& in, const char* key, const QString& where);
// A list that must be there.
QJsonArray requiredArray(const QJsonObject& in, const char* key, const QString& where);
// The object at list[i], where naming the list: "WHERE[i] must be an object".
QJsonObject entry(const QJsonArray& list, qsizetype i, const QString& where);

// A string.
std::string text(const QJsonObject& in, const char* key, const QString& where, const std::string& fallback = {});
std::optional<std::string> optionalText(const QJsonObject& in, const char* key, const QString& where);
// A string as Qt holds it; with no fallback the key must be there.
QString string(const QJsonObject& in, const char* key, const QString& where,
               const std::optional<QString>& fallback = QString());
// A list of strings; empty when absent.
std::vector<std::string> texts(const QJsonObject& in, const char* key, const QString& where);

// Any number.
double number(const QJsonObject& in, const char* key, const QString& where, double fallback = 0);
// A whole number from 0 on; 0 when absent.
int64_t count(const QJsonObject& in, const char* key, const QString& where);
// A number from 0 to most that must be there.
double score(const QJsonObject& in, const char* key, double most, const QString& where);

// true or false.
bool flag(const QJsonObject& in, const char* key, const QString& where, bool fallback = false);

// A time like 2026-12-13T18:00:00Z; fallback is read the same way.
Timestamp time(const QJsonObject& in, const char* key, const QString& where, const std::string& fallback = {});

}  // namespace corvane::app::gallery
