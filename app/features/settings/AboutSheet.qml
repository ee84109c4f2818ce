import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Talvoren

// Who runs the service: its own texts when it gives them, else the product's.
BottomSheet {
    id: sheet
    objectName: "aboutSheet"
    property var controller
    property var t: ({})
    readonly property var about: controller ? controller.about : ({})

    RowLayout {
        spacing: 12
        Icon { name: "vpn_lock"; size: 32; color: Theme.accent }
        Text {
            Layout.fillWidth: true
            text: sheet.t.about_morvic || ""
            color: Theme.text
            font.family: Theme.fontFamily
            font.pixelSize: 20
            font.bold: true
            wrapMode: Text.Wrap
        }
    }
    BodyText {
        objectName: "aboutDescription"
        Layout.fillWidth: true
        text: sheet.about.description || ""
        lineHeight: 1.3
    }
    Caption {
        objectName: "aboutTeam"
        Layout.fillWidth: true
        text: sheet.about.team || ""
        font.italic: true
    }
    ColumnLayout {
        Layout.fillWidth: true
        spacing: 4
        RowLayout {
            spacing: 8
            Icon { name: "mail_outline"; size: 20; color: Theme.accent }
            BodyText { text: sheet.t.about_morvic_contact || "" }
        }
        TextEdit {
            objectName: "aboutEmail"
            Layout.leftMargin: 28
            text: sheet.about.email || ""
            readOnly: true
            selectByMouse: true
            color: Theme.accent
            selectionColor: Theme.accentContainer
            font.family: Theme.fontFamily
            font.pixelSize: 15
        }
    }
    AppButton {
        objectName: "aboutWebsiteButton"
        Layout.fillWidth: true
        Layout.preferredHeight: 44
        flat: true
        iconName: "language"
        text: sheet.t.visit_morvic_website || ""
        background: Rectangle { radius: 6; color: "transparent"; border.color: Theme.accent }
        onClicked: {
            const address = sheet.about.website || ""
            sheet.close()
            if (address !== "")
                Nav.openBrowser(sheet.controller.authUrl(address), "")
        }
    }
}
