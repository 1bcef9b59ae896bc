#pragma once
// The motion model of the voice globe: turns what the voice loop is doing, the
// microphone level, the frame's time and the reduce-motion setting into plain
// numbers the globe view draws from. Deterministic and free of state, apart from
// the fixed star table built once on first use.

#include <array>
#include <chrono>
#include <cstddef>

namespace corvane::app::VoiceGlobeMotion {

using Date = std::chrono::system_clock::time_point;

enum class Activity : unsigned char { idle, listening, speaking };

// The colour family of the globe; always the counterpart of the activity.
enum class Tint : unsigned char { idle, listening, speaking };

struct Appearance {
    double scale;        // overall scale; 1 is the nominal size
    double glowOpacity;  // 0...1
    Tint tint;

    friend bool operator==(const Appearance&, const Appearance&) = default;
};

struct Energy {
    double swirl;       // how far the blobs wander from their circular paths
    double brightness;  // 0...1
    double bloom;       // 0...1
    double warmth;      // 0 while resting or listening, 1 while speaking
    double time;        // the animation clock in seconds for blobCenter and twinkle

    friend bool operator==(const Energy&, const Energy&) = default;
};

struct Star {
    double x;  // inside the disc of radius 0.8
    double y;
    double size;   // 0.5 up to 1
    double phase;  // 0 up to 2 pi

    friend bool operator==(const Star&, const Star&) = default;
};

// An offset from the globe's middle in unit space.
struct Point {
    double x;
    double y;

    friend bool operator==(const Point&, const Point&) = default;
};

// The fixed animation clock used when motion is reduced.
inline constexpr double stillTime = 7.3;
inline constexpr int blobCount = 4;
// 0.4 + 0.06 + 0.12 * sqrt(2): the farthest a blob centre gets from the middle.
inline constexpr double maxBlobRadius = 0.6297056274847714;
inline constexpr size_t starCount = 22;

// A slow sine between 0 and 1 over the seconds since 1 January 2001 00:00:00 UTC; 0 when the period is not greater than
// 0.
double wave(Date date, double period);
// The level clamped to 0...1; anything not finite gives 0.
double normalizedLevel(double level);

Appearance appearance(Activity activity, double level, Date date, bool reduceMotion);
Energy energy(Activity activity, double level, Date date, bool reduceMotion);

// The centre of blob index (0...3) at the animation time, wandering by swirl.
Point blobCenter(int index, double time, double swirl);

// A fixed scatter of stars from integer hashing.
Star star(int index);
// star(0) ... star(21), built once.
const std::array<Star, starCount>& stars();
// The star's brightness at the animation time, 0...1.
double twinkle(const Star& star, double time);

}  // namespace corvane::app::VoiceGlobeMotion
