import QtQuick

// Keeps the item the keyboard is on in sight in a scrolling area: when Tab
// (or a click, or the view itself) brings the focus to an item inside
// flickable, the area scrolls as little as it takes to show the item whole,
// with its focus ring, or its top when it is taller than the area.
Item {
    id: follower

    required property Flickable flickable
    // Room kept around the item, for its focus ring.
    property real margin: 6

    visible: false

    function reveal(item: Item) {
        if (!item)
            return
        let inside = false
        for (let up = item.parent; up && !inside; up = up.parent)
            inside = up === follower.flickable.contentItem
        if (!inside)
            return
        const view = follower.flickable
        const box = item.mapToItem(view, 0, -follower.margin, item.width, item.height + 2 * follower.margin)
        let y = view.contentY
        if (box.y + box.height > view.height)
            y += box.y + box.height - view.height
        if (box.y < 0 || box.height > view.height)
            y = view.contentY + box.y
        const top = view.originY - view.topMargin
        const bottom = view.originY + view.contentHeight + view.bottomMargin - view.height
        view.contentY = Math.max(top, Math.min(y, Math.max(top, bottom)))
    }

    Connections {
        target: follower.Window.window
        function onActiveFocusItemChanged() {
            follower.reveal(follower.Window.activeFocusItem)
        }
    }
}
