import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Talvoren

// Closing the window with a tunnel up: exit after disconnecting, or keep the tunnel and
// minimise. The close icon keeps the window as it is.
AppDialog {
    id: dialog
    objectName: "closeDialog"
    property var t: ({})
    signal answered(string answer)
    titleText: t.close_window_title || ""
    showCloseButton: true
    closeTip: t.cancel || ""
    closePolicy: Popup.NoAutoClose
    onCloseButtonClicked: answer("cancel")

    function answer(value) {
        dialog.close()
        dialog.answered(value)
    }

    BodyText {
        Layout.fillWidth: true
        text: dialog.t.close_window_message || ""
    }
    buttons: [
        Flow {
            Layout.fillWidth: true
            layoutDirection: Qt.RightToLeft
            spacing: 8
            AppButton {
                objectName: "closeMinimize"
                highlighted: true
                iconName: "minimize"
                text: dialog.t.close_minimize_to_tray || ""
                onClicked: dialog.answer("minimize")
            }
            AppButton {
                objectName: "closeExit"
                flat: true
                iconName: "power_settings_new"
                text: dialog.t.close_disconnect_and_exit || ""
                onClicked: dialog.answer("exit")
            }
        }
    ]
}
