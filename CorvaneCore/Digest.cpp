/*
 * Converts a digest to JSON and back. Both directions pass the two lists through a helper that
 * leaves each element to ThreadItem, and both must use the same four key names. Reading throws at
 * the first key that does not fit.
 */
#include "Digest.hpp"

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace corvane {

namespace {
namespace Digest_cpp {

json::Json itemsJson(const std::vector<ThreadItem>& items) {
    // Starting from an array keeps an empty list as [], which requireItems accepts; a null would
    // be refused.
    json::Json out = json::Json::array();
    for (const auto& item : items) out.push_back(item.toJson());
    return out;
}

std::vector<ThreadItem> requireItems(const json::Json& object, std::string_view key) {
    const json::Json* list = json::member(object, key);
    // A missing key and a value of another type give the same error; an empty array passes and
    // yields no items.
    if (!list || !list->is_array()) throw json::DecodeError(std::string(key) + " must be an array");
    std::vector<ThreadItem> items;
    items.reserve(list->size());
    for (const auto& element : *list) items.push_back(ThreadItem::fromJson(element));
    return items;
}

}  // namespace Digest_cpp
}  // namespace

json::Json Digest::toJson() const {
    json::Json out = json::Json::object();
    out["waitingOnYou"] = Digest_cpp::itemsJson(waitingOnYou);
    out["waitingOnThem"] = Digest_cpp::itemsJson(waitingOnThem);
    out["bulkSenderCount"] = bulkSenderCount;
    out["generatedAt"] = json::date(generatedAt);
    return out;
}

Digest Digest::fromJson(const json::Json& value) {
    json::requireObject(value, "digest");
    Digest digest;
    digest.waitingOnYou = Digest_cpp::requireItems(value, "waitingOnYou");
    digest.waitingOnThem = Digest_cpp::requireItems(value, "waitingOnThem");
    digest.bulkSenderCount = json::requireInt(value, "bulkSenderCount");
    digest.generatedAt = json::requireDate(value, "generatedAt");
    return digest;
}

}  // namespace corvane
