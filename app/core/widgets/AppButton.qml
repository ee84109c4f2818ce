import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Talvoren

// A button with an optional Material icon before its text, and a small spinner in place of both
// while `busy`.
Button {
    id: button
    property string iconName
    property bool busy: false
    // Busy buttons show only the spinner unless their text says what is running.
    property bool textWhileBusy: false
    property color tint: flat ? Theme.accent : Theme.textOnAccent
    font.family: Theme.fontFamily
    font.pixelSize: 15
    font.capitalization: Font.MixedCase

    contentItem: Item {
        implicitWidth: row.implicitWidth
        implicitHeight: Math.max(row.implicitHeight, 20)
        RowLayout {
            id: row
            anchors.centerIn: parent
            spacing: 8
            BusyIndicator {
                objectName: button.objectName + "Spinner"
                visible: button.busy
                running: visible
                implicitWidth: 18
                implicitHeight: 18
                padding: 0
                Material.accent: "#FFFFFF"
            }
            Icon {
                visible: !button.busy && button.iconName !== ""
                name: button.iconName
                size: 18
                color: button.enabled ? button.tint : Theme.disabled
            }
            Text {
                visible: (!button.busy || button.textWhileBusy) && button.text !== ""
                text: button.text
                font: button.font
                color: button.enabled ? button.tint : Theme.disabled
                elide: Text.ElideRight
            }
        }
    }
}
