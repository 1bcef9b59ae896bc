pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Corvane

// The whole menu-bar panel: the title bar with the busy indicator and
// Refresh, a scrolling column of sections (the Ask card once both permissions
// are granted, Setup, Assistants, then Triage and Mail once granted), the
// one-line message strip when there is a message, and the footer with the
// promise, Update and Quit. What shows, with which summaries and flags, is
// the panel model's (StatusPanelModel); this file lays it out.
KitSurface {
    id: view

    required property StatusPanelModel panel
    // The most the whole view may be tall: its window's room on the screen.
    // The scroll area takes what the title, the message line and the footer
    // leave, so the footer stays inside.
    property real heightLimit: Infinity
    // The Mail and Triage sections' models, attached to the panel's.
    readonly property MailSectionsModel mail: MailSections.of(panel)

    objectName: "panel"
    padding: 0
    implicitWidth: 420
    implicitHeight: layout.implicitHeight

    component Divider: Rectangle {
        Layout.fillWidth: true
        implicitHeight: 1
        color: Qt.rgba(Look.primaryInk.r, Look.primaryInk.g, Look.primaryInk.b, 0.1)
    }

    ColumnLayout {
        id: layout
        width: view.width
        spacing: 0

        // Everything but the scroll area: the rows below, margins and
        // dividers included, each in whole pixels as the layout gives them.
        readonly property real chromeHeight: Math.ceil(header.implicitHeight) + 32 + 1
                                             + (message.visible ? 1 + Math.ceil(message.implicitHeight) : 0)
                                             + 1 + Math.ceil(footer.implicitHeight) + 32

        // ----- Header -----
        RowLayout {
            id: header
            Layout.fillWidth: true
            Layout.margins: 16
            Label {
                objectName: "header.title"
                text: "Corvane"
                textFormat: Text.PlainText
                font.pixelSize: 15
                font.weight: Font.DemiBold
                Layout.alignment: Qt.AlignBaseline
            }
            Item {
                Layout.fillWidth: true
            }
            BusyIndicator {
                objectName: "header.progress"
                visible: view.panel.progress
                running: visible
                padding: 0
                Layout.preferredWidth: 14
                Layout.preferredHeight: 14
            }
            PanelButton {
                objectName: "header.refresh"
                text: "Refresh"
                onClicked: view.panel.refresh()
                Layout.alignment: Qt.AlignBaseline
            }
        }
        Divider {}

        // ----- Sections -----
        Flickable {
            id: scroller
            objectName: "panel.scroll"
            Layout.fillWidth: true
            Layout.preferredHeight: view.panel.scrollAreaHeight(sections.implicitHeight + 32,
                                                                 view.heightLimit - layout.chromeHeight)
            contentWidth: width
            contentHeight: sections.implicitHeight + 32
            clip: true
            boundsBehavior: Flickable.StopAtBounds
            ScrollBar.vertical: ScrollBar {
                // Shown whenever the column is taller than the scroll area.
                policy: scroller.contentHeight > scroller.Layout.preferredHeight ? ScrollBar.AlwaysOn
                                                                                 : ScrollBar.AsNeeded
            }

            ColumnLayout {
                id: sections
                x: 16
                y: 16
                width: scroller.width - 32
                spacing: 10

                // What comes and goes is held by a MadeHolder: Qt 6.4 makes a
                // component bound to this file only in a view, never in a
                // Loader.
                MadeHolder {
                    shown: view.panel.askCard
                    visible: shown
                    fitsWidth: true
                    Layout.fillWidth: true
                    Layout.preferredHeight: implicitHeight
                    component: AskCard {
                        detail: view.panel.askCardDetail
                        onActivatedAsk: view.panel.openAsk()
                    }
                }
                PanelSection {
                    Layout.fillWidth: true
                    title: view.panel.setupSection.title
                    systemImage: view.panel.setupSection.symbol
                    summary: view.panel.setupSection.summary
                    attention: view.panel.setupSection.attention
                    good: view.panel.setupSection.good
                    openByDefault: view.panel.setupSection.openByDefault
                    autoOpen: view.panel.setupSection.autoOpen
                    contentInset: view.panel.setupSection.contentInset
                    preset: view.panel.presetOf(title)
                    content: Component {
                        SetupChecklist {
                            setup: view.panel.setup
                        }
                    }
                }
                PanelSection {
                    Layout.fillWidth: true
                    title: view.panel.assistantsSection.title
                    systemImage: view.panel.assistantsSection.symbol
                    summary: view.panel.assistantsSection.summary
                    attention: view.panel.assistantsSection.attention
                    good: view.panel.assistantsSection.good
                    openByDefault: view.panel.assistantsSection.openByDefault
                    autoOpen: view.panel.assistantsSection.autoOpen
                    contentInset: view.panel.assistantsSection.contentInset
                    preset: view.panel.presetOf(title)
                    content: Component {
                        AssistantRows {
                            assistants: view.panel.assistants
                        }
                    }
                }
                // Triage and Mail come and go together, and start over each
                // time they come back.
                // Each section takes the column's width from its first frame:
                // a holder the layout has not sized yet follows its item's
                // own width, which the header's summary takes a share of.
                MadeHolder {
                    shown: view.panel.triageSection.shown && view.mail !== null
                    visible: shown
                    Layout.fillWidth: true
                    Layout.preferredHeight: implicitHeight
                    component: PanelSection {
                        width: sections.width
                        title: view.panel.triageSection.title
                        systemImage: view.panel.triageSection.symbol
                        summary: view.panel.triageSection.summary
                        attention: view.panel.triageSection.attention
                        good: view.panel.triageSection.good
                        openByDefault: view.panel.triageSection.openByDefault
                        autoOpen: view.panel.triageSection.autoOpen
                        contentInset: view.panel.triageSection.contentInset
                        preset: view.panel.presetOf(title)
                        content: Component {
                            TriageSection {
                                objectName: "triage.content"
                                sections: view.mail
                            }
                        }
                    }
                }
                MadeHolder {
                    shown: view.panel.mailSection.shown && view.mail !== null
                    visible: shown
                    Layout.fillWidth: true
                    Layout.preferredHeight: implicitHeight
                    component: PanelSection {
                        width: sections.width
                        title: view.panel.mailSection.title
                        systemImage: view.panel.mailSection.symbol
                        summary: view.panel.mailSection.summary
                        attention: view.panel.mailSection.attention
                        good: view.panel.mailSection.good
                        openByDefault: view.panel.mailSection.openByDefault
                        autoOpen: view.panel.mailSection.autoOpen
                        contentInset: view.panel.mailSection.contentInset
                        preset: view.panel.presetOf(title)
                        content: Component {
                            DigestView {
                                objectName: "mail.content"
                                digest: view.mail.digest
                            }
                        }
                    }
                }
            }
        }

        // ----- Message strip -----
        Divider {
            visible: view.panel.hasMessage
        }
        Label {
            id: message
            objectName: "panel.message"
            visible: view.panel.hasMessage
            text: view.panel.message
            textFormat: Text.PlainText
            font.pixelSize: 12
            color: Look.secondaryInk
            wrapMode: Text.Wrap
            leftPadding: 16
            rightPadding: 16
            topPadding: 10
            bottomPadding: 10
            Layout.fillWidth: true
        }
        Divider {}

        // ----- Footer -----
        RowLayout {
            id: footer
            Layout.fillWidth: true
            Layout.margins: 16
            Label {
                objectName: "footer.promise"
                text: "Nothing is sent without a dialog you click."
                textFormat: Text.PlainText
                font.pixelSize: 12
                color: Look.secondaryInk
                elide: Text.ElideRight
                Layout.fillWidth: true
            }
            CheckForUpdatesView {
                viewModel: view.panel.updates
                button: view.panel.updateButton
            }
            PanelButton {
                objectName: "footer.quit"
                text: "Quit"
                onClicked: view.panel.quit()
            }
        }
    }

    // The unsubscribe sheet, modal over the whole panel while it is presented.
    // Once it closes, the keyboard goes back to what had it before (the
    // bulk senders row that opened it), with its focus ring when a key
    // closed the sheet (Escape, or Close reached with Tab).
    Item {
        id: sheetHolder
        property Item keyboardWasAt: null
        anchors.fill: parent
        z: 10
        FocusFallback.to: sheetHolder.keyboardWasAt
        Repeater {
            model: view.mail !== null && view.mail.sheet !== null ? 1 : 0
            onCountChanged: if (count > 0) sheetHolder.keyboardWasAt = sheetHolder.Window.activeFocusItem
            UnsubscribeSheet {
                anchors.fill: parent
                model: view.mail.sheet
            }
        }
    }
}
