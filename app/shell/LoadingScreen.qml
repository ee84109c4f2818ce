import QtQuick
import QtQuick.Controls
import Talvoren

// Shown until the controller exists.
Rectangle {
    objectName: "loadingScreen"
    color: Theme.background
    BusyIndicator {
        anchors.centerIn: parent
        running: true
        implicitWidth: 48
        implicitHeight: 48
    }
}
