#pragma once
// Finds the senders that bill the person on a regular cycle, from the charges
// read from their receipts, and sums up each subscription. Pure computation:
// no mail, no clock (the caller passes the current time), no state.
//
// Neither the app nor the server calls it yet. It is kept, with its tests, for
// the feature that will read the person's receipts, turn each into a Charge,
// group them by sender address and show the person which of them are
// subscriptions and what each costs.

#include <array>
#include <chrono>
#include <compare>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Json.hpp"
#include "Timestamp.hpp"

namespace corvane {

// An exact base-10 number: an integer coefficient of any length times a power
// of ten. Sums, differences and products are exact; nothing is ever rounded.
// Equal values compare equal whatever their written form ("1.50" == "1.5").
class Decimal {
public:
    Decimal() = default;  // zero
    Decimal(int64_t value);
    // coefficient × 10^exponent, e.g. Decimal(1299, -2) is 12.99.
    Decimal(int64_t coefficient, int32_t exponent);

    // Reads "12.99", "-0.5", "+3", "1E-3": an optional sign, digits, an optional
    // fraction and an optional exponent. None for anything else, and for texts
    // longer than maxTextLength or exponents beyond ±maxExponent.
    static std::optional<Decimal> parse(std::string_view text);
    static constexpr size_t maxTextLength = 10'000;
    static constexpr int32_t maxExponent = 10'000;

    // Plain notation with no exponent and no trailing zeros in the fraction:
    // "12.99", "-0.5", "100", "0".
    std::string toString() const;

    bool isZero() const { return limbs_.empty(); }
    bool isNegative() const { return negative_; }

    Decimal operator-() const;
    friend Decimal operator+(const Decimal& a, const Decimal& b);
    friend Decimal operator-(const Decimal& a, const Decimal& b) { return a + -b; }
    friend Decimal operator*(const Decimal& a, const Decimal& b);
    Decimal& operator+=(const Decimal& b) { return *this = *this + b; }
    // Exactly half of the value.
    Decimal halved() const;

    friend std::strong_ordering operator<=>(const Decimal& a, const Decimal& b);
    // Values are kept in one canonical form, so equal values have equal fields.
    friend bool operator==(const Decimal&, const Decimal&) = default;

    // JSON form: the plain text as a string. Reading also takes a JSON number.
    json::Json toJson() const;
    // Throws json::DecodeError.
    static Decimal fromJson(const json::Json& value, std::string_view what = "decimal");

private:
    // The coefficient's magnitude in base 10^9, least significant limb first,
    // with no zero limb at the top and no factor of ten (zero: no limbs).
    std::vector<uint32_t> limbs_;
    int64_t exponent_ = 0;
    bool negative_ = false;

    void normalize();
};

// One charge read from one message.
struct Charge {
    int64_t messageID = 0;
    Timestamp date{};
    std::optional<Decimal> amount;  // none when the message shows no amount
    std::string currency;           // a currency code
    bool saysCancelled = false;     // the message says the subscription was cancelled

    bool operator==(const Charge&) const = default;

    json::Json toJson() const;
    // Throws json::DecodeError.
    static Charge fromJson(const json::Json& value);
};

class BillingCycle {
public:
    enum Value : unsigned char { weekly, monthly, quarterly, yearly };

    constexpr BillingCycle(Value v) : value_(v) {}
    constexpr operator Value() const { return value_; }

    static const std::array<BillingCycle, 4>& allCases();
    static std::optional<BillingCycle> fromRawValue(std::string_view raw);
    std::string_view rawValue() const;

    // The cycle's length in days: 7, 30.44, 91.31 or 365.25.
    double days() const;
    // The same length in seconds; whole for every cycle.
    std::chrono::seconds length() const;
    // How many charges fall in one month: 4.348, 1, 0.3333 or 0.0833.
    const Decimal& perMonth() const;

private:
    Value value_;
};

struct Subscription {
    class Status {
    public:
        enum Value : unsigned char { active, cancelled, lapsed };
        constexpr Status(Value v) : value_(v) {}
        constexpr operator Value() const { return value_; }
        static std::optional<Status> fromRawValue(std::string_view raw);
        std::string_view rawValue() const;

    private:
        Value value_;
    };

    std::string merchant;  // display name of the merchant
    std::string sender;    // the sender address whose charges these are
    BillingCycle cycle = BillingCycle::monthly;
    std::optional<Decimal> amount;  // median of the positive amounts
    std::string currency;           // of the newest charge with an amount, else "USD"
    Timestamp firstCharged{};
    Timestamp lastCharged{};
    std::optional<Timestamp> nextRenewal;  // only while active
    Decimal totalPaid;                     // sum of the positive amounts
    int64_t chargeCount = 0;               // every charge given for the sender
    Status status = Status::active;

    const std::string& id() const { return sender; }
    // The amount times the cycle's charges per month; none without an amount.
    std::optional<Decimal> monthlyCost() const;

    bool operator==(const Subscription&) const = default;

    json::Json toJson() const;
    // Throws json::DecodeError.
    static Subscription fromJson(const json::Json& value);
};

namespace SubscriptionDetector {

// Sender domains with the display name their merchant goes by.
const std::map<std::string, std::string>& knownMerchants();

// The subscriptions among the senders' charges, the largest monthly cost first
// (no amount counts as 0), equal costs in reverse order of merchant name.
std::vector<Subscription> detect(const std::map<std::string, std::vector<Charge>>& charges,
                                 std::chrono::system_clock::time_point now, int64_t minimumCharges);

// One sender's subscription, or none when its charges show no regular cycle
// (too few, too irregular, or a cycle that fits none of the four).
std::optional<Subscription> subscription(std::string_view sender, const std::vector<Charge>& charges,
                                         std::chrono::system_clock::time_point now, int64_t minimumCharges);

// The middle value, or the mean of the two middle values; none for no values.
std::optional<double> median(std::vector<double> values);
std::optional<Decimal> median(std::vector<Decimal> values);

// A display name from a sender address: the known merchant of its domain, or
// the domain's first label that is no generic word, with a capital first letter.
std::string merchantName(std::string_view sender);

}  // namespace SubscriptionDetector

}  // namespace corvane
