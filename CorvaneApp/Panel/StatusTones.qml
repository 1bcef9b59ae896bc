pragma ComponentBehavior: Bound

import QtQuick
import Corvane

// The colours of state the panel and the welcome window use: orange when the
// person is needed, green when done, the secondary ink when neutral.
QtObject {
    readonly property color orange: Look.orange
    readonly property color green: Look.success

    function color(tone) {
        return tone === "attention" ? orange : tone === "good" ? green : Look.secondaryInk
    }
}
