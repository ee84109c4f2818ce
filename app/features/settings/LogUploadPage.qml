import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Talvoren

// Sends the diagnostic summary to the chosen service provider.
SubPage {
    id: page
    objectName: "logUploadPage"
    title: t.settings_log_upload || ""
    property string chosenId: ""
    property int revision: 0
    readonly property var services: controller ? controller.services : []
    readonly property bool hasContent: { revision; return controller ? controller.logContent().trim() !== "" : false }
    readonly property bool busy: controller ? controller.logUploadBusy : false
    readonly property string result: { revision; return controller ? controller.logUploadResult : "" }

    function chooseDefault() {
        if (chosenId === "" && controller)
            chosenId = controller.defaultLogServiceId()
    }
    Component.onCompleted: {
        // An earlier result is not this visit's; forgetting it notifies nobody, so look again.
        if (controller)
            controller.forgetLogUploadResult()
        revision++
        chooseDefault()
    }
    Connections {
        target: page.controller
        function onChanged() {
            page.revision++
            page.chooseDefault()
        }
    }

    AboutSection {
        objectName: "logUploadAbout"
        t: page.t
        expanded: true
        title: page.t.log_upload_about || ""
        description: page.t.log_upload_about_desc || ""
    }
    Caption {
        Layout.topMargin: 4
        visible: page.services.length > 0
        text: page.t.log_select_service || ""
    }
    Repeater {
        model: page.services
        Card {
            required property var modelData
            required property int index
            objectName: "logService_" + index
            readonly property bool chosen: modelData.id === page.chosenId
            Layout.fillWidth: true
            tappable: true
            padding: 0
            implicitHeight: 56
            border.color: chosen ? Theme.accent : Theme.outline
            border.width: chosen ? 1.5 : 1
            onClicked: page.chosenId = modelData.id
            RowLayout {
                anchors.fill: parent
                anchors.leftMargin: 14
                anchors.rightMargin: 14
                spacing: 12
                Icon {
                    name: chosen ? "radio_button_checked" : "radio_button_unchecked"
                    size: 20
                    color: chosen ? Theme.accent : Theme.textMuted
                }
                BodyText {
                    Layout.fillWidth: true
                    text: modelData.title + " (" + modelData.username + ")"
                    elide: Text.ElideRight
                    wrapMode: Text.NoWrap
                }
            }
        }
    }
    AppButton {
        objectName: "logUploadButton"
        Layout.fillWidth: true
        Layout.preferredHeight: 48
        Layout.topMargin: 8
        highlighted: true
        busy: page.busy
        textWhileBusy: true
        iconName: "cloud_upload"
        text: page.busy ? (page.t.settings_log_uploading || "") : (page.t.settings_log_upload || "")
        enabled: !page.busy && page.controller.loggedIn && page.hasContent
        onClicked: page.controller.uploadLogFor(page.chosenId)
    }
    RowLayout {
        objectName: "logUploadResult"
        Layout.alignment: Qt.AlignHCenter
        visible: page.result !== ""
        spacing: 6
        Icon {
            name: page.result === "success" ? "check_circle" : "error_outline"
            size: 18
            color: page.result === "success" ? Theme.success : Theme.error
        }
        Text {
            objectName: "logUploadResultText"
            text: page.result === "success" ? (page.t.settings_log_upload_success || "") : (page.t.settings_log_upload_fail || "")
            color: page.result === "success" ? Theme.success : Theme.error
            font.family: Theme.fontFamily
            font.pixelSize: 13
        }
    }
}
