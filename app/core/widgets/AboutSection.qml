import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Talvoren

// A collapsible explanation: a title row with an expand/collapse button and, below it, the text
// in a tinted box that fades in and out.
ColumnLayout {
    id: section
    property string title
    property string description
    property bool expanded: false
    property var t: ({})
    Layout.fillWidth: true
    spacing: 8

    RowLayout {
        Layout.fillWidth: true
        spacing: 8
        Icon { name: "info_outline"; size: 20; color: Theme.accent }
        Text {
            Layout.fillWidth: true
            text: section.title
            color: Theme.accent
            font.family: Theme.fontFamily
            font.pixelSize: 15
            font.bold: true
            elide: Text.ElideRight
        }
        AppButton {
            objectName: section.objectName + "Toggle"
            flat: true
            font.pixelSize: 13
            text: section.expanded ? (section.t.about_collapse || "") : (section.t.about_expand || "")
            onClicked: section.expanded = !section.expanded
        }
    }
    Rectangle {
        objectName: section.objectName + "Box"
        Layout.fillWidth: true
        implicitHeight: section.expanded ? body.implicitHeight + 24 : 0
        radius: 10
        color: Qt.rgba(Theme.accent.r, Theme.accent.g, Theme.accent.b, 0.08)
        opacity: section.expanded ? 1 : 0
        visible: opacity > 0
        clip: true
        Behavior on opacity { NumberAnimation { duration: 200 } }
        Behavior on implicitHeight { NumberAnimation { duration: 200 } }
        Text {
            id: body
            anchors { left: parent.left; right: parent.right; top: parent.top; margins: 12 }
            text: section.description
            color: Theme.textMuted
            font.family: Theme.fontFamily
            font.pixelSize: 13
            lineHeight: 1.3
            wrapMode: Text.Wrap
        }
    }
}
