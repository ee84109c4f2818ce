import QtQuick
import QtQuick.Layouts
import Talvoren

// The tunnel status: an icon and the status label in one colour.
RowLayout {
    id: indicator
    property string status: "disconnected"
    property string label
    readonly property color tint: status === "connected" ? Theme.success
                                : status === "connecting" || status === "disconnecting" ? Theme.warning
                                : status === "error" ? Theme.error : Theme.textMuted
    spacing: 10
    Icon {
        name: indicator.status === "connected" ? "verified_user"
            : indicator.status === "connecting" || indicator.status === "disconnecting" ? "sync"
            : indicator.status === "error" ? "error" : "shield"
        size: 32
        color: indicator.tint
        RotationAnimation on rotation {
            running: indicator.status === "connecting" || indicator.status === "disconnecting"
            from: 0; to: -360; duration: 1200; loops: Animation.Infinite
            onRunningChanged: if (!running) parent.rotation = 0
        }
    }
    Text {
        objectName: "statusLabel"
        text: indicator.label
        color: indicator.tint
        font.family: Theme.fontFamily
        font.pixelSize: 20
        font.bold: true
    }
}
