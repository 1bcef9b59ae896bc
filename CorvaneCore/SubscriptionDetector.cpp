/*
 * Finds recurring payments in the dated charges of each sender and works out their cycle, price,
 * status and next renewal. Money is held in Decimal, an exact base-ten number built on the limb
 * helpers that come first, so sums, halves and comparisons bring in no binary rounding. Charges
 * and subscriptions travel as JSON, with the amounts written as text. detect hands each sender's
 * charges to subscription, which sorts them, matches the median gap against the billing cycles,
 * rejects irregular series and fills in the record; detect then orders the results by monthly
 * cost. The tables and loaded constants are built once and only read afterwards.
 */
#include "SubscriptionDetector.hpp"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <unordered_set>

#include "Text.hpp"

namespace corvane {

// ---------------------------------------------------------------------------
// Decimal

namespace {
namespace SubscriptionDetector_cpp {

using Limbs = std::vector<uint32_t>;
// Magnitudes are little-endian: limb i counts units of 1,000,000,000^i, and each limb stays below
// this base. Nine decimal digits are the most that fit a uint32_t whole, and the product of two
// limbs still fits a uint64_t.
constexpr uint32_t limbBase = 1'000'000'000;
constexpr int limbDigits = 9;
constexpr uint32_t powersOfTen[] = {1, 10, 100, 1'000, 10'000, 100'000, 1'000'000, 10'000'000, 100'000'000};

// Zero is the empty vector, and the top limb of a trimmed number is not 0. compareMagnitudes and
// digitsOf rely on this, so the functions that build a magnitude end with this call.
void trimTop(Limbs& a) {
    while (!a.empty() && a.back() == 0) a.pop_back();
}

// Both sides must be trimmed, because the longer one is taken as larger before a single limb is
// looked at.
int compareMagnitudes(const Limbs& a, const Limbs& b) {
    if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
    for (size_t i = a.size(); i-- > 0;)
        if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
    return 0;
}

Limbs addMagnitudes(const Limbs& a, const Limbs& b) {
    // One limb more than the longer input leaves room for the last carry: {999999999} + {1} gives
    // {0, 1}. When there is no carry, trimTop drops the spare limb.
    Limbs out(std::max(a.size(), b.size()) + 1, 0);
    uint64_t carry = 0;
    for (size_t i = 0; i < out.size(); ++i) {
        uint64_t sum = carry + (i < a.size() ? a[i] : 0) + (i < b.size() ? b[i] : 0);
        out[i] = static_cast<uint32_t>(sum % limbBase);
        carry = sum / limbBase;
    }
    trimTop(out);
    return out;
}

// a − b for a ≥ b.
Limbs subtractMagnitudes(const Limbs& a, const Limbs& b) {
    Limbs out(a.size(), 0);
    int64_t borrow = 0;
    for (size_t i = 0; i < a.size(); ++i) {
        int64_t d = static_cast<int64_t>(a[i]) - borrow - (i < b.size() ? b[i] : 0);
        borrow = d < 0 ? 1 : 0;
        if (d < 0) d += limbBase;
        out[i] = static_cast<uint32_t>(d);
    }
    trimTop(out);
    return out;
}

Limbs multiplyMagnitudes(const Limbs& a, const Limbs& b) {
    if (a.empty() || b.empty()) return {};
    std::vector<uint64_t> acc(a.size() + b.size(), 0);
    for (size_t i = 0; i < a.size(); ++i) {
        uint64_t carry = 0;
        for (size_t j = 0; j < b.size(); ++j) {
            // Cannot overflow: with every term at its largest the sum is (B−1)² + 2(B−1) = B² − 1
            // for the base B = 10^9, just under 10^18. Reducing acc at each step is what keeps
            // this bound.
            uint64_t cur = acc[i + j] + static_cast<uint64_t>(a[i]) * b[j] + carry;
            acc[i + j] = cur % limbBase;
            carry = cur / limbBase;
        }
        for (size_t k = i + b.size(); carry != 0; ++k) {
            uint64_t cur = acc[k] + carry;
            acc[k] = cur % limbBase;
            carry = cur / limbBase;
        }
    }
    Limbs out(acc.begin(), acc.end());
    trimTop(out);
    return out;
}

// Multiplies in place. For m up to the base, the carry stays below m, so a single extra limb is
// enough to take it.
void multiplySmall(Limbs& a, uint32_t m) {
    uint64_t carry = 0;
    for (auto& limb : a) {
        uint64_t cur = static_cast<uint64_t>(limb) * m + carry;
        limb = static_cast<uint32_t>(cur % limbBase);
        carry = cur / limbBase;
    }
    if (carry != 0) a.push_back(static_cast<uint32_t>(carry));
    trimTop(a);
}

// Divides in place; returns the remainder.
uint32_t divideSmall(Limbs& a, uint32_t d) {
    uint64_t rest = 0;
    // Long division from the top limb down. The rest is below d, so each quotient fits a limb; d
    // must not be 0.
    for (size_t i = a.size(); i-- > 0;) {
        uint64_t cur = rest * limbBase + a[i];
        a[i] = static_cast<uint32_t>(cur / d);
        rest = cur % d;
    }
    trimTop(a);
    return static_cast<uint32_t>(rest);
}

// a × 10^k for k ≥ 0.
Limbs shifted(const Limbs& a, int64_t k) {
    if (a.empty() || k == 0) return a;
    // Whole groups of nine zeros become zero limbs, and only the remainder needs a multiplication.
    // For k = 11, {5} becomes {0, 5} and then, times 100, {0, 500}, which is 5 × 10^11. The result
    // grows with k, so a large k costs memory.
    Limbs out(static_cast<size_t>(k / limbDigits), 0);
    out.insert(out.end(), a.begin(), a.end());
    multiplySmall(out, powersOfTen[k % limbDigits]);
    return out;
}

std::string digitsOf(const Limbs& a) {
    if (a.empty()) return "0";
    std::string out = std::to_string(a.back());
    for (size_t i = a.size() - 1; i-- > 0;) {
        std::string part = std::to_string(a[i]);
        // Limbs below the top one need their leading zeros back: {5, 12} is "12" followed by
        // "000000005", not "125".
        out.append(static_cast<size_t>(limbDigits) - part.size(), '0');
        out += part;
    }
    return out;
}

int sign(const Decimal& d) { return d.isZero() ? 0 : (d.isNegative() ? -1 : 1); }

}  // namespace SubscriptionDetector_cpp
}  // namespace

Decimal::Decimal(int64_t value) : Decimal(value, 0) {}

// The value is coefficient × 10^exponent, so Decimal(5, -1) is 0.5. The magnitude is negated as an
// unsigned number because the smallest int64_t has no positive counterpart.
Decimal::Decimal(int64_t coefficient, int32_t exponent) : exponent_(exponent), negative_(coefficient < 0) {
    uint64_t magnitude =
        coefficient < 0 ? uint64_t(0) - static_cast<uint64_t>(coefficient) : static_cast<uint64_t>(coefficient);
    while (magnitude != 0) {
        limbs_.push_back(static_cast<uint32_t>(magnitude % SubscriptionDetector_cpp::limbBase));
        magnitude /= SubscriptionDetector_cpp::limbBase;
    }
    normalize();
}

// Brings a number to its one canonical form: no zero limbs on top, no trailing decimal zero in the
// coefficient, and zero as no limbs, exponent 0 and no minus sign. Constructors and arithmetic
// that set the fields directly must finish here. Example: 1,500,000,000,000 is {0, 1500}; dropping
// the zero limb gives {1500} with exponent 9, and two divisions by ten give {15} with exponent 11.
void Decimal::normalize() {
    SubscriptionDetector_cpp::trimTop(limbs_);
    if (limbs_.empty()) {
        exponent_ = 0;
        negative_ = false;
        return;
    }
    // The top limb is not 0 at this point, so the search for a nonzero limb ends inside the
    // vector.
    size_t zeroLimbs = 0;
    while (limbs_[zeroLimbs] == 0) ++zeroLimbs;
    if (zeroLimbs > 0) {
        limbs_.erase(limbs_.begin(), limbs_.begin() + static_cast<ptrdiff_t>(zeroLimbs));
        exponent_ += static_cast<int64_t>(zeroLimbs) * SubscriptionDetector_cpp::limbDigits;
    }
    // A nonzero limb ends in at most eight zeros, so this takes at most eight rounds.
    while (limbs_[0] % 10 == 0) {
        SubscriptionDetector_cpp::divideSmall(limbs_, 10);
        ++exponent_;
    }
}

// Accepts an optional sign, digits, an optional fraction and an optional exponent, and nothing
// else: ".5", "5." and text with spaces give nullopt. The digits are gathered without the point,
// and the exponent makes up for it. "12.50e1" collects "1250" with exponent −2 + 1 = −1, which
// normalize turns into 125.
std::optional<Decimal> Decimal::parse(std::string_view text) {
    if (text.empty() || text.size() > maxTextLength) return std::nullopt;
    size_t i = 0;
    bool negative = false;
    if (text[i] == '+' || text[i] == '-') negative = text[i++] == '-';
    auto isDigit = [&](size_t at) { return at < text.size() && text[at] >= '0' && text[at] <= '9'; };

    std::string digits;
    if (!isDigit(i)) return std::nullopt;
    while (isDigit(i)) digits += text[i++];
    int64_t exponent = 0;
    if (i < text.size() && text[i] == '.') {
        ++i;
        if (!isDigit(i)) return std::nullopt;
        while (isDigit(i)) {
            digits += text[i++];
            --exponent;
        }
    }
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        bool negativeExponent = false;
        if (i < text.size() && (text[i] == '+' || text[i] == '-')) negativeExponent = text[i++] == '-';
        if (!isDigit(i)) return std::nullopt;
        int64_t written = 0;
        while (isDigit(i)) {
            written = written * 10 + (text[i++] - '0');
            // Tested after each digit, so a long row of digits is refused as soon as it passes the
            // limit and does not go on growing.
            if (written > maxExponent) return std::nullopt;
        }
        exponent += negativeExponent ? -written : written;
    }
    // Text left over after a valid number makes the whole input invalid.
    if (i != text.size()) return std::nullopt;

    Decimal out;
    // Cuts the digits into groups of nine from the right, lowest limb first: "1234567890123" gives
    // {567890123, 1234}. Leading zeros may leave zero limbs on top, which normalize removes.
    for (size_t end = digits.size(); end > 0;) {
        size_t begin = end >= static_cast<size_t>(SubscriptionDetector_cpp::limbDigits)
                           ? end - SubscriptionDetector_cpp::limbDigits
                           : 0;
        out.limbs_.push_back(static_cast<uint32_t>(std::stoul(digits.substr(begin, end - begin))));
        end = begin;
    }
    out.exponent_ = exponent;
    out.negative_ = negative;
    out.normalize();
    return out;
}

// Writes plain digits without an exponent, in a form parse accepts as long as it stays within
// maxTextLength. Trailing zeros of a fraction are gone since normalize, so 12.50 is written
// "12.5".
std::string Decimal::toString() const {
    std::string digits = SubscriptionDetector_cpp::digitsOf(limbs_);
    std::string out = negative_ ? "-" : "";
    if (exponent_ >= 0) {
        out += digits;
        if (!isZero()) out.append(static_cast<size_t>(exponent_), '0');
        return out;
    }
    // How many digits stand before the point. 1999 with exponent −2 gives 4 − 2 = 2 and "19.99"; 5
    // with exponent −3 gives −2, hence two zeros after "0." and "0.005".
    int64_t point = static_cast<int64_t>(digits.size()) + exponent_;
    if (point <= 0) {
        out += "0.";
        out.append(static_cast<size_t>(-point), '0');
        out += digits;
    } else {
        out += digits.substr(0, static_cast<size_t>(point));
        out += '.';
        out += digits.substr(static_cast<size_t>(point));
    }
    return out;
}

Decimal Decimal::operator-() const {
    Decimal out = *this;
    // Zero keeps its plus sign, as the canonical form demands.
    if (!out.isZero()) out.negative_ = !out.negative_;
    return out;
}

Decimal operator+(const Decimal& a, const Decimal& b) {
    if (a.isZero()) return b;
    if (b.isZero()) return a;
    // Both coefficients are brought to the smaller exponent, where they are whole numbers: for 1.5
    // + 20 that is −1, so 15 + 200 = 215, or 21.5. Zero returns early, so its exponent of 0 does
    // not force a needless shift.
    const int64_t exponent = std::min(a.exponent_, b.exponent_);
    const SubscriptionDetector_cpp::Limbs ma = SubscriptionDetector_cpp::shifted(a.limbs_, a.exponent_ - exponent);
    const SubscriptionDetector_cpp::Limbs mb = SubscriptionDetector_cpp::shifted(b.limbs_, b.exponent_ - exponent);
    Decimal out;
    out.exponent_ = exponent;
    if (a.negative_ == b.negative_) {
        out.limbs_ = SubscriptionDetector_cpp::addMagnitudes(ma, mb);
        out.negative_ = a.negative_;
    } else if (SubscriptionDetector_cpp::compareMagnitudes(ma, mb) >= 0) {
        // Opposite signs: the smaller magnitude is taken from the larger, whose sign wins. Equal
        // magnitudes leave no limbs, and normalize then clears the sign.
        out.limbs_ = SubscriptionDetector_cpp::subtractMagnitudes(ma, mb);
        out.negative_ = a.negative_;
    } else {
        out.limbs_ = SubscriptionDetector_cpp::subtractMagnitudes(mb, ma);
        out.negative_ = b.negative_;
    }
    out.normalize();
    return out;
}

Decimal operator*(const Decimal& a, const Decimal& b) {
    Decimal out;
    out.limbs_ = SubscriptionDetector_cpp::multiplyMagnitudes(a.limbs_, b.limbs_);
    out.exponent_ = a.exponent_ + b.exponent_;
    out.negative_ = a.negative_ != b.negative_;
    out.normalize();
    return out;
}

// Multiplying by 0.5 keeps the result exact, where a general division might not end.
Decimal Decimal::halved() const { return *this * Decimal(5, -1); }

std::strong_ordering operator<=>(const Decimal& a, const Decimal& b) {
    const int sa = SubscriptionDetector_cpp::sign(a), sb = SubscriptionDetector_cpp::sign(b);
    // Different signs settle the order at once, and two zeros are equal; past this point both
    // numbers are nonzero and of one sign.
    if (sa != sb || sa == 0) return sa <=> sb;
    // Same sign: compare magnitudes, first by their number of integer digits.
    const int64_t topA = static_cast<int64_t>(a.limbs_.size()) * SubscriptionDetector_cpp::limbDigits + a.exponent_;
    // The top limb holds one to nine digits, so each estimate is at most eight above the true
    // count of integer digits.
    const int64_t topB = static_cast<int64_t>(b.limbs_.size()) * SubscriptionDetector_cpp::limbDigits + b.exponent_;
    int order;
    // Estimates more than nine apart already decide the order, without the shift that would write
    // out a huge exponent in limbs. For 1e1000 against 1 they are 1009 and 9.
    if (topA > topB + SubscriptionDetector_cpp::limbDigits) {
        order = 1;
    } else if (topB > topA + SubscriptionDetector_cpp::limbDigits) {
        order = -1;
    } else {
        const int64_t exponent = std::min(a.exponent_, b.exponent_);
        order = SubscriptionDetector_cpp::compareMagnitudes(
            SubscriptionDetector_cpp::shifted(a.limbs_, a.exponent_ - exponent),
            SubscriptionDetector_cpp::shifted(b.limbs_, b.exponent_ - exponent));
    }
    // Among negative numbers the larger magnitude is the smaller value.
    if (sa < 0) order = -order;
    return order <=> 0;
}

// Written as a JSON string, so that no reader rounds it through a binary floating-point number.
json::Json Decimal::toJson() const { return toString(); }

// Takes text as well as a JSON number. Any other kind of value, and text that parse refuses, ends
// in a DecodeError that starts with what.
Decimal Decimal::fromJson(const json::Json& value, std::string_view what) {
    std::optional<Decimal> out;
    if (value.is_string()) {
        out = parse(value.get_ref<const std::string&>());
    } else if (value.is_number_integer() || value.is_number_float()) {
        // The shortest text that reads back as the same number.
        out = parse(value.dump());
    }
    if (!out) throw json::DecodeError(std::string(what) + ": not a decimal number");
    return *out;
}

// ---------------------------------------------------------------------------
// Records

namespace {
namespace SubscriptionDetector_cpp {

// Only a missing member gives nullopt; one that is present but not a decimal still throws from
// fromJson.
std::optional<Decimal> optionalDecimal(const json::Json& object, std::string_view key) {
    const json::Json* m = json::member(object, key);
    if (!m) return std::nullopt;
    return Decimal::fromJson(*m, key);
}

Decimal requireDecimal(const json::Json& object, std::string_view key) {
    const json::Json* m = json::member(object, key);
    if (!m) throw json::DecodeError(std::string(key) + ": missing");
    return Decimal::fromJson(*m, key);
}

}  // namespace SubscriptionDetector_cpp
}  // namespace

json::Json Charge::toJson() const {
    json::Json out = json::Json::object();
    out["messageID"] = messageID;
    out["date"] = json::date(date);
    // An unknown amount is left out, and fromJson reads the missing key back as no amount.
    if (amount) out["amount"] = amount->toJson();
    out["currency"] = currency;
    out["saysCancelled"] = saysCancelled;
    return out;
}

Charge Charge::fromJson(const json::Json& value) {
    const auto& object = json::requireObject(value, "charge");
    Charge c;
    c.messageID = json::requireInt(object, "messageID");
    c.date = json::requireDate(object, "date");
    c.amount = SubscriptionDetector_cpp::optionalDecimal(object, "amount");
    c.currency = json::requireString(object, "currency");
    c.saysCancelled = json::requireBool(object, "saysCancelled");
    return c;
}

namespace {
namespace SubscriptionDetector_cpp {

// One row per cycle, indexed by BillingCycle's value_, so the rows must keep the order of its
// values. length is days × 86,400 in whole seconds (30.44 days are 2,630,016), which lets
// detection avoid floating point. perMonth is the factor from a price per cycle to a price per
// month, kept as text so that Decimal takes it exactly.
struct CycleRow {
    std::string_view raw;
    double days;
    std::chrono::seconds length;
    std::string_view perMonth;
};

constexpr std::array<CycleRow, 4> cycleRows{{
    {"weekly", 7, std::chrono::seconds(604'800), "4.348"},
    {"monthly", 30.44, std::chrono::seconds(2'630'016), "1"},
    {"quarterly", 91.31, std::chrono::seconds(7'889'184), "0.3333"},
    {"yearly", 365.25, std::chrono::seconds(31'557'600), "0.0833"},
}};

}  // namespace SubscriptionDetector_cpp
}  // namespace

const std::array<BillingCycle, 4>& BillingCycle::allCases() {
    static const std::array<BillingCycle, 4> all{weekly, monthly, quarterly, yearly};
    return all;
}

std::optional<BillingCycle> BillingCycle::fromRawValue(std::string_view raw) {
    // The match is exact, case included; an unknown name gives nullopt, which
    // Subscription::fromJson turns into an error.
    for (BillingCycle c : allCases())
        if (c.rawValue() == raw) return c;
    return std::nullopt;
}

std::string_view BillingCycle::rawValue() const { return SubscriptionDetector_cpp::cycleRows[value_].raw; }
double BillingCycle::days() const { return SubscriptionDetector_cpp::cycleRows[value_].days; }
std::chrono::seconds BillingCycle::length() const { return SubscriptionDetector_cpp::cycleRows[value_].length; }

const Decimal& BillingCycle::perMonth() const {
    // Parsed once, on first use. Dereferencing without a test relies on each perMonth text in the
    // table being a valid decimal.
    static const std::array<Decimal, 4> values{*Decimal::parse(SubscriptionDetector_cpp::cycleRows[0].perMonth),
                                               *Decimal::parse(SubscriptionDetector_cpp::cycleRows[1].perMonth),
                                               *Decimal::parse(SubscriptionDetector_cpp::cycleRows[2].perMonth),
                                               *Decimal::parse(SubscriptionDetector_cpp::cycleRows[3].perMonth)};
    return values[value_];
}

std::optional<Subscription::Status> Subscription::Status::fromRawValue(std::string_view raw) {
    for (Value v : {active, cancelled, lapsed})
        if (Status(v).rawValue() == raw) return Status(v);
    return std::nullopt;
}

std::string_view Subscription::Status::rawValue() const {
    switch (value_) {
        case active:
            return "active";
        case cancelled:
            return "cancelled";
        case lapsed:
            return "lapsed";
    }
    return {};
}

std::optional<Decimal> Subscription::monthlyCost() const {
    if (!amount) return std::nullopt;
    // A yearly price of 120 comes to 120 × 0.0833 = 9.996 a month; the factors are rounded, the
    // multiplication is not.
    return *amount * cycle.perMonth();
}

json::Json Subscription::toJson() const {
    json::Json out = json::Json::object();
    out["merchant"] = merchant;
    out["sender"] = sender;
    out["cycle"] = std::string(cycle.rawValue());
    if (amount) out["amount"] = amount->toJson();
    out["currency"] = currency;
    out["firstCharged"] = json::date(firstCharged);
    out["lastCharged"] = json::date(lastCharged);
    // Present only when there is a next renewal; subscription sets one for active subscriptions
    // alone.
    if (nextRenewal) out["nextRenewal"] = json::date(*nextRenewal);
    out["totalPaid"] = totalPaid.toJson();
    out["chargeCount"] = chargeCount;
    out["status"] = std::string(status.rawValue());
    return out;
}

Subscription Subscription::fromJson(const json::Json& value) {
    const auto& object = json::requireObject(value, "subscription");
    Subscription s;
    s.merchant = json::requireString(object, "merchant");
    s.sender = json::requireString(object, "sender");
    auto cycle = BillingCycle::fromRawValue(json::requireString(object, "cycle"));
    if (!cycle) throw json::DecodeError("cycle: not a billing cycle");
    s.cycle = *cycle;
    s.amount = SubscriptionDetector_cpp::optionalDecimal(object, "amount");
    s.currency = json::requireString(object, "currency");
    s.firstCharged = json::requireDate(object, "firstCharged");
    s.lastCharged = json::requireDate(object, "lastCharged");
    s.nextRenewal = json::optionalDate(object, "nextRenewal");
    s.totalPaid = SubscriptionDetector_cpp::requireDecimal(object, "totalPaid");
    s.chargeCount = json::requireInt(object, "chargeCount");
    auto status = Status::fromRawValue(json::requireString(object, "status"));
    if (!status) throw json::DecodeError("status: not a subscription status");
    s.status = *status;
    return s;
}

// ---------------------------------------------------------------------------
// Detection

namespace SubscriptionDetector {

namespace {
namespace SubscriptionDetector_cpp {

// Times and intervals are worked out in whole units (seconds, and halves and
// quarters of them) so that every limit is met exactly, with no rounding.
using Wide = __int128;
constexpr Wide secondsPerDay = 86'400;
constexpr Wide nanosPerSecond = 1'000'000'000;

Wide magnitude(Wide v) { return v < 0 ? -v : v; }

// Twice the median of the values (so that the mean of two stays whole).
Wide doubledMedian(std::vector<Wide> values) {
    // The values must not be empty. For {10, 13} the result is 23, standing for a median of 11.5.
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 == 1 ? 2 * values[n / 2] : values[n / 2 - 1] + values[n / 2];
}

// The Timestamp's count is taken as seconds; the comparisons with secondsPerDay and the cycle
// lengths depend on it.
Wide seconds(Timestamp t) { return t.time_since_epoch().count(); }

// Domain labels that say nothing about the merchant, which merchantName skips. The views point at
// string literals, so they stay valid.
const std::unordered_set<std::string_view>& genericLabels() {
    static const std::unordered_set<std::string_view> labels{
        "com", "net",  "org",           "io",      "co",      "ai",       "email",   "mail", "mailer", "e",
        "em",  "info", "notifications", "billing", "invoice", "no-reply", "welcome",
    };
    return labels;
}

}  // namespace SubscriptionDetector_cpp
}  // namespace

const std::map<std::string, std::string>& knownMerchants() {
    static const std::map<std::string, std::string> table{
        {"nytimes.com", "The New York Times"}, {"youtube.com", "YouTube"}, {"github.com", "GitHub"},
        {"linkedin.com", "LinkedIn"},          {"hbomax.com", "HBO Max"},
    };
    return table;
}

std::optional<double> median(std::vector<double> values) {
    if (values.empty()) return std::nullopt;
    // A total order, so that a NaN among the values cannot upset the sort.
    std::sort(values.begin(), values.end(), [](double a, double b) { return std::strong_order(a, b) < 0; });
    const size_t n = values.size();
    if (n % 2 == 1) return values[n / 2];
    return (values[n / 2 - 1] + values[n / 2]) * 0.5;
}

std::optional<Decimal> median(std::vector<Decimal> values) {
    if (values.empty()) return std::nullopt;
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    if (n % 2 == 1) return values[n / 2];
    // The mean of the two middle values, exact to the last digit: 9.99 and 10.98 give 10.485.
    return (values[n / 2 - 1] + values[n / 2]).halved();
}

std::string merchantName(std::string_view sender) {
    const auto pieces = text::split(sender, "@", true);
    const std::string domain = pieces.empty() ? std::string(sender) : pieces.back();

    for (const auto& [key, name] : knownMerchants())
        if (domain == key || text::endsWith(domain, "." + key)) return name;

    std::string name = domain;
    const auto labels = text::split(domain, ".", true);
    if (!labels.empty()) {
        auto it = std::find_if(labels.begin(), labels.end(), [](const std::string& label) {
            return !SubscriptionDetector_cpp::genericLabels().contains(label);
        });
        // With nothing but generic labels the first one has to do: "mail.com" gives "Mail".
        name = it != labels.end() ? *it : labels.front();
    }
    // The first character may take several bytes, so the rest of the name is cut by its byte
    // length, not at 1.
    const std::string first = text::prefixCharacters(name, 1);
    return text::uppercased(first) + name.substr(first.size());
}

// Returns nullopt when the charges are too few, fit no cycle or come too irregularly. The charges
// may be in any order.
std::optional<Subscription> subscription(std::string_view sender, const std::vector<Charge>& charges,
                                         std::chrono::system_clock::time_point now, int64_t minimumCharges) {
    // Sorts pointers to avoid copying the charges; they stay valid because the caller's vector is
    // not changed during the call.
    std::vector<const Charge*> sorted;
    sorted.reserve(charges.size());
    for (const auto& c : charges) sorted.push_back(&c);
    std::stable_sort(sorted.begin(), sorted.end(), [](const Charge* a, const Charge* b) { return a->date < b->date; });

    // Gaps: the intervals between neighbouring charges longer than a day.
    std::vector<SubscriptionDetector_cpp::Wide> gaps;
    for (size_t i = 1; i < sorted.size(); ++i) {
        const SubscriptionDetector_cpp::Wide interval =
            SubscriptionDetector_cpp::seconds(sorted[i]->date) - SubscriptionDetector_cpp::seconds(sorted[i - 1]->date);
        if (interval > SubscriptionDetector_cpp::secondsPerDay) gaps.push_back(interval);
    }
    // Charges a day or less after their neighbour open no gap, so a receipt and an invoice sent
    // together count once towards the minimum.
    if (SubscriptionDetector_cpp::Wide(gaps.size()) + 1 < SubscriptionDetector_cpp::Wide(minimumCharges))
        return std::nullopt;
    // Still needed when minimumCharges is 1 or less: the medians below cannot take an empty list.
    if (gaps.empty()) return std::nullopt;

    // m in half-seconds; the first cycle within 35% of its own length.
    const SubscriptionDetector_cpp::Wide m2 = SubscriptionDetector_cpp::doubledMedian(gaps);
    std::optional<BillingCycle> cycle;
    for (BillingCycle c : BillingCycle::allCases()) {
        const SubscriptionDetector_cpp::Wide d = c.length().count();
        // This is |m − d| ≤ 0.35 d with both sides multiplied by 20 to stay whole. Gaps of 28 and
        // 31 days have a median of 29.5, which is 0.94 from 30.44 and within 10.65, hence monthly.
        // The four ranges do not overlap, and a median of 14 days falls in none of them.
        if (10 * SubscriptionDetector_cpp::magnitude(m2 - 2 * d) <= 7 * d) {
            cycle = c;
            break;
        }
    }
    if (!cycle) return std::nullopt;

    // Regularity: the median distance of the gaps from m (differences in
    // half-seconds, their doubled median in quarter-seconds) within 35% of m.
    std::vector<SubscriptionDetector_cpp::Wide> differences;
    for (SubscriptionDetector_cpp::Wide gap : gaps)
        differences.push_back(SubscriptionDetector_cpp::magnitude(2 * gap - m2));
    // In quarter-seconds against half-seconds, the factors 10 and 7 again stand for 35%. Gaps of
    // 30, 30 and 60 days pass, since their distances 0, 0 and 30 have the median 0, so one skipped
    // charge is forgiven. Gaps of 5, 30 and 60 days fail: the median distance of 25 is above 10.5.
    if (10 * SubscriptionDetector_cpp::doubledMedian(differences) > 7 * m2) return std::nullopt;

    // Zero, negative and missing amounts affect neither the typical price nor the total paid,
    // though their dates have counted above.
    std::vector<Decimal> positive;
    for (const Charge* c : sorted)
        if (c->amount && *c->amount > Decimal()) positive.push_back(*c->amount);

    const Charge& newest = *sorted.back();
    const SubscriptionDetector_cpp::Wide cycleSeconds = cycle->length().count();

    Subscription::Status status = Subscription::Status::active;
    // A cancellation notice counts if it is at most one cycle older than the newest charge.
    // Charges that went on for longer than that after the notice show the subscription still
    // running.
    const bool noticeInLastCycle = std::any_of(sorted.begin(), sorted.end(), [&](const Charge* c) {
        return c->saysCancelled && SubscriptionDetector_cpp::seconds(c->date) >=
                                       SubscriptionDetector_cpp::seconds(newest.date) - cycleSeconds;
    });
    // Measured in nanoseconds so that the part of now below a second counts as well. It is
    // negative when the newest charge lies in the future, which then cannot lapse.
    const SubscriptionDetector_cpp::Wide sinceNewest =
        SubscriptionDetector_cpp::Wide(
            std::chrono::duration_cast<std::chrono::nanoseconds>(now.time_since_epoch()).count()) -
        SubscriptionDetector_cpp::seconds(newest.date) * SubscriptionDetector_cpp::nanosPerSecond;
    // A cancellation takes precedence over a lapse. For a monthly cycle the lapse begins after 1.8
    // × 30.44 = 54.792 days.
    if (noticeInLastCycle) {
        status = Subscription::Status::cancelled;
    } else if (sinceNewest * 10 >
               cycleSeconds * 18 * SubscriptionDetector_cpp::nanosPerSecond) {  // more than 1.8 cycles
        status = Subscription::Status::lapsed;
    }

    Subscription s;
    s.merchant = merchantName(sender);
    s.sender = std::string(sender);
    s.cycle = *cycle;
    s.amount = median(positive);
    // Stays only when no charge carries an amount; otherwise the newest charge that does decides
    // the currency, even if its amount is zero or negative.
    s.currency = "USD";
    for (auto it = sorted.rbegin(); it != sorted.rend(); ++it) {
        if ((*it)->amount) {
            s.currency = (*it)->currency;
            break;
        }
    }
    s.firstCharged = sorted.front()->date;
    s.lastCharged = newest.date;
    // This can lie before now, as a subscription stays active until 1.8 cycles have passed.
    if (status == Subscription::Status::active) s.nextRenewal = newest.date + cycle->length();
    for (const auto& a : positive) s.totalPaid += a;
    // Counts all charges given, including those on the same day and those without an amount, so it
    // can exceed the number tested against minimumCharges.
    s.chargeCount = static_cast<int64_t>(charges.size());
    s.status = status;
    return s;
}

std::vector<Subscription> detect(const std::map<std::string, std::vector<Charge>>& charges,
                                 std::chrono::system_clock::time_point now, int64_t minimumCharges) {
    std::vector<Subscription> found;
    for (const auto& [sender, list] : charges)
        if (auto s = subscription(sender, list, now, minimumCharges)) found.push_back(std::move(*s));
    std::stable_sort(found.begin(), found.end(), [](const Subscription& a, const Subscription& b) {
        // Highest monthly cost first, with an unknown cost ranked as zero. Equal costs go by
        // merchant name in descending order, and when that ties too the stable sort keeps the
        // map's order by sender.
        const Decimal ca = a.monthlyCost().value_or(Decimal()), cb = b.monthlyCost().value_or(Decimal());
        if (ca != cb) return ca > cb;
        return a.merchant > b.merchant;
    });
    return found;
}

}  // namespace SubscriptionDetector

}  // namespace corvane
