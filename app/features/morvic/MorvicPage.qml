import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Talvoren

// The second tab: the service's product page with the session, reloaded whenever a sign-in, a
// switch or a refreshed session changes its address.
Page {
    id: page
    objectName: "morvicPage"
    property var controller
    property var strings
    readonly property var t: strings ? strings.t : ({})
    property bool ready: false
    property bool failed: false
    property string loadedUrl: ""
    property bool started: false
    readonly property bool actionsOn: ready && loadedUrl !== ""

    function buildUrl() {
        return controller && controller.morvicUrl !== "" ? controller.authUrl(controller.morvicUrl) : ""
    }
    function start() {
        started = true
        web.initialize()
        loadedUrl = buildUrl()
        if (loadedUrl !== "")
            web.loadUrl(loadedUrl)
        if (!failed)
            ready = true
    }
    function retry() {
        failed = false
        ready = false
        start()
    }
    // Starts when first shown.
    onVisibleChanged: if (visible && !started) start()
    Component.onCompleted: if (visible) start()

    Connections {
        target: page.controller
        function onChanged() {
            const next = page.buildUrl()
            if (next !== page.loadedUrl && page.ready) {
                page.loadedUrl = next
                if (next !== "")
                    web.loadUrl(next)
            }
        }
    }

    background: Rectangle { color: Theme.background }
    header: WindowBar {
        title: page.t.nav_morvic || ""
        BarButton { objectName: "morvicBack"; visible: page.actionsOn; iconName: "arrow_back_ios_new"; tip: "后退"; onClicked: web.goBack() }
        BarButton { objectName: "morvicForward"; visible: page.actionsOn; iconName: "arrow_forward_ios"; tip: "前进"; onClicked: web.goForward() }
        BarButton {
            objectName: "morvicHome"
            visible: page.actionsOn
            iconName: "home"
            tip: "首页"
            onClicked: {
                page.loadedUrl = page.buildUrl()
                if (page.loadedUrl !== "")
                    web.loadUrl(page.loadedUrl)
            }
        }
        BarButton { objectName: "morvicRefresh"; visible: page.actionsOn; iconName: "refresh"; tip: page.t.service_web_loading || ""; onClicked: web.reload() }
    }

    PlatformWebView {
        id: web
        anchors.fill: parent
        visible: page.ready && !page.failed && page.loadedUrl !== ""
        onPageFailed: page.failed = true
    }
    ColumnLayout {
        anchors.centerIn: parent
        visible: page.loadedUrl !== "" && !page.ready && !page.failed
        spacing: 12
        BusyIndicator { Layout.alignment: Qt.AlignHCenter; running: parent.visible }
        Caption { Layout.alignment: Qt.AlignHCenter; text: page.t.service_web_loading || "" }
    }
    ColumnLayout {
        objectName: "morvicError"
        anchors.centerIn: parent
        visible: page.loadedUrl !== "" && page.failed
        spacing: 12
        Icon { Layout.alignment: Qt.AlignHCenter; name: "error_outline"; size: 48; color: Theme.error }
        BodyText { Layout.alignment: Qt.AlignHCenter; text: page.t.service_web_error || "" }
        AppButton {
            objectName: "morvicRetry"
            Layout.alignment: Qt.AlignHCenter
            text: page.t.speed_test_start || ""
            iconName: "refresh"
            onClicked: page.retry()
        }
    }
    ColumnLayout {
        objectName: "morvicPlaceholder"
        anchors.centerIn: parent
        visible: page.started && page.loadedUrl === ""
        spacing: 12
        Icon { Layout.alignment: Qt.AlignHCenter; name: "web"; size: 56; color: Theme.disabled }
        Text {
            Layout.alignment: Qt.AlignHCenter
            text: page.t.nav_morvic || ""
            color: Theme.disabled
            font.family: Theme.fontFamily
            font.pixelSize: 16
        }
    }
}
