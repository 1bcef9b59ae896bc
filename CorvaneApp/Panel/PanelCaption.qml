import QtQuick
import QtQuick.Controls
import Corvane

// A secondary text of a panel section's content: plain, small, wrapped.
Label {
    textFormat: Text.PlainText
    font.pixelSize: 12
    color: Look.secondaryInk
    wrapMode: Text.Wrap
}
