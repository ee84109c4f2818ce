import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Talvoren

// The add-service wizard: the form, the verifying step and the error step. The flow object holds
// the fields and the rules; this page draws the current step.
Page {
    id: page
    objectName: "addServicePage"
    property var flow
    property var controller
    property var strings
    readonly property var t: strings ? strings.t : ({})
    readonly property string step: flow ? flow.step : "inputForm"
    readonly property bool signedIn: controller ? controller.loggedIn : false
    background: Rectangle { color: Theme.background }

    header: WindowBar {
        objectName: "wizardBar"
        title: page.step === "verifying" ? (page.t.add_service_verifying || "")
             : page.step === "error" ? (page.t.add_service_title || "")
             : (page.t.add_service_welcome || "")
        showBack: page.step === "verifying" || page.step === "error" || page.signedIn
        onBackClicked: {
            if (page.step === "inputForm" || page.step === "done")
                page.flow.leave()
            else
                page.flow.backToForm()
        }
        AppButton {
            objectName: "barSubmit"
            visible: page.step === "inputForm" || page.step === "done"
            flat: true
            text: page.t.add_service_button || ""
            onClicked: page.flow.submit()
        }
    }

    // The form; also shown during the short done step.
    Flickable {
        objectName: "wizardForm"
        anchors.fill: parent
        visible: page.step === "inputForm" || page.step === "done"
        contentWidth: width
        contentHeight: form.implicitHeight + 64
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        ScrollBar.vertical: ScrollBar {}

        ColumnLayout {
            id: form
            width: Math.min(page.width - 40, Theme.pageMaxWidth)
            x: (page.width - width) / 2
            y: 32
            spacing: 16

            Icon {
                Layout.alignment: Qt.AlignHCenter
                name: "vpn_lock"
                size: 64
                color: Theme.accent
            }
            BodyText {
                Layout.fillWidth: true
                Layout.bottomMargin: 8
                text: page.t.add_service_description || ""
                color: Theme.textMuted
                horizontalAlignment: Text.AlignHCenter
            }
            FormField {
                objectName: "addressField"
                label: page.t.add_service_address || ""
                hint: page.t.add_step1_hint || ""
                iconName: "dns"
                text: page.flow ? page.flow.address : ""
                inputMethodHints: Qt.ImhUrlCharactersOnly | Qt.ImhNoAutoUppercase
                onEdited: (value) => page.flow.address = value
                onAccepted: page.flow.submit()
            }
            FormField {
                objectName: "usernameField"
                label: page.t.add_service_username || ""
                hint: page.t.add_step2_hint_user || ""
                iconName: "person"
                text: page.flow ? page.flow.username : ""
                inputMethodHints: Qt.ImhNoAutoUppercase
                onEdited: (value) => page.flow.username = value
                onAccepted: page.flow.submit()
            }
            FormField {
                objectName: "passwordField"
                label: page.t.add_service_password || ""
                hint: page.t.add_step2_hint_pwd || ""
                iconName: "lock"
                text: page.flow ? page.flow.password : ""
                masked: page.flow ? page.flow.passwordHidden : true
                trailingIcon: masked ? "visibility_off" : "visibility"
                onTrailingClicked: page.flow.passwordHidden = !page.flow.passwordHidden
                onEdited: (value) => page.flow.password = value
                onAccepted: page.flow.submit()
            }
            AppButton {
                objectName: "submitButton"
                Layout.fillWidth: true
                Layout.preferredHeight: 48
                Layout.topMargin: 8
                highlighted: true
                iconName: page.step === "done" ? "check" : ""
                text: page.step === "done" ? (page.t.add_step_done || "") : (page.t.add_service_button || "")
                onClicked: page.flow.submit()
            }
        }
    }

    ColumnLayout {
        objectName: "wizardVerifying"
        anchors.centerIn: parent
        width: Math.min(page.width - 48, 420)
        visible: page.step === "verifying"
        spacing: 20
        BusyIndicator {
            Layout.alignment: Qt.AlignHCenter
            running: parent.visible
            implicitWidth: 48
            implicitHeight: 48
        }
        BodyText {
            Layout.fillWidth: true
            text: page.t.add_service_verifying_desc || ""
            color: Theme.textMuted
            horizontalAlignment: Text.AlignHCenter
        }
    }

    ColumnLayout {
        objectName: "wizardError"
        anchors.centerIn: parent
        width: Math.min(page.width - 48, 420)
        visible: page.step === "error"
        spacing: 18
        Icon {
            Layout.alignment: Qt.AlignHCenter
            name: "error_outline"
            size: 64
            color: Theme.error
        }
        Text {
            objectName: "wizardErrorText"
            Layout.fillWidth: true
            text: page.flow && page.flow.errorText !== "" ? page.flow.errorText : (page.t.err_login_failed || "")
            color: Theme.error
            font.family: Theme.fontFamily
            font.pixelSize: 16
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
        }
        AppButton {
            objectName: "retryButton"
            Layout.alignment: Qt.AlignHCenter
            Layout.minimumWidth: 140
            highlighted: true
            iconName: "refresh"
            text: page.t.retry || ""
            onClicked: page.flow.backToForm()
        }
    }
}
