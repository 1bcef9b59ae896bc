pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Qt.labs.qmlmodels
import Corvane

// The content of the "Triage Inbox" window: a top bar (title, category and
// scan-size pickers, Scan and Stop, the note about large scans), a divider,
// then the status slot (the problem banner, the running progress with the
// activity card and the decision trail, or the line the last scan left), the
// summary line, the unsorted note and the section list. Everything shown and
// every rule is the window model's (TriageInboxWindowModel); this file lays
// it out and forwards clicks. Being shown and going away are forwarded too:
// the model scans when the window opens and stops the scan when it closes.
KitSurface {
    id: view

    required property TriageInboxWindowModel inbox
    // The content's own least size, which the window keeps.
    readonly property int minimumWidth: 620
    readonly property int minimumHeight: 520

    objectName: "inbox"
    padding: 0
    implicitWidth: 840
    implicitHeight: 680

    // Shown once its first frame is on screen: the scan that starts then
    // brings Stop, the bar and the card into laid-out rows (nested layouts do
    // not take in what turned visible before they first laid out).
    property bool drawn: false
    Connections {
        target: view.Window.window
        enabled: !view.drawn
        function onFrameSwapped() {
            view.drawn = true
            view.inbox.shown()
            if (view.inbox.previewKeyboardRow >= 0)
                view.keyboardForPreview()
        }
    }
    // The gallery's picture of the keyboard on a row of the list.
    function keyboardForPreview() {
        view.Window.window.requestActivate()
        list.currentIndex = view.inbox.previewKeyboardRow
        const row = list.currentItem
        if (!row)
            return
        row.forceActiveFocus()
        const message = row as TriageRow
        if (message && view.inbox.previewKeyboardOnMark)
            message.keyboardToMark()
    }
    Component.onDestruction: inbox.closed()

    // Space, Return and Enter open what the keyboard is on in the list.
    function opens(event: KeyEvent): bool {
        return (event.modifiers & ~Qt.KeypadModifier) === Qt.NoModifier
               && (event.key === Qt.Key_Space || event.key === Qt.Key_Return || event.key === Qt.Key_Enter)
    }

    // A disclosure control's chevron, turned down while open.
    component Chevron: TriageSymbol {
        property bool open: false
        implicitWidth: 10
        implicitHeight: 10
        name: "chevron.right"
        color: Look.secondaryInk
        rotation: open ? 90 : 0
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        // ----- Top bar -----
        ColumnLayout {
            Layout.fillWidth: true
            Layout.margins: 16
            spacing: 8

            RowLayout {
                Layout.fillWidth: true
                spacing: 12

                TriageSymbol {
                    implicitWidth: 16
                    implicitHeight: 16
                    name: "line.3.horizontal.decrease.circle"
                    color: Look.secondaryInk
                }
                Label {
                    text: "Triage Inbox"
                    textFormat: Text.PlainText
                    font.pixelSize: 13
                    font.weight: Font.DemiBold
                }
                Item { Layout.fillWidth: true }
                Label {
                    text: "Show"
                    textFormat: Text.PlainText
                    font.pixelSize: 13
                }
                KitPicker {
                    id: categoryPicker
                    indicator: TriageSymbol {
                        x: categoryPicker.width - width - 8
                        y: (categoryPicker.height - height) / 2
                        width: 9
                        height: 9
                        rotation: 90
                        name: "chevron.right"
                        color: Look.secondaryInk
                    }
                    objectName: "inbox.category"
                    Layout.preferredWidth: 115
                    model: view.inbox.categories
                    currentIndex: view.inbox.categoryIndex
                    onActivated: (index) => view.inbox.categoryIndex = index
                    Accessible.name: "Show"
                    delegate: ItemDelegate {
                        id: categoryChoice
                        required property string modelData
                        required property int index
                        width: categoryPicker.width
                        highlighted: categoryPicker.highlightedIndex === index
                        contentItem: Label {
                            text: categoryChoice.modelData
                            textFormat: Text.PlainText
                            font: categoryPicker.font
                        }
                    }
                }
                KitPicker {
                    id: sizePicker
                    indicator: TriageSymbol {
                        x: sizePicker.width - width - 8
                        y: (sizePicker.height - height) / 2
                        width: 9
                        height: 9
                        rotation: 90
                        name: "chevron.right"
                        color: Look.secondaryInk
                    }
                    objectName: "inbox.limit"
                    Layout.preferredWidth: 128
                    model: view.inbox.scanSizes
                    textRole: "title"
                    choosableRole: "choosable"
                    currentIndex: view.inbox.limitIndex
                    onActivated: (index) => view.inbox.limitIndex = index
                    Accessible.name: "Recent mail"
                    delegate: ItemDelegate {
                        id: sizeChoice
                        required property int index
                        required property string title
                        required property bool choosable
                        width: sizePicker.width
                        enabled: choosable
                        highlighted: sizePicker.highlightedIndex === index
                        contentItem: Label {
                            text: sizeChoice.title
                            textFormat: Text.PlainText
                            font: sizePicker.font
                            color: enabled ? Look.primaryInk : Look.secondaryInk
                        }
                    }
                    PlainToolTip {
                        text: view.inbox.scanSizeToolTip
                        visible: sizePicker.hovered && !sizePicker.popup.visible
                    }
                }
                // The Scan button, which cannot be pressed while a scan runs.
                // At the window's narrowest it gives up room and cuts its
                // label, so that Stop stays inside the window.
                Item {
                    implicitWidth: scanButton.implicitWidth
                    implicitHeight: scanButton.implicitHeight
                    Layout.fillWidth: true
                    Layout.maximumWidth: implicitWidth
                    Layout.minimumWidth: Math.min(implicitWidth, 64)
                    enabled: !view.inbox.scanning

                    ActionButton {
                        id: scanButton
                        objectName: "inbox.scan"
                        anchors.fill: parent
                        controller: view.inbox.scanButton
                        helpText: "Scan recent mail"
                        accessibleLabel: "Scan recent mail"
                    }
                }
                TriageButton {
                    objectName: "inbox.stop"
                    visible: view.inbox.scanning
                    text: "Stop"
                    font.pixelSize: 11
                    onClicked: view.inbox.stop()
                }
            }

            RowLayout {
                objectName: "inbox.scaleNote"
                Layout.fillWidth: true
                visible: view.inbox.hasScaleNote
                spacing: 6

                TriageSymbol {
                    Layout.alignment: Qt.AlignTop
                    implicitWidth: 13
                    implicitHeight: 13
                    name: view.inbox.scaleNoteSymbol
                    color: Look.secondaryInk
                }
                Label {
                    Layout.fillWidth: true
                    text: view.inbox.scaleNoteText
                    textFormat: Text.PlainText
                    font.pixelSize: 12
                    color: Look.secondaryInk
                    wrapMode: Text.Wrap
                    maximumLineCount: 3
                    elide: Text.ElideRight
                }
            }
        }

        Rectangle {
            Layout.fillWidth: true
            implicitHeight: 1
            color: Qt.rgba(Look.secondaryInk.r, Look.secondaryInk.g, Look.secondaryInk.b, 0.3)
        }

        // ----- Main area -----
        ColumnLayout {
            Layout.fillWidth: true
            Layout.fillHeight: true
            Layout.margins: 18
            spacing: 10

            // The problem banner.
            Rectangle {
                objectName: "inbox.problem"
                Layout.fillWidth: true
                visible: view.inbox.status === "problem"
                implicitHeight: banner.implicitHeight + 24
                radius: 8
                color: Qt.rgba(Look.failure.r, Look.failure.g, Look.failure.b, 0.08)
                Accessible.role: Accessible.StaticText
                Accessible.name: "The scan stopped. " + view.inbox.problem

                RowLayout {
                    id: banner
                    anchors.fill: parent
                    anchors.margins: 12
                    spacing: 8

                    TriageSymbol {
                        Layout.alignment: Qt.AlignTop
                        implicitWidth: 15
                        implicitHeight: 15
                        name: "exclamationmark.triangle.fill"
                        color: Look.failure
                    }
                    ColumnLayout {
                        Layout.fillWidth: true
                        spacing: 2

                        Label {
                            text: "The scan stopped"
                            textFormat: Text.PlainText
                            font.pixelSize: 12
                            font.weight: Font.DemiBold
                        }
                        TextEdit {
                            id: problemText
                            Layout.fillWidth: true
                            // At most three lines.
                            Layout.maximumHeight: Math.ceil(problemMetrics.lineSpacing * 3)
                            clip: true
                            text: view.inbox.problem
                            textFormat: TextEdit.PlainText
                            readOnly: true
                            selectByMouse: true
                            wrapMode: TextEdit.Wrap
                            font.pixelSize: 12
                            color: Look.secondaryInk
                            FontMetrics {
                                id: problemMetrics
                                font: problemText.font
                            }
                        }
                    }
                    Item {
                        Layout.minimumWidth: 8
                        Layout.fillWidth: false
                    }
                    TriageButton {
                        Layout.alignment: Qt.AlignTop
                        text: "Scan again"
                        onClicked: view.inbox.scanAgain()
                    }
                }
            }

            // A running scan: the bar, the card and the decision trail.
            ColumnLayout {
                objectName: "inbox.progress"
                Layout.fillWidth: true
                visible: view.inbox.status === "progress"
                spacing: 10

                ProgressBar {
                    id: progress
                    Layout.fillWidth: true
                    from: 0
                    to: view.inbox.progressTotal
                    value: view.inbox.progressValue
                    Accessible.name: view.inbox.progressAccessibleLabel
                    background: Rectangle {
                        implicitHeight: 6
                        radius: 3
                        color: Qt.rgba(Look.secondaryInk.r, Look.secondaryInk.g, Look.secondaryInk.b, 0.2)
                    }
                    contentItem: Item {
                        implicitHeight: 6
                        Rectangle {
                            width: progress.visualPosition * parent.width
                            height: parent.height
                            radius: 3
                            color: Look.orange
                        }
                    }
                }
                KestrelActivityView {
                    Layout.fillWidth: true
                    activity: view.inbox.card
                }
                ColumnLayout {
                    objectName: "inbox.trail"
                    Layout.fillWidth: true
                    visible: view.inbox.hasTrail
                    spacing: 4

                    // Tab reaches it; Space or Return opens and closes it.
                    AbstractButton {
                        id: trailToggle
                        objectName: "inbox.trail.toggle"
                        implicitWidth: implicitContentWidth
                        implicitHeight: implicitContentHeight
                        focusPolicy: Qt.TabFocus
                        Accessible.role: Accessible.Button
                        Accessible.name: view.inbox.trailTitle
                        onClicked: view.inbox.showDecisionTrail = !view.inbox.showDecisionTrail
                        Keys.onReturnPressed: view.inbox.showDecisionTrail = !view.inbox.showDecisionTrail
                        Keys.onEnterPressed: view.inbox.showDecisionTrail = !view.inbox.showDecisionTrail
                        background: Item {}
                        contentItem: RowLayout {
                            spacing: 6
                            Chevron { open: view.inbox.showDecisionTrail }
                            Label {
                                text: view.inbox.trailTitle
                                textFormat: Text.PlainText
                                font.pixelSize: 12
                            }
                        }
                        FocusRing {
                            visible: trailToggle.visualFocus
                            radius: 4
                        }
                    }
                    ColumnLayout {
                        Layout.fillWidth: true
                        Layout.topMargin: 4
                        visible: view.inbox.showDecisionTrail
                        spacing: 4

                        RepeatedColumn {
                            spacing: 4
                            Repeater {
                                model: view.inbox.trail

                                RowLayout {
                                    id: decision
                                    required property string symbol
                                    required property bool orange
                                    required property string subject
                                    required property string source
                                    // Without a parent as the Repeater lets it go.
                                    width: parent ? parent.width || implicitWidth : implicitWidth
                                    spacing: 8

                                    TriageSymbol {
                                        implicitWidth: 16
                                        implicitHeight: 13
                                        name: decision.symbol
                                        color: decision.orange ? Look.orange : Look.secondaryInk
                                    }
                                    Label {
                                        Layout.fillWidth: true
                                        text: decision.subject
                                        textFormat: Text.PlainText
                                        font.pixelSize: 12
                                        maximumLineCount: 1
                                        elide: Text.ElideRight
                                    }
                                    Label {
                                        text: decision.source
                                        textFormat: Text.PlainText
                                        font.pixelSize: 12
                                        color: Look.secondaryInk
                                    }
                                }
                            }
                        }
                    }
                }
            }

            // The line a scan leaves when it no longer runs.
            RowLayout {
                objectName: "inbox.summary"
                Layout.fillWidth: true
                visible: view.inbox.status === "ended"
                spacing: 8
                Accessible.role: Accessible.StaticText
                Accessible.name: view.inbox.endLine + " " + view.inbox.scannedText

                TriageSymbol {
                    implicitWidth: 14
                    implicitHeight: 14
                    name: view.inbox.endSortedNothing ? "exclamationmark.circle.fill"
                        : view.inbox.endFinished ? "checkmark.circle.fill" : "pause.circle"
                    color: view.inbox.endSortedNothing ? Look.orange
                        : view.inbox.endFinished ? Look.success : Look.secondaryInk
                }
                Label {
                    text: view.inbox.endLine
                    textFormat: Text.PlainText
                    font.pixelSize: 12
                }
                Item { Layout.fillWidth: true }
                Label {
                    objectName: "inbox.scanned"
                    text: view.inbox.scannedText
                    textFormat: Text.PlainText
                    font.pixelSize: 12
                    font.family: Look.digitsFamily
                    color: Look.secondaryInk
                }
            }

            // The summary line.
            RowLayout {
                Layout.fillWidth: true
                visible: view.inbox.showSummary
                spacing: 8

                Label {
                    objectName: "inbox.count"
                    text: view.inbox.needActionText
                    textFormat: Text.PlainText
                    font.pixelSize: 15
                    font.weight: Font.DemiBold
                    color: view.inbox.needActionOrange ? Look.orange : Look.primaryInk
                }
                Item { Layout.fillWidth: true }
                Label {
                    text: view.inbox.sortedByText
                    textFormat: Text.PlainText
                    font.pixelSize: 12
                    color: Look.secondaryInk
                }
                KestrelInfoButton {
                    openAtStart: view.inbox.previewAboutKestrel
                }
            }

            // The unsorted note.
            Label {
                Layout.fillWidth: true
                visible: text.length > 0
                text: view.inbox.unsortedNote
                textFormat: Text.PlainText
                font.pixelSize: 12
                color: Look.secondaryInk
                wrapMode: Text.Wrap
            }

            // The scan shown started before Kestrel's settings changed.
            Label {
                objectName: "inbox.settingsNote"
                Layout.fillWidth: true
                visible: text.length > 0
                text: view.inbox.settingsNote
                textFormat: Text.PlainText
                font.pixelSize: 12
                color: Look.secondaryInk
                wrapMode: Text.Wrap
            }

            // ----- The section list -----
            Item {
                Layout.fillWidth: true
                Layout.fillHeight: true

                ListView {
                    id: list
                    objectName: "inbox.list"
                    anchors.fill: parent
                    clip: true
                    // Rows are made as they come on screen, where they play
                    // their flash.
                    cacheBuffer: 0
                    boundsBehavior: Flickable.StopAtBounds
                    flickableDirection: Flickable.VerticalFlick
                    // The scroll bar's lane, beside the rows.
                    rightMargin: 12
                    readonly property real rowWidth: width - rightMargin
                    model: view.inbox.list
                    ScrollBar.vertical: ScrollBar { policy: ScrollBar.AlwaysOn }

                    // The keyboard: Tab comes to the list's current row (its
                    // only stop in the list), the arrow keys go from row to
                    // row (and, in a message's row, between the message and
                    // its mark), Space or Return opens what the keyboard is
                    // on. The row the keyboard is on is kept in sight; the
                    // keyboard coming into the list lands on a row in sight.
                    // While the keyboard is elsewhere, the current row follows
                    // what the list shows: the row Tab comes to is in sight
                    // before it comes, or the kit, which keeps what has the
                    // keyboard in sight, would scroll the list back to an
                    // old row first. It follows only
                    // while the list is not moving: a list view given a new
                    // current row during a flick scrolls to that row and
                    // stops there, so a turn of the wheel would end a row or
                    // two on, and on a busy machine leave the rows it passed
                    // unmade. The row is chosen once the flick or drag ends.
                    keyNavigationEnabled: true
                    onActiveFocusChanged: list.currentInSight()
                    onContentYChanged: {
                        if (!activeFocus && !moving)
                            list.currentInSight()
                    }
                    onMovementEnded: {
                        if (!activeFocus)
                            list.currentInSight()
                    }
                    // A row in sight shows whole with its focus ring's room,
                    // or up to the list's end, so that the keyboard coming to
                    // it leaves the list where it stands.
                    function clearInSight(row: Item): bool {
                        const start = list.originY - list.topMargin
                        const end = list.originY + list.contentHeight + list.bottomMargin
                        return Math.max(start, row.y - Look.ringRoom) >= list.contentY
                               && Math.min(end, row.y + row.height + Look.ringRoom) <= list.contentY + list.height
                    }
                    function currentInSight() {
                        // Rows are laid out a frame after the list moves:
                        // where they are now is what counts.
                        list.forceLayout()
                        const row = list.currentItem
                        if (row === null)
                            return
                        if (list.clearInSight(row))
                            return
                        const top = list.indexAt(0, list.contentY + 1)
                        if (top < 0)
                            return
                        for (let index = top; index < list.count; ++index) {
                            const below = list.itemAtIndex(index)
                            if (below === null || below.y >= list.contentY + list.height)
                                break
                            if (list.clearInSight(below)) {
                                list.currentIndex = index
                                return
                            }
                        }
                        // No row shows with its ring's room (a row taller
                        // than the list): the first that shows whole.
                        const first = list.itemAtIndex(top)
                        if (first === null)
                            return
                        if (first.y < list.contentY && top + 1 < list.count)
                            list.currentIndex = top + 1
                        else
                            list.currentIndex = top
                    }

                    // Each kind of row is a delegate of the list itself,
                    // chosen by its "kind" role, and takes the roles it reads
                    // as typed properties.
                    delegate: DelegateChooser {
                        role: "kind"

                        DelegateChoice {
                            roleValue: "section"
                            Item {
                                id: section
                                required property string sectionTitle
                                required property string symbol
                                required property bool orange
                                required property string countText
                                required property bool open
                                width: list.rowWidth
                                implicitHeight: headerRow.implicitHeight + 16
                                activeFocusOnTab: ListView.isCurrentItem || activeFocus
                                Accessible.role: Accessible.Button
                                Accessible.name: section.sectionTitle + ", " + section.countText
                                Accessible.onPressAction: view.inbox.toggleSection(section.sectionTitle)
                                Keys.onPressed: (event) => {
                                    if (!view.opens(event))
                                        return
                                    event.accepted = true
                                    view.inbox.toggleSection(section.sectionTitle)
                                }
                                FocusRing {
                                    visible: section.activeFocus
                                    gap: -2
                                    radius: 6
                                }

                                RowLayout {
                                    id: headerRow
                                    anchors.fill: parent
                                    anchors.topMargin: 8
                                    anchors.bottomMargin: 8
                                    // Clear of the focus ring; the count in line with the rows' marks.
                                    anchors.leftMargin: 4
                                    anchors.rightMargin: 4
                                    spacing: 8

                                    Chevron { open: section.open }
                                    Item {
                                        objectName: "inbox.section." + section.sectionTitle + ".icon"
                                        implicitWidth: 16
                                        implicitHeight: 16
                                        TriageSymbol {
                                            anchors.centerIn: parent
                                            width: 15
                                            height: 15
                                            name: section.symbol
                                            color: section.orange ? Look.orange : Look.secondaryInk
                                        }
                                    }
                                    Label {
                                        objectName: "inbox.section." + section.sectionTitle + ".title"
                                        text: section.sectionTitle
                                        textFormat: Text.PlainText
                                        font.pixelSize: 13
                                        font.weight: Font.DemiBold
                                        color: section.orange ? Look.orange : Look.primaryInk
                                    }
                                    Item { Layout.fillWidth: true }
                                    Label {
                                        objectName: "inbox.section." + section.sectionTitle + ".count"
                                        text: section.countText
                                        textFormat: Text.PlainText
                                        font.pixelSize: 12
                                        font.family: Look.digitsFamily
                                        color: Look.secondaryInk
                                    }
                                }
                                TapHandler { onTapped: view.inbox.toggleSection(section.sectionTitle) }
                            }
                        }
                        DelegateChoice {
                            roleValue: "sender"
                            Item {
                                id: sender
                                required property string groupId
                                required property string groupLabel
                                required property string countText
                                required property bool open
                                width: list.rowWidth
                                implicitHeight: senderRow.implicitHeight + 12
                                activeFocusOnTab: ListView.isCurrentItem || activeFocus
                                Accessible.role: Accessible.Button
                                Accessible.name: sender.groupLabel + ", " + sender.countText
                                Accessible.onPressAction: view.inbox.toggleSender(sender.groupId)
                                Keys.onPressed: (event) => {
                                    if (!view.opens(event))
                                        return
                                    event.accepted = true
                                    view.inbox.toggleSender(sender.groupId)
                                }
                                FocusRing {
                                    visible: sender.activeFocus
                                    gap: -2
                                    radius: 6
                                }

                                RowLayout {
                                    id: senderRow
                                    anchors.fill: parent
                                    anchors.leftMargin: 35.5
                                    anchors.topMargin: 6
                                    anchors.bottomMargin: 6
                                    anchors.rightMargin: 4
                                    spacing: 8

                                    Chevron { open: sender.open }
                                    Label {
                                        text: sender.groupLabel
                                        textFormat: Text.PlainText
                                        font.pixelSize: 13
                                        font.weight: Font.Medium
                                        maximumLineCount: 1
                                        elide: Text.ElideRight
                                        Layout.fillWidth: true
                                    }
                                    Label {
                                        text: sender.countText
                                        textFormat: Text.PlainText
                                        font.pixelSize: 12
                                        color: Look.secondaryInk
                                    }
                                }
                                TapHandler { onTapped: view.inbox.toggleSender(sender.groupId) }
                            }
                        }
                        DelegateChoice {
                            roleValue: "message"
                            TriageRow {
                                width: list.rowWidth
                                inbox: view.inbox
                                opens: view.opens
                            }
                        }
                        DelegateChoice {
                            roleValue: "more"
                            Item {
                                id: more
                                required property int index
                                required property string sectionTitle
                                required property string moreLabel
                                width: list.rowWidth
                                implicitHeight: moreButton.implicitHeight + 12
                                activeFocusOnTab: ListView.isCurrentItem || activeFocus
                                Keys.onPressed: (event) => {
                                    if (!view.opens(event))
                                        return
                                    event.accepted = true
                                    // The keyboard goes on to the first of
                                    // the messages it brings, where it stood.
                                    const at = more.index
                                    view.inbox.showMore(more.sectionTitle)
                                    list.currentIndex = at
                                }
                                TriageButton {
                                    id: moreButton
                                    x: 35.5
                                    y: 6
                                    link: true
                                    padding: 0
                                    // The keyboard reaches it as a row of the list.
                                    focusPolicy: Qt.NoFocus
                                    text: more.moreLabel
                                    font.pixelSize: 13
                                    onClicked: view.inbox.showMore(more.sectionTitle)
                                    FocusRing {
                                        visible: more.activeFocus
                                        radius: 3
                                    }
                                }
                            }
                        }
                    }
                }

                // When no section has a message.
                ColumnLayout {
                    objectName: "inbox.empty"
                    anchors.left: parent.left
                    anchors.right: parent.right
                    anchors.top: parent.top
                    height: Math.max(200, implicitHeight)
                    visible: view.inbox.emptyState !== "none"
                    spacing: 10

                    Item { Layout.fillHeight: true }
                    BusyIndicator {
                        Layout.alignment: Qt.AlignHCenter
                        visible: view.inbox.emptyState === "spinner"
                        running: visible
                        padding: 0
                        Layout.preferredWidth: 20
                        Layout.preferredHeight: 20
                    }
                    Label {
                        Layout.alignment: Qt.AlignHCenter
                        visible: view.inbox.emptyState === "spinner"
                        text: "Sorting recent mail"
                        textFormat: Text.PlainText
                        font.pixelSize: 12
                        color: Look.secondaryInk
                    }
                    TriageSymbol {
                        Layout.alignment: Qt.AlignHCenter
                        visible: view.inbox.emptyState === "filtered" || view.inbox.emptyState === "clear"
                        implicitWidth: 22
                        implicitHeight: 22
                        name: view.inbox.emptyState === "clear" ? "checkmark.circle" : "line.3.horizontal.decrease"
                        color: view.inbox.emptyState === "clear" ? Look.success : Look.secondaryInk
                    }
                    Label {
                        Layout.alignment: Qt.AlignHCenter
                        Layout.maximumWidth: parent.width
                        visible: view.inbox.emptyState === "filtered" || view.inbox.emptyState === "clear"
                        text: view.inbox.emptyState === "clear" ? view.inbox.emptyLine : "No mail in this view"
                        textFormat: Text.PlainText
                        font.pixelSize: 12
                        color: Look.secondaryInk
                        horizontalAlignment: Text.AlignHCenter
                        wrapMode: Text.Wrap
                    }
                    TriageButton {
                        Layout.alignment: Qt.AlignHCenter
                        visible: view.inbox.emptyState === "filtered" || view.inbox.emptyState === "clear"
                        text: view.inbox.emptyState === "clear" ? "Scan again" : "Show all"
                        onClicked: view.inbox.emptyState === "clear" ? view.inbox.scanAgain() : view.inbox.showAll()
                    }
                    Item { Layout.fillHeight: true }
                }
            }
        }
    }
}
