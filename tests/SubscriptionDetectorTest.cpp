/*
 * Checks the exact decimal type, the billing cycles and the detection that turns a sender's
 * charges into a subscription with a status, costs and a merchant name. Small helpers build
 * decimals, dates and charges around one fixed moment, and the time of asking is passed in, so no
 * result hangs on the real clock. Most tests walk a table of rows and name the row in the failure
 * trace. The expected numbers are exact, so a change of a limit, a rounding or a sort order in the
 * detector shows up here.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>

#include "SubscriptionDetector.hpp"

using namespace corvane;
using namespace std::chrono_literals;
using Status = Subscription::Status;
namespace SD = SubscriptionDetector;

namespace corvane {
// GoogleTest finds this by argument-dependent lookup, so it has to stand in the namespace of the
// type and not in the unnamed one below. A failed comparison then shows the number as decimal
// text.
void PrintTo(const Decimal& d, std::ostream* os) { *os << d.toString(); }
}  // namespace corvane

namespace {
namespace SubscriptionDetectorTest_cpp {

// Whole seconds, so that dates derived from it by whole-second steps stay exact in the limit
// tests.
const Timestamp t0{1'700'000'000s};

// Throws on text that is no decimal, so a mistyped number in a test stops that test instead of
// being compared as an empty value.
Decimal dec(std::string_view text) {
    auto d = Decimal::parse(text);
    if (!d) throw std::invalid_argument(std::string(text));
    return *d;
}

// Rounds to the nearest second. The limits used below come out whole, for example 4.55 days is
// 393120 seconds, so a row that sits on a limit sits on it exactly.
Timestamp day(double days) { return t0 + std::chrono::seconds(std::llround(days * 86400)); }
std::chrono::system_clock::time_point at(Timestamp t) { return std::chrono::system_clock::time_point(t); }

// Without an amount the charge holds none at all, which the detector treats differently from an
// amount of zero: only a charge with an amount can set the currency.
Charge charge(Timestamp date, std::optional<std::string_view> amount = std::nullopt, std::string currency = "USD",
              bool saysCancelled = false) {
    // Shared by all calls in the test program, so no two calls hand out the same ID. The value
    // itself depends on which tests ran before, so no test may expect a particular one.
    static int64_t nextID = 1;
    return Charge{nextID++, date, amount ? std::optional<Decimal>(dec(*amount)) : std::nullopt, std::move(currency),
                  saysCancelled};
}

// Charges at the given days, each of the amount.
std::vector<Charge> chargesOnDays(std::initializer_list<double> days, std::optional<std::string_view> amount = "9.99") {
    // The dates keep the order of the list. Callers that take the last charge as the newest rely
    // on giving the days in ascending order.
    std::vector<Charge> out;
    for (double d : days) out.push_back(charge(day(d), amount));
    return out;
}

// Each accepted text has one written form: no exponent, no plus sign, no needless zeros on either
// side, and zero without a sign. A digit is required on both sides of a decimal point, and spaces,
// commas and huge exponents are refused.
TEST(Decimal, ReadsAndWritesPlainDecimalText) {
    struct Row {
        const char* in;
        const char* out;  // nullptr: refused
        // clang-format off
    } rows[] = {
        {"12.99", "12.99"},   {"12.990", "12.99"},  {"-0.50", "-0.5"},   {"+3", "3"},       {"100", "100"},
        {"0", "0"},           {"-0.000", "0"},      {"007.10", "7.1"},   {"1E3", "1000"},   {"1.5e-3", "0.0015"},
        {"2.5E+2", "250"},    {"0.0833", "0.0833"}, {"123456789012345678901234567890.000000001", "123456789012345678901234567890.000000001"},
        {"", nullptr},        {"-", nullptr},       {".5", nullptr},     {"5.", nullptr},   {"1,5", nullptr},
        {" 1", nullptr},      {"1 ", nullptr},      {"1e", nullptr},     {"1e99999", nullptr}, {"NaN", nullptr},
        {"0x10", nullptr},
    };
    // clang-format on
    for (const auto& r : rows) {
        SCOPED_TRACE(r.in);
        auto d = Decimal::parse(r.in);
        // The refused texts end here, since there is no value to look into.
        if (!r.out) {
            EXPECT_FALSE(d.has_value());
            continue;
        }
        ASSERT_TRUE(d.has_value());
        EXPECT_EQ(d->toString(), r.out);
        // The written form must read back as the same value, so storing a decimal as text loses
        // nothing.
        EXPECT_EQ(Decimal::parse(d->toString()), d);
    }
    // The second argument is a power of ten: 1299 with -2 is 12.99, and -5 with 3 is -5000.
    EXPECT_EQ(Decimal(1299, -2).toString(), "12.99");
    // The magnitude of the smallest 64-bit integer does not fit the signed type, so plain negation
    // on the way to text would overflow.
    EXPECT_EQ(Decimal(std::numeric_limits<int64_t>::min()).toString(), "-9223372036854775808");
    EXPECT_EQ(Decimal(-5, 3).toString(), "-5000");
}

// The operands are chosen so that binary floating point or a fixed number of digits would give
// something else, as 0.1 + 0.2 does in a double.
TEST(Decimal, ArithmeticIsExact) {
    EXPECT_EQ(dec("0.1") + dec("0.2"), dec("0.3"));
    EXPECT_EQ(dec("12.99") * dec("0.3333"), dec("4.329567"));
    EXPECT_EQ(dec("99.99") * dec("0.0833"), dec("8.329167"));
    EXPECT_EQ(dec("5.01") * dec("4.348"), dec("21.78348"));
    EXPECT_EQ(dec("99999999999999999999.99") + dec("0.01"), dec("100000000000000000000"));
    EXPECT_EQ(dec("123456789.123456789") * dec("987654321.987654321"), dec("121932631356500531.347203169112635269"));
    // The intermediate sum needs 61 digits, from 10^30 down to 10^-30. Dropping the low end at any
    // step would leave 0 here.
    EXPECT_EQ(dec("1e-30") + dec("1e30") - dec("1e30"), dec("1e-30"));
    // A difference of nothing must equal the default value, whatever number of decimals the
    // operands were written with.
    EXPECT_EQ(dec("10") - dec("10.00"), Decimal());
    EXPECT_EQ(dec("-3.5") * dec("-2"), dec("7"));
    // Halving may need one more decimal place than its operand has; the median of an even count
    // depends on this being exact.
    EXPECT_EQ(dec("0.01").halved(), dec("0.005"));
    EXPECT_EQ((dec("9.99") + dec("10.99")).halved(), dec("10.49"));
    EXPECT_EQ((dec("-7") + dec("0")).halved(), dec("-3.5"));

    // Ordering by value, whatever the written form.
    const char* ascending[] = {"-1e3",     "-10.5", "-10.49", "-0.001",       "0",
                               "0.000001", "0.1",   "1",      "1.0000000001", "99999999999999999999",
                               "1e20"};
    // Compares each pair both ways round and each value with itself, expecting the same ordering
    // as between the positions. The last two differ by 1 and would be equal as doubles.
    for (size_t i = 0; i < std::size(ascending); ++i)
        for (size_t j = 0; j < std::size(ascending); ++j)
            EXPECT_EQ(dec(ascending[i]) <=> dec(ascending[j]), i <=> j) << ascending[i] << " vs " << ascending[j];
    EXPECT_EQ(dec("1.50"), dec("1.5"));
    EXPECT_EQ(dec("-0"), Decimal());
}

// Decimals are written as JSON strings, but plain JSON numbers are read too. 12.99 given as a
// number must come back as the short decimal 12.99, not as the long expansion of its nearest
// double.
TEST(Decimal, JsonFormIsExactText) {
    EXPECT_EQ(dec("12.99").toJson(), json::Json("12.99"));
    EXPECT_EQ(Decimal::fromJson(json::Json("0.0833")), dec("0.0833"));
    EXPECT_EQ(Decimal::fromJson(json::Json(12.99)), dec("12.99"));
    EXPECT_EQ(Decimal::fromJson(json::Json(-4)), dec("-4"));
    for (const auto& bad : {json::Json(true), json::Json("12,99"), json::Json::array(), json::Json(nullptr)})
        EXPECT_THROW(Decimal::fromJson(bad), json::DecodeError) << bad.dump();
}

// The monthly factors are short fixed decimals, not computed quotients: 0.0833 stands for a
// twelfth. The cost tests further down multiply by exactly these.
TEST(BillingCycle, LengthsAndChargesPerMonth) {
    struct Row {
        BillingCycle cycle;
        const char* raw;
        double days;
        const char* perMonth;
    } rows[] = {
        {BillingCycle::weekly, "weekly", 7, "4.348"},
        {BillingCycle::monthly, "monthly", 30.44, "1"},
        {BillingCycle::quarterly, "quarterly", 91.31, "0.3333"},
        {BillingCycle::yearly, "yearly", 365.25, "0.0833"},
    };
    for (size_t i = 0; i < std::size(rows); ++i) {
        const auto& r = rows[i];
        SCOPED_TRACE(r.raw);
        // Pins the order of the list of cycles as well as its content, so the rows have to stay
        // from shortest to longest.
        EXPECT_EQ(BillingCycle::allCases()[i], r.cycle);
        EXPECT_EQ(r.cycle.rawValue(), r.raw);
        EXPECT_EQ(BillingCycle::fromRawValue(r.raw), r.cycle);
        EXPECT_EQ(r.cycle.days(), r.days);
        // Lengths are whole seconds; 30.44 days is 2630016.
        EXPECT_EQ(r.cycle.length().count(), std::llround(r.days * 86400));
        EXPECT_EQ(r.cycle.perMonth(), dec(r.perMonth));
    }
    // Raw values are matched with their letter case.
    EXPECT_EQ(BillingCycle::fromRawValue("Monthly"), std::nullopt);
}

// The median gap must lie within 35% of a cycle's length, so weekly runs from 7 × 0.65 = 4.55 to 7
// × 1.35 = 9.45 days. Charges a day or less apart add no gap and do not count towards the minimum:
// days 0, 1, 31 and 61 make three charges, not four. For gaps of 19, 30 and 41 the median is 30
// and the median distance from it is 11, over the 10.5 allowed.
TEST(SubscriptionDetector, CyclesFromTheMedianGap) {
    struct Row {
        const char* name;
        std::vector<double> days;
        int64_t minimumCharges;
        std::optional<BillingCycle> cycle;
    } rows[] = {
        {"two charges a month apart", {0, 30}, 2, BillingCycle::monthly},
        {"too few for the minimum", {0, 30}, 3, std::nullopt},
        {"a minimum of one still needs a gap", {0, 30}, 1, BillingCycle::monthly},
        {"a minimum below one likewise", {0, 30}, -5, BillingCycle::monthly},
        {"one charge has no gap", {0}, 1, std::nullopt},
        {"no charges", {}, 0, std::nullopt},
        {"all within one day", {0, 0.5, 1}, 1, std::nullopt},
        {"a day apart is no gap", {0, 1, 2, 3}, 1, std::nullopt},
        {"a day apart does not count towards the minimum", {0, 1, 31, 61}, 4, std::nullopt},
        {"duplicates add no gap", {0, 0.2, 30, 30.1, 60}, 3, BillingCycle::monthly},
        {"30, 30, 60: the long gap is an outlier", {0, 30, 60, 120}, 4, BillingCycle::monthly},
        {"weekly", {0, 7, 14, 21}, 4, BillingCycle::weekly},
        {"quarterly", {0, 91, 182, 274}, 4, BillingCycle::quarterly},
        {"yearly", {0, 365, 731}, 3, BillingCycle::yearly},
        {"15 days fits no cycle", {0, 15, 30, 45}, 2, std::nullopt},
        {"180 days fits no cycle", {0, 180, 360}, 2, std::nullopt},
        // The limits of the windows belong to them.
        {"weekly, lowest", {0, 4.55}, 2, BillingCycle::weekly},
        {"weekly, highest", {0, 9.45}, 2, BillingCycle::weekly},
        {"yearly, lowest", {0, 237.4125}, 2, BillingCycle::yearly},
        {"yearly, highest", {0, 493.0875}, 2, BillingCycle::yearly},
        // Regularity: the median distance from m is within 35% of m (10.5 days for 30).
        {"spread 20, 30, 40", {0, 20, 50, 90}, 2, BillingCycle::monthly},
        {"spread 19.5, 30, 40.5 at the limit", {0, 19.5, 49.5, 90}, 2, BillingCycle::monthly},
        {"spread 19, 30, 41 too irregular", {0, 19, 49, 90}, 2, std::nullopt},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        std::vector<Charge> charges;
        for (double d : r.days) charges.push_back(charge(day(d), "5"));
        // The rows list their days in ascending order, so the last charge is the newest. The empty
        // row needs a date of its own, as an empty vector has no last element.
        const auto newest = charges.empty() ? t0 : charges.back().date;
        auto s = SD::subscription("billing@example.com", charges, at(newest + 24h), r.minimumCharges);
        // Reduces the result to its cycle, so that no subscription and the wrong cycle are caught
        // by one comparison.
        EXPECT_EQ(s ? std::optional<BillingCycle>(s->cycle) : std::nullopt, r.cycle);
    }

    // Just past the limits, nothing fits.
    for (double days : {4.55 - 1.0 / 86400, 9.45 + 1.0 / 86400, 237.4125 - 1.0 / 86400, 493.0875 + 1.0 / 86400})
        EXPECT_FALSE(SD::subscription("a@b.com", chargesOnDays({0, days}), at(t0), 2)) << days;
}

// Three rules are held here: a charge stays current for 1.8 cycles, a cancellation notice close
// enough to the newest charge overrides that, and a next renewal exists only while the status is
// active.
TEST(SubscriptionDetector, StatusAndNextRenewal) {
    // Active up to exactly 1.8 cycles after the newest charge, lapsed a moment later.
    for (BillingCycle cycle : BillingCycle::allCases()) {
        SCOPED_TRACE(std::string(cycle.rawValue()));
        const auto length = cycle.length();
        // Equal gaps of exactly one length put the median on the cycle itself, so only the time of
        // asking decides the status.
        std::vector<Charge> charges{charge(t0, "5"), charge(t0 + length, "5"), charge(t0 + 2 * length, "5")};
        const Timestamp newest = t0 + 2 * length;
        // Integer nanoseconds keep the limit exact. For a month, 2630016 × 1.8 is 4734028.8
        // seconds, which whole seconds could not hold.
        const auto limit = at(newest) + std::chrono::nanoseconds(length) * 18 / 10;

        auto active = SD::subscription("a@b.com", charges, limit, 3);
        ASSERT_TRUE(active);
        EXPECT_EQ(active->cycle, cycle);
        EXPECT_EQ(active->status, Status::active);
        // The renewal is counted from the newest charge, not from now. At this limit it already
        // lies 0.8 of a cycle in the past and is still reported.
        EXPECT_EQ(active->nextRenewal, newest + length);

        // One nanosecond later is enough, which shows that the limit itself belongs to the active
        // side.
        auto lapsed = SD::subscription("a@b.com", charges, limit + 1ns, 3);
        ASSERT_TRUE(lapsed);
        EXPECT_EQ(lapsed->status, Status::lapsed);
        EXPECT_EQ(lapsed->nextRenewal, std::nullopt);
    }

    // A cancellation notice counts when it is dated within one cycle of the newest charge.
    const auto month = BillingCycle(BillingCycle::monthly).length();
    // The second and third rows differ by one second around the limit of one cycle. The fourth is
    // asked 18 cycles after the newest charge, far beyond lapsing, and the last gives the newest
    // charge first to show that dates count and not positions.
    struct Row {
        const char* name;
        std::vector<Charge> charges;
        std::chrono::system_clock::time_point now;
        Status status;
    } rows[] = {
        {"notice on the newest charge",
         {charge(t0, "5"), charge(t0 + month, "5"), charge(t0 + 2 * month, "5", "USD", true)},
         at(t0 + 2 * month),
         Status::cancelled},
        {"notice exactly one cycle before the newest",
         {charge(t0, "5"), charge(t0 + month, "5", "USD", true), charge(t0 + 2 * month, "5")},
         at(t0 + 2 * month),
         Status::cancelled},
        {"notice more than one cycle before the newest",
         {charge(t0 + month - 1s, "5", "USD", true), charge(t0 + month, "5"), charge(t0 + 2 * month, "5")},
         at(t0 + 2 * month),
         Status::active},
        {"a notice wins over lapsing",
         {charge(t0, "5"), charge(t0 + month, "5"), charge(t0 + 2 * month, "5", "USD", true)},
         at(t0 + 20 * month),
         Status::cancelled},
        {"a notice given before the charges in the list still counts",
         {charge(t0 + 2 * month, std::nullopt, "USD", true), charge(t0, "5"), charge(t0 + month, "5")},
         at(t0 + 2 * month),
         Status::cancelled},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        // A minimum of two is needed for the third row, whose first two charges are a second apart
        // and count as one.
        auto s = SD::subscription("a@b.com", r.charges, r.now, 2);
        ASSERT_TRUE(s);
        EXPECT_EQ(s->status, r.status);
        EXPECT_EQ(s->nextRenewal.has_value(), r.status == Status::active);
    }
}

// The usual amount is the median of the positive amounts and the total is their sum. The currency
// comes from the newest charge that has an amount of any sign: in the last row the refund on day
// 61 gives GBP, while the later JPY charge has no amount and is passed over.
TEST(SubscriptionDetector, AmountsTotalsAndCurrency) {
    struct Row {
        const char* name;
        std::vector<Charge> charges;
        std::optional<Decimal> amount;
        Decimal totalPaid;
        std::string currency;
        std::optional<Decimal> monthlyCost;
    } rows[] = {
        {"no amounts", chargesOnDays({0, 30, 60}, std::nullopt), std::nullopt, Decimal(), "USD", std::nullopt},
        {"a duplicate within a day still counts",
         {charge(day(0), "10"), charge(day(30), "10"), charge(day(30.5), "10"), charge(day(60), "13")},
         dec("10"),
         dec("43"),
         "USD",
         dec("10")},
        {"median of an even count",
         {charge(day(0), "9.99", "EUR"), charge(day(30), "10.99", "EUR")},
         dec("10.49"),
         dec("20.98"),
         "EUR",
         dec("10.49")},
        {"refunds and zero left out, but the newest sets the currency",
         {charge(day(0), "12.50", "USD"), charge(day(30), "0", "USD"), charge(day(60), "12.50", "USD"),
          charge(day(61), "-12.50", "GBP"), charge(day(90), std::nullopt, "JPY")},
         dec("12.5"),
         dec("25"),
         "GBP",
         dec("12.5")},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        // Asked at the date of the last charge, which is the newest in each row.
        auto s = SD::subscription("a@b.com", r.charges, at(r.charges.back().date), 2);
        ASSERT_TRUE(s);
        EXPECT_EQ(s->amount, r.amount);
        EXPECT_EQ(s->totalPaid, r.totalPaid);
        EXPECT_EQ(s->currency, r.currency);
        EXPECT_EQ(s->monthlyCost(), r.monthlyCost);
        // Counts the charges as given, including duplicates, refunds and those without an amount,
        // unlike the count held against the minimum.
        EXPECT_EQ(s->chargeCount, static_cast<int64_t>(r.charges.size()));
    }

    // Given out of order: the oldest and newest by date; equal dates keep their given order.
    std::vector<Charge> shuffled{charge(day(60), "20", "USD"), charge(day(0), "1", "USD"), charge(day(30), "3", "USD"),
                                 charge(day(60), "20", "CHF")};
    // The two charges on day 60 count as one towards the minimum, so these four just reach three.
    auto s = SD::subscription("Billing@Mail.Example.com", shuffled, at(day(61)), 3);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->firstCharged, day(0));
    EXPECT_EQ(s->lastCharged, day(60));
    // Of the two charges on day 60 the one given last decides, so the sort by date has to be
    // stable.
    EXPECT_EQ(s->currency, "CHF");
    EXPECT_EQ(s->merchant, "Mail");  // letter case matters to the generic labels
    // The address is kept as given, with its letter case, and serves as the subscription's
    // identity.
    EXPECT_EQ(s->sender, "Billing@Mail.Example.com");
    EXPECT_EQ(s->id(), s->sender);

    // A yearly amount costs 0.0833 of itself a month, exactly.
    auto yearly = SD::subscription("a@b.com", chargesOnDays({0, 365}, "99.99"), at(day(366)), 2);
    ASSERT_TRUE(yearly);
    EXPECT_EQ(yearly->monthlyCost(), dec("8.329167"));
}

// The dearest comes first, a subscription without a cost comes last, and a sender whose gaps fit
// no cycle is left out.
TEST(SubscriptionDetector, DetectOrdersByMonthlyCostThenMerchantDescending) {
    std::map<std::string, std::vector<Charge>> charges{
        // 5.01 a week and 21.78348 a month cost exactly the same each month.
        {"receipts@weeklyshop.com", chargesOnDays({0, 7, 14}, "5.01")},
        {"billing@monthlyshop.com", chargesOnDays({0, 30, 60}, "21.78348")},
        {"a@bigyear.io", chargesOnDays({0, 365}, "300")},  // 24.99 a month
        {"no-reply@free.example", chargesOnDays({0, 30}, std::nullopt)},
        {"z@nothing.com", chargesOnDays({0, 15, 30})},  // no cycle
        {"a@cheap.com", chargesOnDays({0, 30}, "1")},
    };
    auto found = SD::detect(charges, at(day(60)), 2);
    std::vector<std::string> senders;
    for (const auto& s : found) senders.push_back(s.sender);
    // The tie is settled by merchant name from Z to A, so Weeklyshop precedes Monthlyshop. The map
    // holds those two senders the other way round, so merely keeping its order would fail.
    EXPECT_EQ(senders, (std::vector<std::string>{"a@bigyear.io", "receipts@weeklyshop.com", "billing@monthlyshop.com",
                                                 "a@cheap.com", "no-reply@free.example"}));
    EXPECT_EQ(found[0].monthlyCost(), dec("24.99"));
    // 5.01 × 4.348 is exactly 21.78348. The tie above exists only because the costs are exact
    // decimals.
    EXPECT_EQ(found[1].monthlyCost(), found[2].monthlyCost());
    EXPECT_TRUE(SD::detect({}, at(t0), 2).empty());
}

// The name comes from what follows the last @, without the final label: the first label that is
// not generic, with its first letter raised, also beyond ASCII. A known domain matches itself and
// its subdomains, but not a longer name that merely ends the same. Where no domain is left, the
// text before the @ or the whole input serves, and empty input stays empty.
TEST(SubscriptionDetector, MerchantNames) {
    struct Row {
        const char* sender;
        const char* name;
    } rows[] = {
        {"billing@mail.brand.com", "Brand"},
        {"x@email.info.com", "Email"},               // only generic labels: the first one
        {"news@nytimes.com", "The New York Times"},  // a known merchant, as stored
        {"a@email.nytimes.com", "The New York Times"},
        {"a@mynytimes.com", "Mynytimes"},  // not the known domain
        {"a@NYTIMES.COM", "NYTIMES"},      // exact, case-sensitive
        {"Billing@Notifications.shop.io", "Notifications"},
        {"no-reply@e.über.de", "Über"},
        {"a@b@shop.io", "Shop"},
        {"plainname", "Plainname"},
        {"user@", "User"},
        {"x@...", "..."},
        {"@@", "@@"},
        {"", ""},
    };
    for (const auto& r : rows) EXPECT_EQ(SD::merchantName(r.sender), r.name) << r.sender;

    // No key ends with a full stop followed by another key.
    const auto& table = SD::knownMerchants();
    // Has to be raised along with the table when a merchant is added.
    EXPECT_EQ(table.size(), 5u);
    // Were one key a subdomain of another, a sender could match both, and the name would depend on
    // which was tried first.
    for (const auto& [a, nameA] : table)
        for (const auto& [b, nameB] : table) EXPECT_FALSE(a.ends_with("." + b)) << a << " " << b;
}

TEST(SubscriptionDetector, Medians) {
    EXPECT_EQ(SD::median(std::vector<double>{}), std::nullopt);
    EXPECT_EQ(SD::median(std::vector<double>{3, 1, 2}), 2);
    EXPECT_EQ(SD::median(std::vector<double>{4, 1, 3, 2}), 2.5);
    // NaN has no place in an ordering, and sorting with a plain less-than would be undefined. Only
    // that a value comes back is required, not which one.
    EXPECT_TRUE(SD::median(std::vector<double>{NAN, 1, NAN, 3, 2, NAN}).has_value());
    EXPECT_EQ(SD::median(std::vector<Decimal>{}), std::nullopt);
    // The middle two of the sorted values are 0.2 and 0.3, and their mean is exactly 0.25.
    EXPECT_EQ(SD::median(std::vector<Decimal>{dec("0.4"), dec("0.1"), dec("0.3"), dec("0.2")}), dec("0.25"));
    EXPECT_EQ(SD::median(std::vector<Decimal>{dec("1.10"), dec("-1"), dec("1.2")}), dec("1.1"));
}

// Optional fields are left out when empty, and an explicit null reads the same as a missing key.
// The required ones must be there with the right type, or reading throws.
TEST(SubscriptionDetector, RecordsRoundTripThroughJson) {
    Charge c = charge(day(3), "12.99", "EUR", true);
    EXPECT_EQ(Charge::fromJson(c.toJson()), c);
    Charge noAmount = charge(day(3));
    EXPECT_FALSE(noAmount.toJson().contains("amount"));
    EXPECT_EQ(Charge::fromJson(noAmount.toJson()), noAmount);
    auto withNull = noAmount.toJson();
    withNull["amount"] = nullptr;
    EXPECT_EQ(Charge::fromJson(withNull), noAmount);

    auto active = SD::subscription("a@b.com", chargesOnDays({0, 30}), at(day(31)), 2);
    // Lapsed and without amounts, so that both optional keys are absent from its JSON. The last
    // charge is on day 30, and 1.8 monthly cycles end long before day 300.
    auto none = SD::subscription("a@b.com", chargesOnDays({0, 30}, std::nullopt), at(day(300)), 2);
    ASSERT_TRUE(active && none);
    EXPECT_EQ(Subscription::fromJson(active->toJson()), *active);
    EXPECT_EQ(Subscription::fromJson(none->toJson()), *none);
    EXPECT_FALSE(none->toJson().contains("amount"));
    EXPECT_FALSE(none->toJson().contains("nextRenewal"));
    EXPECT_EQ(none->toJson()["status"], "lapsed");
    EXPECT_EQ(active->toJson()["cycle"], "monthly");
    EXPECT_EQ(active->toJson()["totalPaid"], "19.98");

    // One fault for each kind of field. A missing amount is fine, but one of the wrong type is
    // still refused.
    struct Broken {
        const char* key;
        json::Json value;  // null removes the key
    } broken[] = {
        {"currency", nullptr}, {"saysCancelled", "yes"}, {"amount", true}, {"date", "yesterday"}, {"messageID", "7"},
    };
    for (const auto& b : broken) {
        // Starts from a good record each time, so that the one changed key is what makes the
        // reading fail.
        auto j = c.toJson();
        if (b.value.is_null())
            j.erase(b.key);
        else
            j[b.key] = b.value;
        EXPECT_THROW(Charge::fromJson(j), json::DecodeError) << b.key;
    }
    for (const char* key : {"cycle", "status"}) {
        auto j = active->toJson();
        // A string, but not one of the known raw values; an unknown word must not fall back to a
        // default.
        j[key] = "sometimes";
        EXPECT_THROW(Subscription::fromJson(j), json::DecodeError) << key;
    }
    auto j = active->toJson();
    // Unlike the amount, the total is required: a subscription without amounts still has a total
    // of zero.
    j.erase("totalPaid");
    EXPECT_THROW(Subscription::fromJson(j), json::DecodeError);
}

}  // namespace SubscriptionDetectorTest_cpp
}  // namespace
