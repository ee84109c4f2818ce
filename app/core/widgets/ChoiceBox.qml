import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Talvoren

// A selector box (icon, title, optional second line) that opens a list of choices with radio
// marks, a divider and an "add" entry.
Rectangle {
    id: box
    property string icon
    property string title
    property string subtitle
    property bool placeholder: false
    property var entries: []          // [{ title, subtitle, selected }]
    property string addText
    property string entryPrefix: "choice"
    signal chosen(int index)
    signal addChosen()

    implicitHeight: 64
    radius: Theme.radius
    color: Theme.card
    border.color: enabled && area.containsMouse ? Theme.accent : Theme.outline
    border.width: 1
    opacity: enabled ? 1 : 0.55

    RowLayout {
        anchors.fill: parent
        anchors.leftMargin: 14
        anchors.rightMargin: 10
        spacing: 12
        Icon {
            name: box.icon
            color: box.enabled ? Theme.accent : Theme.disabled
        }
        ColumnLayout {
            Layout.fillWidth: true
            spacing: 2
            Text {
                Layout.fillWidth: true
                text: box.title
                color: !box.enabled ? Theme.disabled : box.placeholder ? Theme.hint : Theme.text
                font.family: Theme.fontFamily
                font.pixelSize: 15
                elide: Text.ElideRight
            }
            Text {
                Layout.fillWidth: true
                visible: box.subtitle !== ""
                text: box.subtitle
                color: box.enabled ? Theme.hint : Theme.disabled
                font.family: Theme.fontFamily
                font.pixelSize: 12
                elide: Text.ElideRight
            }
        }
        Icon {
            name: "arrow_drop_down"
            color: box.enabled ? Theme.textMuted : Theme.disabled
        }
    }
    MouseArea {
        id: area
        anchors.fill: parent
        enabled: box.enabled
        hoverEnabled: true
        cursorShape: Qt.PointingHandCursor
        onClicked: list.open()
    }

    Popup {
        id: list
        objectName: box.objectName + "Popup"
        y: box.height + 4
        width: box.width
        padding: 6
        background: Rectangle {
            radius: Theme.radius
            color: Theme.surface
            border.color: Theme.outline
        }
        contentItem: ColumnLayout {
            spacing: 0
            Repeater {
                model: box.entries
                ItemDelegate {
                    objectName: box.entryPrefix + "_" + index
                    Layout.fillWidth: true
                    implicitHeight: modelData.subtitle ? 56 : 44
                    onClicked: { list.close(); box.chosen(index) }
                    contentItem: RowLayout {
                        spacing: 12
                        Icon {
                            name: modelData.selected ? "radio_button_checked" : "radio_button_unchecked"
                            color: modelData.selected ? Theme.accent : Theme.textMuted
                            size: 20
                        }
                        ColumnLayout {
                            Layout.fillWidth: true
                            spacing: 1
                            Text {
                                Layout.fillWidth: true
                                text: modelData.title
                                color: Theme.text
                                font.family: Theme.fontFamily
                                font.pixelSize: 14
                                elide: Text.ElideRight
                            }
                            Text {
                                Layout.fillWidth: true
                                visible: !!modelData.subtitle
                                text: modelData.subtitle || ""
                                color: Theme.hint
                                font.family: Theme.fontFamily
                                font.pixelSize: 12
                                elide: Text.ElideRight
                            }
                        }
                    }
                }
            }
            Rectangle {
                Layout.fillWidth: true
                Layout.topMargin: 4
                Layout.bottomMargin: 4
                height: 1
                color: Theme.outline
            }
            ItemDelegate {
                objectName: box.entryPrefix + "_add"
                Layout.fillWidth: true
                implicitHeight: 44
                onClicked: { list.close(); box.addChosen() }
                contentItem: RowLayout {
                    spacing: 12
                    Icon { name: "add_circle_outline"; color: Theme.accent; size: 20 }
                    Text {
                        Layout.fillWidth: true
                        text: box.addText
                        color: Theme.accent
                        font.family: Theme.fontFamily
                        font.pixelSize: 14
                    }
                }
            }
        }
    }
}
