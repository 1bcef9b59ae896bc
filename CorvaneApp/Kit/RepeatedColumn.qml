import QtQuick
import QtQuick.Layouts

// The items of a Repeater, one under another, held by a layout as one cell.
// A Repeater whose items sat in a Qt Quick layout themselves could bring the
// app down: when the Repeater destroyed items, the layout kept them until its
// next polish, and a resize of the window before then read the deleted items.
// A positioner keeps nothing of its children, so the Repeater goes in here.
//
// Each item takes the column's width, and its own before the column has one
// or once the Repeater has let it go, when it has no parent to read
// (`width: parent ? parent.width || implicitWidth : implicitWidth`): a column
// lays out no item of no width, and a layout gives no width to a column of no
// height. The column
// asks its layout for the width of its widest item, as a ColumnLayout would;
// an item hidden, or of no height, takes no place and no spacing.
Column {
    id: column
    // With no item to show the column takes no place (and no spacing), as a
    // Repeater in a layout takes none.
    visible: implicitHeight > 0
    Layout.fillWidth: true
    Layout.preferredWidth: column.widestOf("implicitWidth")

    // The largest value of that property among the items shown (0 without
    // one): a binding that calls it follows the items and their values.
    function widestOf(property: string): real {
        let widest = 0;
        for (let i = 0; i < column.children.length; ++i) {
            const child = column.children[i];
            if (child.visible && child[property] !== undefined) widest = Math.max(widest, child[property]);
        }
        return widest;
    }
}
