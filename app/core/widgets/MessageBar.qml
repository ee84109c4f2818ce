import QtQuick
import QtQuick.Controls
import Talvoren

// A brief message at the bottom of the window.
Rectangle {
    id: bar
    objectName: "messageBar"
    property alias text: label.text
    function show(message) {
        label.text = message
        bar.opacity = 1
        hideTimer.restart()
    }
    anchors.horizontalCenter: parent.horizontalCenter
    anchors.bottom: parent.bottom
    anchors.bottomMargin: 88
    width: Math.min(label.implicitWidth + 40, parent.width - 32)
    height: label.implicitHeight + 24
    radius: 8
    color: "#2B3A4D"
    border.color: Theme.outline
    opacity: 0
    visible: opacity > 0
    z: 100
    Behavior on opacity { NumberAnimation { duration: 180 } }
    Text {
        id: label
        anchors.centerIn: parent
        width: Math.min(implicitWidth, bar.parent ? bar.parent.width - 72 : implicitWidth)
        color: Theme.text
        font.family: Theme.fontFamily
        font.pixelSize: 14
        wrapMode: Text.Wrap
        horizontalAlignment: Text.AlignHCenter
    }
    Timer {
        id: hideTimer
        interval: 3000
        onTriggered: bar.opacity = 0
    }
}
