pragma ComponentBehavior: Bound

import QtQuick

// A spring given by its response, the seconds one swing takes, and its
// dampingFraction, 1 for no overshoot. SpringAnimation steps its spring
// every 16 ms, so its spring and damping are these per step.
SpringAnimation {
    property real response: 0.2
    property real dampingFraction: 0.85

    spring: 0.016 * Math.pow(2 * Math.PI / response, 2)
    damping: 0.016 * 4 * Math.PI * dampingFraction / response
}
