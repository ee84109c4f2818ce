import QtQuick
import QtQuick.Controls
import Talvoren

// An icon button for window bars, with a tooltip.
ToolButton {
    id: button
    property string iconName
    property string tip
    implicitWidth: 44
    implicitHeight: 44
    contentItem: Icon {
        name: button.iconName
        size: 22
        color: button.enabled ? Theme.text : Theme.disabled
    }
    ToolTip.visible: hovered && tip !== ""
    ToolTip.text: tip
    ToolTip.delay: 500
}
