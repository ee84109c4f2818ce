import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Talvoren

// The saved services: make one the current, rename its user, delete it, or add another.
SubPage {
    id: page
    objectName: "serviceManagementPage"
    title: t.service_management || ""
    readonly property var services: controller ? controller.services : []
    signal addServiceRequested()

    function addService() {
        Nav.back()
        page.addServiceRequested()
    }

    bar.actions: [
        BarButton {
            objectName: "serviceAddButton"
            iconName: "add"
            tip: page.t.add_new_service || ""
            onClicked: page.addService()
        }
    ]

    ColumnLayout {
        objectName: "servicesEmpty"
        Layout.fillWidth: true
        Layout.topMargin: 48
        visible: page.services.length === 0
        spacing: 14
        Icon { Layout.alignment: Qt.AlignHCenter; name: "cloud_off"; size: 56; color: Theme.textMuted }
        Caption { Layout.alignment: Qt.AlignHCenter; text: page.t.no_services || ""; font.pixelSize: 15 }
        AppButton {
            objectName: "servicesEmptyAdd"
            Layout.alignment: Qt.AlignHCenter
            highlighted: true
            iconName: "add"
            text: page.t.add_service_entry || ""
            onClicked: page.addService()
        }
    }

    Repeater {
        model: page.services
        Card {
            id: card
            required property var modelData
            required property int index
            objectName: "serviceCard_" + index
            Layout.fillWidth: true
            color: modelData.isCurrent ? Qt.rgba(0.11, 0.23, 0.4, 0.3) : Theme.card
            border.color: modelData.isCurrent ? Theme.accentContainer : Theme.outline

            ColumnLayout {
                width: parent.width
                spacing: 8
                RowLayout {
                    Layout.fillWidth: true
                    spacing: 10
                    Icon {
                        name: card.modelData.isCurrent ? "check_circle" : "cloud_queue"
                        color: card.modelData.isCurrent ? Theme.accent : Theme.textMuted
                    }
                    Text {
                        objectName: "serviceTitle_" + card.index
                        Layout.fillWidth: true
                        text: card.modelData.title
                        color: Theme.text
                        font.family: Theme.fontFamily
                        font.pixelSize: 16
                        font.bold: true
                        elide: Text.ElideRight
                    }
                    Rectangle {
                        objectName: "serviceChip_" + card.index
                        visible: card.modelData.isCurrent
                        radius: 10
                        color: Theme.accentContainer
                        implicitWidth: chipText.implicitWidth + 16
                        implicitHeight: 22
                        Text {
                            id: chipText
                            anchors.centerIn: parent
                            text: page.t.status_selected || ""
                            color: Theme.accent
                            font.family: Theme.fontFamily
                            font.pixelSize: 12
                        }
                    }
                }
                RowLayout {
                    Layout.fillWidth: true
                    spacing: 8
                    Icon { name: "dns"; size: 18; color: Theme.textMuted }
                    Caption {
                        Layout.fillWidth: true
                        text: (page.t.server_address || "") + "：" + card.modelData.liUrl
                    }
                }
                RowLayout {
                    Layout.fillWidth: true
                    spacing: 8
                    Icon { name: "person"; size: 18; color: Theme.textMuted }
                    Caption {
                        objectName: "serviceUser_" + card.index
                        Layout.fillWidth: true
                        text: (page.t.login_username || "") + "：" + card.modelData.username
                    }
                    BarButton {
                        objectName: "serviceEdit_" + card.index
                        iconName: "edit"
                        tip: page.t.modify_user_info || ""
                        implicitWidth: 36
                        implicitHeight: 36
                        onClicked: modifyDialog.openFor(card.modelData)
                    }
                }
                RowLayout {
                    Layout.fillWidth: true
                    Item { Layout.fillWidth: true }
                    AppButton {
                        objectName: "serviceSwitch_" + card.index
                        visible: !card.modelData.isCurrent
                        flat: true
                        iconName: "swap_horiz"
                        text: page.t.switch_service || ""
                        onClicked: page.controller.switchService(card.modelData.id)
                    }
                    AppButton {
                        objectName: "serviceDelete_" + card.index
                        visible: !card.modelData.inUse
                        flat: true
                        tint: Theme.error
                        iconName: "delete_outline"
                        text: page.t.delete_service || ""
                        onClicked: deleteDialog.openFor(card.modelData)
                    }
                }
            }
        }
    }

    AppDialog {
        id: modifyDialog
        objectName: "modifyDialog"
        property string serviceId
        titleText: page.t.modify_user_info || ""
        function openFor(entry) {
            serviceId = entry.id
            userField.text = entry.username
            passwordField.text = ""
            open()
        }
        FormField {
            id: userField
            objectName: "modifyUserField"
            label: page.t.login_username || ""
            iconName: "person"
            onEdited: (value) => text = value
        }
        FormField {
            id: passwordField
            objectName: "modifyPasswordField"
            label: page.t.login_password || ""
            iconName: "lock"
            masked: true
            onEdited: (value) => text = value
        }
        buttons: [
            Item { Layout.fillWidth: true },
            AppButton { objectName: "modifyCancel"; flat: true; text: page.t.cancel || ""; onClicked: modifyDialog.close() },
            AppButton {
                objectName: "modifyConfirm"
                highlighted: true
                text: page.t.confirm || ""
                onClicked: {
                    modifyDialog.close()
                    page.controller.updateService(modifyDialog.serviceId, userField.text, passwordField.text)
                }
            }
        ]
    }

    AppDialog {
        id: deleteDialog
        objectName: "deleteDialog"
        property string serviceId
        titleText: page.t.delete_service || ""
        function openFor(entry) {
            serviceId = entry.id
            open()
        }
        BodyText { Layout.fillWidth: true; text: page.t.delete_service_confirm || "" }
        buttons: [
            Item { Layout.fillWidth: true },
            AppButton { objectName: "deleteCancel"; flat: true; text: page.t.cancel || ""; onClicked: deleteDialog.close() },
            AppButton {
                objectName: "deleteConfirm"
                highlighted: true
                Material.accent: Theme.error
                text: page.t.confirm || ""
                onClicked: {
                    deleteDialog.close()
                    page.controller.removeService(deleteDialog.serviceId)
                }
            }
        ]
    }
}
