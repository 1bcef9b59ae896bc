import QtQuick
import QtQuick.Controls
import Corvane

// A drop-down whose choices may be greyed out. A greyed choice cannot be
// picked by any key either, as a click cannot pick it: Up and Down go to the
// next choice that can be picked, Home and End to the first and the last
// one, and a typed letter to the next one it begins, on the closed picker
// and in its open list alike; where there is none, the key does nothing.
//
// A choice is greyed when the row's role named by choosableRole reads false
// (the rows are a RowListModel's); without a role every choice can be
// picked. The owner binds currentIndex to what its model holds and hands
// activated(index) to the model: a key on the closed picker says its choice
// by activated alone, so the picker goes on showing what the model took.
ComboBox {
    id: picker

    property string choosableRole: ""

    function choosable(index: int): bool {
        const rows = picker.model as RowListModel
        return picker.choosableRole.length === 0 || rows === null
               || rows.valueAt(index, picker.choosableRole) !== false
    }
    // The first choice that can be picked from `from` on, a step at a time
    // (not `from` itself); -1 when there is none.
    function nextChoosable(from: int, step: int): int {
        for (let index = from + step; index >= 0 && index < picker.count; index += step) {
            if (picker.choosable(index))
                return index
        }
        return -1
    }
    // The next choice whose text begins with the typed text, after `from`
    // and round again from the top; -1 when there is none. (Qt 6.4's qmllint
    // crashes on a constant made from the typed text, so it is read inline.)
    function typedChoice(from: int, typed: string): int {
        for (let step = 1; step <= picker.count; ++step) {
            const index = (from + step) % picker.count
            if (picker.choosable(index) && picker.textAt(index).toLowerCase().startsWith(typed.toLowerCase()))
                return index
        }
        return -1
    }

    Keys.onPressed: (event) => {
        const open = picker.popup.visible
        const from = open ? picker.highlightedIndex : picker.currentIndex
        // A letter, a digit or a sign: not a space, Tab, Return or Escape.
        const typing = event.text.length > 0 && event.text.charCodeAt(0) > 32 && event.text.charCodeAt(0) !== 127
                       && (event.modifiers & (Qt.ControlModifier | Qt.AltModifier | Qt.MetaModifier)) === 0
        // Ctrl+Home and Ctrl+End are the page keys of the view around
        // (FocusKeeper.hpp): never a choice, as they would choose unseen.
        const held = event.modifiers & (Qt.ControlModifier | Qt.AltModifier | Qt.MetaModifier)
        let to = -1
        if ((event.key === Qt.Key_Home || event.key === Qt.Key_End) && held !== 0)
            to = -1
        else if (event.key === Qt.Key_Up)
            to = picker.nextChoosable(from, -1)
        else if (event.key === Qt.Key_Down)
            to = picker.nextChoosable(from, 1)
        else if (event.key === Qt.Key_Home)
            to = picker.nextChoosable(-1, 1)
        else if (event.key === Qt.Key_End)
            to = picker.nextChoosable(picker.count, -1)
        else if (typing)
            to = picker.typedChoice(from, event.text)
        else
            return
        event.accepted = true
        if (to < 0 || to === from)
            return
        if (open) {
            // The open list's highlight moves a row at a time.
            for (let at = from; at < to; ++at)
                picker.incrementCurrentIndex()
            for (let at = from; at > to; --at)
                picker.decrementCurrentIndex()
        } else {
            picker.activated(to)
        }
    }
}
