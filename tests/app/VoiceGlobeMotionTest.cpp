/*
 * Checks the numbers of the globe's motion model by calling its functions directly, with no window
 * or item involved. Dates are built by at() as seconds from one reference moment, so each wave's
 * phase can be read off the argument. The wave and level tests come first, then the appearance and
 * energy that vary with them, then the blobs and stars, which depend on an index and a time. Most
 * expected values are worked out by hand and compared within eps. Exact comparison is kept for
 * clamping, range limits and identity.
 */
#include "Speech/VoiceGlobeMotion.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <thread>
#include <vector>

namespace corvane::app::VoiceGlobeMotion {
namespace {
namespace VoiceGlobeMotionTest_cpp {

// Wide enough for expected values written to six decimals, whose rounding error is at most 5e-7.
constexpr double eps = 1e-6;
constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();
constexpr double twoPi = 2 * std::numbers::pi;

// The date t seconds after 1 January 2001 00:00:00 UTC.
Date at(double t) {
    // The first term is the reference date in Unix seconds; the cast is needed because t carries
    // fractions, and a negative t gives an earlier date.
    return Date(std::chrono::seconds(978307200)) +
           std::chrono::duration_cast<Date::duration>(std::chrono::duration<double>(t));
}

TEST(VoiceGlobeMotion, WaveIsZeroWithoutAPositivePeriod) {
    // NaN belongs here because it is not greater than zero either, and dividing by any of the
    // zeros would spoil the phase.
    for (double period : {0.0, -0.0, -1.3, -inf, nan}) {
        EXPECT_EQ(wave(at(12.34), period), 0) << period;
        EXPECT_EQ(wave(at(0), period), 0) << period;
    }
    // At the reference date the sine is 0 for every period, which lands in the middle of the 0 to
    // 1 range.
    for (double period : {0.5, 1.3, 4.2, 1000.0}) EXPECT_NEAR(wave(at(0), period), 0.5, eps) << period;
    // A quarter period in, the sine peaks; three quarters in, it bottoms out.
    EXPECT_NEAR(wave(at(4.2 * 10 + 1.05), 4.2), 1.0, eps);
    EXPECT_NEAR(wave(at(1.3 * 3 / 4), 1.3), 0.0, eps);
    // Before the reference date too.
    EXPECT_NEAR(wave(at(-1.3 / 4), 1.3), 0.0, eps);
}

TEST(VoiceGlobeMotion, LevelIsForcedIntoRange) {
    // Infinity maps to 0, not 1: a level that is not finite counts as no level at all, so clamping
    // alone would not satisfy this table.
    const struct {
        double level, normalized;
    } cases[] = {{-0.3, 0}, {1.7, 1}, {inf, 0}, {-inf, 0}, {nan, 0}, {0.42, 0.42}, {0, 0}, {1, 1}};
    for (const auto& c : cases) EXPECT_EQ(normalizedLevel(c.level), c.normalized) << c.level;
}

void expectAppearance(const Appearance& a, double scale, double glow, Tint tint) {
    EXPECT_NEAR(a.scale, scale, eps);
    EXPECT_NEAR(a.glowOpacity, glow, eps);
    EXPECT_EQ(a.tint, tint);
}

TEST(VoiceGlobeMotion, AppearanceFollowsActivityLevelAndTime) {
    // Reduce motion: fixed numbers whatever the level and date.
    for (double level : {0.0, 1.0, 7.0, nan}) {
        // 1.05 s is the top of the idle wave, where a moving globe would give 0.98 and 0.22
        // instead.
        for (double t : {0.0, 1.05, 3600.5}) {
            expectAppearance(appearance(Activity::idle, level, at(t), true), 1, 0.16, Tint::idle);
            expectAppearance(appearance(Activity::listening, level, at(t), true), 1, 0.4, Tint::listening);
            expectAppearance(appearance(Activity::speaking, level, at(t), true), 1, 0.4, Tint::speaking);
        }
    }
    // Idle breathes with a 4.2 s wave: mid-way at t = 0, at its top a quarter period in.
    expectAppearance(appearance(Activity::idle, 1, at(0), false), 0.96, 0.17, Tint::idle);
    expectAppearance(appearance(Activity::idle, 1, at(1.05), false), 0.98, 0.22, Tint::idle);
    // Listening follows the level only, clamped.
    expectAppearance(appearance(Activity::listening, 0.5, at(1.05), false), 1.03, 0.495, Tint::listening);
    // Level 3 counts as 1. Each unit of level adds 0.1 to the scale and 0.55 to the glow, so 0.5
    // above gives 0.98 + 0.05 = 1.03.
    expectAppearance(appearance(Activity::listening, 3, at(0), false), 1.08, 0.77, Tint::listening);
    expectAppearance(appearance(Activity::listening, nan, at(0), false), 0.98, 0.22, Tint::listening);
    // Speaking pulses with a 1.3 s wave.
    expectAppearance(appearance(Activity::speaking, 0, at(0), false), 1.025, 0.45, Tint::speaking);
    // A quarter of 1.3 s takes the wave from 0.5 to 1, raising the scale by 0.035 and the glow by
    // 0.15.
    expectAppearance(appearance(Activity::speaking, 0, at(1.3 / 4), false), 1.06, 0.6, Tint::speaking);
}

// The callers' bare lists fill Energy in its declared order, so reordering its fields would
// silently change what they expect.
void expectEnergy(const Energy& e, const Energy& want) {
    EXPECT_NEAR(e.swirl, want.swirl, eps);
    EXPECT_NEAR(e.brightness, want.brightness, eps);
    EXPECT_NEAR(e.bloom, want.bloom, eps);
    EXPECT_NEAR(e.warmth, want.warmth, eps);
    EXPECT_NEAR(e.time, want.time, eps);
}

TEST(VoiceGlobeMotion, EnergyFollowsActivityLevelAndClock) {
    // Reduce motion freezes the clock and the speaking pulse...
    expectEnergy(energy(Activity::speaking, 0, at(1.3 / 4), true), {0.45, 0.81, 0.5, 1, 7.3});
    // Second 99 still reads 7.3, the fixed clock value under reduce motion.
    expectEnergy(energy(Activity::idle, 0, at(99), true), {0.15, 0.64, 0.24, 0, 7.3});
    // ...but listening still follows the level.
    expectEnergy(energy(Activity::listening, 1, at(99), true), {1.0, 0.95, 0.9, 0, 7.3});
    // Level -2 counts as 0, giving the lowest listening values.
    expectEnergy(energy(Activity::listening, -2, at(99), true), {0.35, 0.7, 0.38, 0, 7.3});

    // The clock wraps once an hour.
    expectEnergy(energy(Activity::idle, 0, at(3600.5), false), {0.15, 0.64, 0.24, 0, 0.5});
    // Seven whole hours drop out, leaving 12.25; level 0.5 sits midway between the two listening
    // rows above, for example (0.35 + 1.0) / 2 = 0.675.
    expectEnergy(energy(Activity::listening, 0.5, at(7 * 3600 + 12.25), false), {0.675, 0.825, 0.64, 0, 12.25});
    // 2770 periods of 1.3 s make 3601 s, so the clock reads 1 s past the hour while the pulse is
    // at its peak, with brightness 0.86 rather than the frozen 0.81.
    expectEnergy(energy(Activity::speaking, 0, at(1.3 * 2770 + 1.3 / 4), false), {0.45, 0.86, 0.6, 1, 1 + 1.3 / 4});
    // A date of today keeps sub-second precision in the clock.
    const Date today = Date(std::chrono::seconds(1'797'000'000)) + std::chrono::milliseconds(250);
    // Whole seconds since the reference date, 818692800, which leave 2400 after the hours are
    // removed; the expected clock is therefore 2400.25.
    const double t = 1'797'000'000.0 - 978307200.0;
    EXPECT_NEAR(energy(Activity::idle, 0, today, false).time, std::fmod(t, 3600) + 0.25, eps);
}

TEST(VoiceGlobeMotion, BlobCentresMatchKnownPoints) {
    Point p = blobCenter(0, 0, 0);
    EXPECT_NEAR(p.x, 0.4, eps);
    EXPECT_NEAR(p.y, 0.0, eps);
    p = blobCenter(1, 10, 0.5);
    EXPECT_NEAR(p.x, -0.256259, eps);
    EXPECT_NEAR(p.y, -0.131124, eps);

    // Swirl is capped at 1 and a negative or missing swirl counts as none.
    for (int i = 0; i < blobCount; ++i) {
        for (double time : {0.0, 3.7, 1234.5}) {
            // Exact equality holds only if swirl is brought into range before it enters any
            // arithmetic.
            EXPECT_EQ(blobCenter(i, time, 5), blobCenter(i, time, 1));
            EXPECT_EQ(blobCenter(i, time, -0.4), blobCenter(i, time, 0));
            EXPECT_EQ(blobCenter(i, time, nan), blobCenter(i, time, 0));
        }
    }
    // Without this, the equalities above would also pass if swirl had no effect on this blob.
    EXPECT_FALSE(blobCenter(2, 3.7, 0.5) == blobCenter(2, 3.7, 0));
}

TEST(VoiceGlobeMotion, BlobCentresStayWithinTheirRadius) {
    // The bound is about 0.6297; the root of two allows for both coordinates being off by 0.12 at
    // once.
    EXPECT_NEAR(maxBlobRadius, 0.4 + 0.06 + 0.12 * std::sqrt(2.0), 1e-15);
    for (int i = 0; i < blobCount; ++i) {
        // Samples one full hour, the span after which the energy clock wraps, at full swirl.
        for (double time = 0; time < 3600; time += 0.37) {
            const Point p = blobCenter(i, time, 1);
            EXPECT_LE(std::hypot(p.x, p.y), maxBlobRadius + 1e-12);
        }
    }
}

void expectStar(const Star& s, double x, double y, double size, double phase) {
    EXPECT_NEAR(s.x, x, eps);
    EXPECT_NEAR(s.y, y, eps);
    EXPECT_NEAR(s.size, size, eps);
    EXPECT_NEAR(s.phase, phase, eps);
}

TEST(VoiceGlobeMotion, StarsComeFromTheFixedScatter) {
    // star(0) draws 0.027585, 0.601516, 0.188966, 0.62276.
    expectStar(star(0), 0.8 * std::sqrt(0.601516) * std::cos(twoPi * 0.027585),
               0.8 * std::sqrt(0.601516) * std::sin(twoPi * 0.027585), 0.594483, twoPi * 0.62276);
    // The same star as plain numbers, so a slip in the formula above cannot hide.
    expectStar(star(0), 0.611164, 0.107001, 0.594483, 3.912916);
    // star(1) draws 0.708412, 0.851263, 0.777403, 0.181999.
    expectStar(star(1), 0.8 * std::sqrt(0.851263) * std::cos(twoPi * 0.708412),
               0.8 * std::sqrt(0.851263) * std::sin(twoPi * 0.708412), 0.8887015, twoPi * 0.181999);
    expectStar(star(1), -0.190685, -0.713055, 0.8887015, 1.143533);

    const auto& table = stars();
    ASSERT_EQ(table.size(), 22u);
    for (size_t i = 0; i < table.size(); ++i) {
        SCOPED_TRACE(i);
        const Star& s = table[i];
        EXPECT_EQ(s, star(static_cast<int>(i)));
        EXPECT_LE(std::hypot(s.x, s.y), 0.8);
        EXPECT_GE(s.size, 0.5);
        // The upper limits on size and phase are strict because a draw stays below 1.
        EXPECT_LT(s.size, 1.0);
        EXPECT_GE(s.phase, 0.0);
        EXPECT_LT(s.phase, twoPi);
    }
    EXPECT_FALSE(table[0] == table[1]);
}

TEST(VoiceGlobeMotion, StarTableIsBuiltOnceUnderRacingThreads) {
    // Sized before the threads start, so each one writes its own slot and the vector never
    // reallocates under them.
    std::vector<const std::array<Star, starCount>*> seen(8);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < seen.size(); ++i) threads.emplace_back([&seen, i] { seen[i] = &stars(); });
    for (auto& t : threads) t.join();
    // Equal addresses show that every caller got the same table, not merely equal contents.
    for (auto* p : seen) EXPECT_EQ(p, seen[0]);
}

TEST(VoiceGlobeMotion, TwinkleStaysInRange) {
    // At time 0 only the phase matters: sines of 0, 1 and -1 give 0.25, 1 and 0, as squaring (1 +
    // sine) / 2 does.
    const Star still{0, 0, 0.5, 0};
    EXPECT_NEAR(twinkle(still, 0), 0.25, eps);  // sin(0) = 0
    EXPECT_NEAR(twinkle({0, 0, 0.5, std::numbers::pi / 2}, 0), 1.0, eps);
    EXPECT_NEAR(twinkle({0, 0, 0.5, -std::numbers::pi / 2}, 0), 0.0, eps);
    for (const Star& s : stars()) {
        // The limits are checked without tolerance, so even a rounding error past 0 or 1 fails.
        for (double time = 0; time < 60; time += 0.13) {
            const double v = twinkle(s, time);
            EXPECT_GE(v, 0.0);
            EXPECT_LE(v, 1.0);
        }
    }
}

}  // namespace VoiceGlobeMotionTest_cpp
}  // namespace
}  // namespace corvane::app::VoiceGlobeMotion
