import QtQuick

// Holds the one item made from `component` while `shown`, and takes its
// implicit size; with `fitsWidth`, the item takes the holder's width. It
// stands where a Loader would: a Repeater of one row makes the item, so the
// component may be bound to the file that writes it (Qt 6.4 makes a bound
// component only in a view, never in a Loader).
Item {
    id: holder

    property Component component
    property bool shown: true
    property bool fitsWidth: false
    // The item made, while there is one.
    property Item made: null

    implicitWidth: made ? made.implicitWidth : 0
    implicitHeight: made ? made.implicitHeight : 0

    // The item goes with the holder, as a Loader's does: a Repeater lets its
    // items go only after it is gone itself, and until then they would read
    // through what made them.
    Component.onDestruction: rows.model = 0

    Repeater {
        id: rows
        model: holder.shown && holder.component ? 1 : 0
        delegate: holder.component
        onItemAdded: (index, item) => {
            if (holder.fitsWidth)
                item.width = Qt.binding(() => holder.width)
            holder.made = item
        }
        onItemRemoved: holder.made = null
    }
}
