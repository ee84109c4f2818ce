import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Talvoren

// The app's modal dialog: a title row (optional icon and close button), a body and a button row
// laid out by the caller. Centred in the window and never wider than 440 units.
Dialog {
    id: dialog
    property string titleText
    property string titleIcon
    property bool showCloseButton: false
    property string closeTip
    default property alias body: bodyColumn.data
    property alias buttons: buttonRow.data
    signal closeButtonClicked()

    parent: Overlay.overlay
    anchors.centerIn: parent
    width: Math.min(440, parent ? parent.width - 32 : 440)
    modal: true
    padding: 24
    topPadding: 20
    Material.background: Theme.surface
    Overlay.modal: Rectangle { color: "#A6060A10" }
    Overlay.modeless: Rectangle { color: "#60060A10" }

    header: RowLayout {
        spacing: 10
        // With the row's spacing this lines the title up with the body's 24-unit padding.
        Item { implicitWidth: 14 }
        Icon {
            visible: dialog.titleIcon !== ""
            name: dialog.titleIcon
            color: Theme.accent
            Layout.topMargin: 20
        }
        Text {
            objectName: dialog.objectName + "Title"
            Layout.fillWidth: true
            Layout.topMargin: 20
            text: dialog.titleText
            color: Theme.text
            font.family: Theme.fontFamily
            font.pixelSize: 19
            font.bold: true
            wrapMode: Text.Wrap
        }
        BarButton {
            objectName: dialog.objectName + "CloseButton"
            visible: dialog.showCloseButton
            iconName: "close"
            tip: dialog.closeTip
            Layout.topMargin: 10
            Layout.rightMargin: 8
            onClicked: dialog.closeButtonClicked()
        }
    }

    contentItem: ColumnLayout {
        spacing: 16
        ColumnLayout {
            id: bodyColumn
            Layout.fillWidth: true
            spacing: 10
        }
        RowLayout {
            id: buttonRow
            Layout.fillWidth: true
            Layout.topMargin: 4
            spacing: 8
        }
    }
}
