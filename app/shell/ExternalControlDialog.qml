import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Talvoren

// Asked once per installation: may other programs open this app with links?
AppDialog {
    id: dialog
    objectName: "externalControlDialog"
    property var t: ({})
    signal enableRequested()
    titleText: t.external_control || ""
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside

    BodyText {
        Layout.fillWidth: true
        text: dialog.t.external_control_prompt || ""
    }
    buttons: [
        Item { Layout.fillWidth: true },
        AppButton {
            objectName: "externalControlCancel"
            flat: true
            text: dialog.t.cancel || ""
            onClicked: dialog.close()
        },
        AppButton {
            objectName: "externalControlOk"
            highlighted: true
            text: dialog.t.ok || ""
            onClicked: {
                dialog.enableRequested()
                dialog.close()
            }
        }
    ]
}
