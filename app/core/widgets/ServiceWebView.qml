import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import TalvorenRules
import Talvoren

// The service's page inside the connect page: as tall as its content (100 to 2000), a spinner
// while it starts and a card with retry and open-in-browser when it fails.
Item {
    id: root
    property string address
    property var strings
    readonly property var t: strings ? strings.t : ({})
    property bool ready: false
    property bool failed: false
    property real contentHeight: 320

    implicitHeight: failed ? errorCard.implicitHeight : ready ? contentHeight : 200
    Behavior on implicitHeight {
        enabled: root.ready && !root.failed
        NumberAnimation { duration: WebRules.heightAnimationMs; easing.type: Easing.OutCubic }
    }

    function start() {
        web.initialize()
        web.loadUrl(address)
        if (!failed)
            ready = true
    }
    function measure() {
        web.executeScript("document.documentElement.scrollHeight.toString()", function(result) {
            root.contentHeight = WebRules.contentHeight(result, root.contentHeight)
        })
    }
    function retry() {
        failed = false
        ready = false
        start()
    }

    Component.onCompleted: start()
    onAddressChanged: if (ready) web.loadUrl(address)

    Rectangle {
        anchors.fill: parent
        visible: !root.failed
        radius: Theme.radius
        color: Theme.card
        clip: true
        PlatformWebView {
            id: web
            objectName: "serviceWebViewPage"
            anchors.fill: parent
            anchors.margins: 1
            visible: root.ready
            onPageFinished: root.measure()
            onPageFailed: root.failed = true
        }
        BusyIndicator {
            objectName: "serviceWebViewSpinner"
            anchors.centerIn: parent
            visible: !root.ready
            running: visible
        }
    }

    Card {
        id: errorCard
        objectName: "serviceWebViewError"
        anchors.left: parent.left
        anchors.right: parent.right
        visible: root.failed
        ColumnLayout {
            width: parent.width
            spacing: 10
            Icon { Layout.alignment: Qt.AlignHCenter; name: "cloud_off"; size: 40; color: Theme.textMuted }
            BodyText {
                Layout.fillWidth: true
                horizontalAlignment: Text.AlignHCenter
                text: root.t.service_web_error || ""
            }
            Caption {
                Layout.fillWidth: true
                horizontalAlignment: Text.AlignHCenter
                text: root.address
            }
            RowLayout {
                Layout.alignment: Qt.AlignHCenter
                spacing: 12
                Button {
                    objectName: "serviceWebViewRetry"
                    text: root.t.retry || ""
                    icon.name: ""
                    flat: true
                    onClicked: root.retry()
                }
                Button {
                    objectName: "serviceWebViewOpen"
                    text: root.t.messages_open || ""
                    flat: true
                    onClicked: Nav.openBrowser(root.address, root.t.service_web_title)
                }
            }
        }
    }
}
