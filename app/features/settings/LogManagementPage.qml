import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Talvoren

// The diagnostic summary as it would be sent, with clear and upload.
Page {
    id: page
    objectName: "logManagementPage"
    property var controller
    property var strings
    readonly property var t: strings ? strings.t : ({})
    title: t.log_management || ""
    // Collected anew on every controller change.
    property int revision: 0
    readonly property string content: { revision; return controller ? controller.logContent() : "" }
    readonly property bool hasContent: content.trim() !== ""
    background: Rectangle { color: Theme.background }

    Connections {
        target: page.controller
        function onChanged() { page.revision++ }
    }

    header: WindowBar {
        objectName: "logManagementBar"
        title: page.title
        showBack: true
        onBackClicked: Nav.back()
    }

    Flickable {
        id: scroll
        objectName: "logScroll"
        anchors { left: parent.left; right: parent.right; top: parent.top; bottom: bottomBar.top }
        anchors.margins: 16
        visible: page.hasContent
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        ScrollBar.vertical: ScrollBar {}
        TextArea.flickable: TextArea {
            objectName: "logText"
            // Rich text only for the 1.5 line height; the summary itself is escaped.
            textFormat: TextEdit.RichText
            text: "<div style=\"line-height:150%; white-space:pre-wrap\">"
                  + page.content.replace(/&/g, "&amp;").replace(/</g, "&lt;").replace(/>/g, "&gt;")
                  + "</div>"
            readOnly: true
            selectByMouse: true
            wrapMode: TextEdit.Wrap
            color: Theme.text
            font.family: Theme.monoFamily
            font.pixelSize: 12
            background: Rectangle { color: Theme.card; radius: 10; border.color: Theme.outline }
            padding: 12
        }
    }
    ColumnLayout {
        objectName: "logEmpty"
        anchors.centerIn: parent
        visible: !page.hasContent
        spacing: 10
        Icon { Layout.alignment: Qt.AlignHCenter; name: "description"; size: 48; color: Theme.textMuted }
        Caption { Layout.alignment: Qt.AlignHCenter; text: page.t.log_empty || ""; font.pixelSize: 15 }
    }

    Rectangle {
        id: bottomBar
        anchors { left: parent.left; right: parent.right; bottom: parent.bottom }
        implicitHeight: 72
        color: Theme.surface
        Rectangle { width: parent.width; height: 1; color: Theme.outline }
        RowLayout {
            anchors.fill: parent
            anchors.margins: 14
            spacing: 12
            AppButton {
                objectName: "logClearButton"
                Layout.fillWidth: true
                Layout.preferredWidth: 1
                flat: true
                iconName: "delete_outline"
                text: page.t.log_clear || ""
                enabled: page.hasContent
                background: Rectangle {
                    radius: 6
                    color: "transparent"
                    border.color: parent.enabled ? Theme.accent : Theme.disabled
                }
                onClicked: clearDialog.open()
            }
            AppButton {
                objectName: "logUploadEntry"
                Layout.fillWidth: true
                Layout.preferredWidth: 1
                highlighted: true
                iconName: "cloud_upload"
                text: page.t.settings_log_upload || ""
                onClicked: Nav.push(uploadPage, { controller: page.controller, strings: page.strings })
            }
        }
    }

    AppDialog {
        id: clearDialog
        objectName: "logClearDialog"
        titleText: page.t.log_clear || ""
        BodyText { Layout.fillWidth: true; text: page.t.log_clear_confirm || "" }
        buttons: [
            Item { Layout.fillWidth: true },
            AppButton { objectName: "logClearCancel"; flat: true; text: page.t.cancel || ""; onClicked: clearDialog.close() },
            AppButton {
                objectName: "logClearConfirm"
                highlighted: true
                text: page.t.confirm || ""
                onClicked: {
                    clearDialog.close()
                    page.controller.clearLog()
                    Nav.showMessage(page.t.log_cleared || "")
                }
            }
        ]
    }
    Component { id: uploadPage; LogUploadPage {} }
}
