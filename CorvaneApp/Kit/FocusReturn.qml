import QtQuick
import QtQuick.Controls
import Corvane

// Gives the keyboard back when a popover closes and leaves it nowhere: a
// click beside the popover closes it, and the keyboard is then left on the
// window's root, where Tab and Escape reach nothing. It goes back to the
// control that opened the popover when that takes the keyboard, otherwise to
// the next control after it. A click that gave the keyboard to another
// control leaves it there. It comes back as the popover went: with the
// control's focus ring when a key closed it, without when a click did.
Item {
    id: giver

    required property Popup popover
    required property Item opener

    visible: false

    function giveBack() {
        const at = giver.opener.Window.activeFocusItem
        if (at && at !== giver.opener.Window.contentItem)
            return
        if (giver.opener.activeFocusOnTab) {
            giver.opener.forceActiveFocus(LastInput.focusReason())
        } else {
            const next = giver.opener.nextItemInFocusChain(true)
            if (next)
                next.forceActiveFocus(LastInput.focusReason())
        }
    }

    Connections {
        target: giver.popover
        function onClosed() {
            // Qt 6.4's qmllint takes the function given to Qt.callLater for a property.
            Qt.callLater(giver.giveBack) // qmllint disable type
        }
    }
}
