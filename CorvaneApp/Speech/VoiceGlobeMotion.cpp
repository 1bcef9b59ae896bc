/*
 * Computes the globe's numbers for a single frame as pure functions of activity, level and date.
 * appearance gives the overall scale and glow, and energy gives the inner motion and brightness.
 * The time returned in Energy is the clock meant for blobCenter and twinkle. Dates count from one
 * fixed origin, so equal inputs give equal frames.
 */
#include "VoiceGlobeMotion.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>

namespace corvane::app::VoiceGlobeMotion {

namespace {

using std::numbers::pi;

namespace VoiceGlobeMotion_cpp {

// 2001-01-01T00:00:00Z in Unix seconds.
constexpr std::chrono::seconds referenceEpoch{978307200};

// The 64-bit finaliser of MurmurHash3.
constexpr uint64_t fmix64(uint64_t k) {
    // Each step can be undone, so two different inputs never give the same result; zero stays
    // zero.
    k ^= k >> 33;
    k *= 0xff51afd7ed558ccdULL;
    k ^= k >> 33;
    k *= 0xc4ceb9fe1a85ec53ULL;
    k ^= k >> 33;
    return k;
}

// Seconds of the date since the globe's clock origin, 1 January 2001 00:00:00 UTC.
double referenceSeconds(Date date) {
    // Subtracted before the conversion, so that fractions of a second survive.
    return std::chrono::duration<double>(date.time_since_epoch() - referenceEpoch).count();
}

}  // namespace VoiceGlobeMotion_cpp

}  // namespace

double wave(Date date, double period) {
    // Written as a negated test so that a NaN period also returns 0. The remainder is taken before
    // the sine to keep its argument small; with period 4.2, 1.05 s past the origin gives 1.
    if (!(period > 0)) return 0;
    return (std::sin(2 * pi * std::fmod(VoiceGlobeMotion_cpp::referenceSeconds(date), period) / period) + 1) / 2;
}

double normalizedLevel(double level) {
    // Must come before the clamp, which would let NaN through; infinity gives 0 here, not 1.
    if (!std::isfinite(level)) return 0;
    return std::clamp(level, 0.0, 1.0);
}

Appearance appearance(Activity activity, double level, Date date, bool reduceMotion) {
    if (reduceMotion) {
        switch (activity) {
            case Activity::idle:
                return {1, 0.16, Tint::idle};
            case Activity::listening:
                return {1, 0.4, Tint::listening};
            case Activity::speaking:
                return {1, 0.4, Tint::speaking};
        }
    }
    switch (activity) {
        case Activity::idle: {
            const double w = wave(date, 4.2);
            return {0.94 + 0.04 * w, 0.12 + 0.1 * w, Tint::idle};
        }
        case Activity::listening: {
            const double l = normalizedLevel(level);
            // Level 0.5 gives scale 1.03 and glow 0.495.
            return {0.98 + 0.1 * l, 0.22 + 0.55 * l, Tint::listening};
        }
        case Activity::speaking: {
            const double w = wave(date, 1.3);
            return {0.99 + 0.07 * w, 0.3 + 0.3 * w, Tint::speaking};
        }
    }
    return {1, 0.16, Tint::idle};
}

Energy energy(Activity activity, double level, Date date, bool reduceMotion) {
    // The clock wraps once an hour so that the trigonometry keeps its precision.
    const double time = reduceMotion ? stillTime : std::fmod(VoiceGlobeMotion_cpp::referenceSeconds(date), 3600);
    switch (activity) {
        case Activity::idle:
            return {0.15, 0.64, 0.24, 0, time};
        case Activity::listening: {
            // The level still drives the listening energy when motion is reduced.
            const double l = normalizedLevel(level);
            return {0.35 + 0.65 * l, 0.7 + 0.25 * l, 0.38 + 0.52 * l, 0, time};
        }
        case Activity::speaking: {
            // Reads the date, not the wrapped time: 3600 is no multiple of 1.3, so the pulse would
            // jump each hour. The period matches appearance's, which keeps brightness in step with
            // the glow.
            const double w = reduceMotion ? 0.5 : wave(date, 1.3);
            return {0.45, 0.76 + 0.1 * w, 0.4 + 0.2 * w, 1, time};
        }
    }
    return {0.15, 0.64, 0.24, 0, time};
}

Point blobCenter(int index, double time, double swirl) {
    const double n = index;
    const double t = time;
    // n * pi / 2 starts the four blobs a quarter turn apart.
    const double angle = 0.21 * t + n * pi / 2 + 0.35 * std::sin(t * (0.05 * n + 0.17) + n);
    const double radius = 0.4 + 0.06 * std::sin(2 * n + t * (0.07 * n + 0.29));
    // Caps the wander at 0.12 per axis; a negative or NaN swirl gives none. maxBlobRadius is
    // derived from these amplitudes and must change with them.
    const double s = swirl >= 0 ? 0.12 * std::min(swirl, 1.0) : 0;
    return {radius * std::cos(angle) + s * std::sin(1.7 * n + t * (0.4 * n + 2.1)),
            radius * std::sin(angle) + s * std::cos(1.7 * n + t * (0.3 * n + 2.6))};
}

Star star(int index) {
    // Unsigned, so the product wraps instead of overflowing.
    const uint64_t base = static_cast<uint64_t>(static_cast<int64_t>(index)) * 2654435769ULL;
    // One seed per property: angle, distance, size and phase. Changing one rearranges the stars.
    static constexpr uint64_t seeds[4] = {24715047577ULL, 51676917661ULL, 83132432759ULL, 114587947857ULL};
    double u[4];
    for (int k = 0; k < 4; ++k)
        u[k] = static_cast<double>(VoiceGlobeMotion_cpp::fmix64(base + seeds[k]) % 1000000) / 1000000;
    const double angle = 2 * pi * u[0];
    // The square root spreads the stars evenly over the disc.
    const double distance = 0.8 * std::sqrt(u[1]);
    return {distance * std::cos(angle), distance * std::sin(angle), 0.5 + 0.5 * u[2], 2 * pi * u[3]};
}

const std::array<Star, starCount>& stars() {
    static const std::array<Star, starCount> table = [] {
        std::array<Star, starCount> out{};
        for (size_t i = 0; i < starCount; ++i) out[i] = star(static_cast<int>(i));
        return out;
    }();
    return table;
}

double twinkle(const Star& star, double time) {
    // Larger stars flicker faster, from 2.3 radians per second at size 0.5 towards 3.2 at size 1.
    // Squaring keeps stars dim for longer: a midway 0.5 becomes 0.25.
    const double v = (std::sin(star.phase + time * (1.8 * star.size + 1.4)) + 1) / 2;
    return v * v;
}

}  // namespace corvane::app::VoiceGlobeMotion
