import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Talvoren

// A panel that slides up from the bottom edge, as tall as its content needs, at most 560 units
// wide and centred. Children go into its column.
Drawer {
    id: sheet
    default property alias content: column.data
    edge: Qt.BottomEdge
    parent: Overlay.overlay
    // The drawer spans the window so its shade covers everything; the panel inside is centred.
    readonly property real panelWidth: parent ? Math.min(parent.width, Theme.listMaxWidth + 48) : 400
    width: parent ? parent.width : 400
    height: Math.min(column.implicitHeight + 56, parent ? parent.height * 0.9 : 600)
    modal: true
    interactive: opened
    background: Item {
        Rectangle {
            id: panel
            width: sheet.panelWidth
            height: parent.height
            anchors.horizontalCenter: parent.horizontalCenter
            color: Theme.surface
            radius: 16
            Rectangle { anchors { left: parent.left; right: parent.right; bottom: parent.bottom } height: 16; color: Theme.surface }
            Rectangle {
                anchors.horizontalCenter: parent.horizontalCenter
                y: 10
                width: 36
                height: 4
                radius: 2
                color: Theme.outline
            }
        }
    }
    Overlay.modal: Rectangle { color: "#A6060A10" }

    ColumnLayout {
        id: column
        x: (sheet.width - sheet.panelWidth) / 2 + 24
        y: 32
        width: sheet.panelWidth - 48
        spacing: 14
    }
}
