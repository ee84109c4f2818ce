import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Talvoren

// May other programs open this app with orvanvpn:// links?
BottomSheet {
    id: sheet
    objectName: "externalControlSheet"
    property var controller
    property var t: ({})

    Text {
        Layout.fillWidth: true
        text: sheet.t.external_control || ""
        color: Theme.text
        font.family: Theme.fontFamily
        font.pixelSize: 18
        font.bold: true
    }
    Caption {
        Layout.fillWidth: true
        text: sheet.t.external_control_desc || ""
        wrapMode: Text.Wrap
        elide: Text.ElideNone
    }
    RowLayout {
        Layout.fillWidth: true
        BodyText { Layout.fillWidth: true; text: sheet.t.external_control || "" }
        Switch {
            objectName: "externalControlSwitch"
            checked: sheet.controller ? sheet.controller.externalControlEnabled : false
            onToggled: {
                sheet.controller.setExternalControlEnabled(checked)
                sheet.close()
            }
        }
    }
}
