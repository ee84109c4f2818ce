import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Talvoren

// A page's title bar: optional back arrow, the title, then the page's action buttons.
Rectangle {
    id: bar
    property string title
    property bool showBack: false
    default property alias actions: actionRow.data
    signal backClicked()

    implicitHeight: 56
    color: Theme.surface
    Rectangle { anchors.bottom: parent.bottom; width: parent.width; height: 1; color: Theme.outline }

    RowLayout {
        anchors.fill: parent
        anchors.leftMargin: bar.showBack ? 4 : 16
        anchors.rightMargin: 8
        spacing: 4
        BarButton {
            objectName: bar.objectName + "Back"
            visible: bar.showBack
            iconName: "arrow_back"
            onClicked: bar.backClicked()
        }
        Text {
            objectName: bar.objectName + "Title"
            Layout.fillWidth: true
            text: bar.title
            color: Theme.text
            font.family: Theme.fontFamily
            font.pixelSize: 18
            font.bold: true
            elide: Text.ElideRight
        }
        RowLayout {
            id: actionRow
            spacing: 2
        }
    }
}
