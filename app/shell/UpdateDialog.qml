import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Talvoren

// A newer version exists. A required update has no Later button and stays until it is taken.
AppDialog {
    id: dialog
    objectName: "updateDialog"
    property var t: ({})
    property var info: ({})
    property var strings
    readonly property bool required: info.isRequired === true
    signal downloadRequested()
    titleText: t.update_dialog_title || ""
    titleIcon: "system_update"
    closePolicy: required ? Popup.NoAutoClose : (Popup.CloseOnEscape | Popup.CloseOnPressOutside)

    BodyText {
        objectName: "updateDialogContent"
        Layout.fillWidth: true
        text: strings ? strings.format("update_dialog_content", "{version}", dialog.info.latestVersion || "") : ""
    }
    Caption {
        objectName: "updateDialogDescription"
        Layout.fillWidth: true
        visible: (dialog.info.description || "") !== ""
        text: dialog.info.description || ""
        wrapMode: Text.Wrap
        elide: Text.ElideNone
        font.pixelSize: 12
    }
    Text {
        objectName: "updateDialogRequired"
        Layout.fillWidth: true
        visible: dialog.required
        text: dialog.t.update_dialog_required || ""
        color: Theme.error
        font.family: Theme.fontFamily
        font.pixelSize: 14
        font.bold: true
        wrapMode: Text.Wrap
    }
    buttons: [
        Item { Layout.fillWidth: true },
        AppButton {
            objectName: "updateLater"
            visible: !dialog.required
            flat: true
            text: dialog.t.update_dialog_later || ""
            onClicked: dialog.close()
        },
        AppButton {
            objectName: "updateDownload"
            highlighted: true
            iconName: "download"
            text: dialog.t.update_dialog_download || ""
            onClicked: {
                dialog.close()
                dialog.downloadRequested()
            }
        }
    ]
}
