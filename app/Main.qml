import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Talvoren

// The window. What fills it is the shell's decision (`shell.screen`); pages opened from a tab
// (browser, settings pages) go on the stack above it.
ApplicationWindow {
    id: window
    objectName: "mainWindow"
    required property var shell
    readonly property var t: shell.strings.t

    width: 480
    height: 800
    minimumWidth: 380
    minimumHeight: 560
    visible: true
    title: t.app_title || "Talvoren"
    color: Theme.background
    font.family: Theme.fontFamily

    Material.theme: Material.Dark
    Material.accent: Theme.accent
    Material.primary: Theme.surface
    Material.background: Theme.background
    Material.foreground: Theme.text

    Component.onCompleted: {
        Nav.stack = stack
        Nav.messageBar = messageBar
        Nav.strings = shell.strings
        Nav.browserPage = browserPage
    }

    onClosing: (close) => {
        if (shell.closeRequested() === "ask") {
            close.accepted = false
            closeDialog.open()
        }
    }

    StackView {
        id: stack
        objectName: "stack"
        anchors.fill: parent
        initialItem: home
    }

    Component {
        id: home
        Loader {
            objectName: "home"
            readonly property string screen: window.shell.screen
            sourceComponent: screen === "tutorial" ? tutorialScreen
                           : screen === "wizard" ? wizardScreen
                           : screen === "main" ? mainScreen
                           : loadingScreen
        }
    }
    Component { id: loadingScreen; LoadingScreen {} }
    Component { id: browserPage; InternalBrowserPage {} }
    Component {
        id: tutorialScreen
        TutorialOverlay {
            step: window.shell.tutorialStep
            t: window.t
            onNextClicked: window.shell.nextTutorialStep()
            onSkipClicked: window.shell.dismissTutorial()
        }
    }
    Component {
        id: wizardScreen
        AddServicePage {
            flow: window.shell.addService
            controller: window.shell.controller
            strings: window.shell.strings
        }
    }
    Component { id: mainScreen; MainScreen { shell: window.shell } }

    MessageBar { id: messageBar }

    ExternalControlDialog {
        id: externalControlDialog
        t: window.t
        onEnableRequested: window.shell.acceptExternalControl()
    }
    UpdateDialog {
        id: updateDialog
        t: window.t
        strings: window.shell.strings
        info: window.shell.updateInfo
        onDownloadRequested: window.shell.launchUpdate()
    }
    CloseDialog {
        id: closeDialog
        t: window.t
        onAnswered: (answer) => window.shell.answerClose(answer)
    }

    Connections {
        target: window.shell
        function onExternalControlPromptRequested() { externalControlDialog.open() }
        function onUpdateDialogRequested() { updateDialog.open() }
        function onMinimizeRequested() { window.showMinimized() }
    }
}
