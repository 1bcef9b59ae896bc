pragma ComponentBehavior: Bound

import QtQuick
import Corvane

// The gallery's stage: the shown view sits in its content item, inside a
// margin of the surface colour.
KitSurface {
    objectName: "preview.stage"
    padding: 20
}
