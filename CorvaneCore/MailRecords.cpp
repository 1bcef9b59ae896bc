/*
 * Converts a thread item to a JSON object and back, leaving the type checks to the json helpers.
 */
#include "MailRecords.hpp"

#include <nlohmann/json.hpp>

namespace corvane {

json::Json ThreadItem::toJson() const {
    json::Json o{{"messageID", messageID},     {"accountID", accountID},   {"subject", subject},
                 {"counterpart", counterpart}, {"date", json::date(date)}, {"daysWaiting", daysWaiting}};
    // Without a verdict the key is left out, not written as null, and fromJson then keeps the
    // optional empty.
    if (triage) o["triage"] = triage->toJson();
    return o;
}

ThreadItem ThreadItem::fromJson(const json::Json& value) {
    json::requireObject(value, "thread item");
    ThreadItem item;
    item.messageID = json::requireInt(value, "messageID");
    item.accountID = json::requireString(value, "accountID");
    item.subject = json::requireString(value, "subject");
    item.counterpart = json::requireString(value, "counterpart");
    item.date = json::requireDate(value, "date");
    item.daysWaiting = json::requireInt(value, "daysWaiting");
    if (const auto* t = json::member(value, "triage")) item.triage = Triage::fromJson(*t);
    // An item that held triageSkip or redactedSnippet does not compare equal after a round trip.
    return item;
}

}  // namespace corvane
