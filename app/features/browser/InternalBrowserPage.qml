import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Talvoren
import TalvorenRules

// The in-app browser: its own window bar with the page's title and back, forward, home and
// refresh; an error view with retry.
Page {
    id: page
    objectName: "internalBrowserPage"
    property string startUrl
    property var strings
    property bool ready: false
    property bool failed: false
    property string shownTitle: title

    function start() {
        web.initialize()
        web.loadUrl(startUrl)
        if (!failed)
            ready = true
    }
    function retry() {
        failed = false
        ready = false
        start()
    }
    Component.onCompleted: start()

    background: Rectangle { color: Theme.background }
    header: WindowBar {
        objectName: "internalBrowserPageBar"
        title: WebRules.browserTitle(page.shownTitle)
        showBack: true
        onBackClicked: Nav.back()
        BarButton {
            objectName: "browserBack"
            iconName: "arrow_back_ios_new"
            tip: "后退"
            enabled: page.ready
            onClicked: web.goBack()
        }
        BarButton {
            objectName: "browserForward"
            iconName: "arrow_forward_ios"
            tip: "前进"
            enabled: page.ready
            onClicked: web.goForward()
        }
        BarButton {
            objectName: "browserHome"
            iconName: "home"
            tip: "首页"
            enabled: page.ready
            onClicked: web.loadUrl(page.startUrl)
        }
        BarButton {
            objectName: "browserRefresh"
            iconName: "refresh"
            tip: "刷新"
            enabled: page.ready
            onClicked: web.reload()
        }
    }

    PlatformWebView {
        id: web
        anchors.fill: parent
        visible: page.ready && !page.failed
        onPageFinished: web.executeScript("document.title", function(result) {
            page.shownTitle = WebRules.pageTitle(result, page.shownTitle)
        })
        onPageFailed: page.failed = true
    }
    BusyIndicator {
        anchors.centerIn: parent
        visible: !page.ready && !page.failed
        running: visible
    }
    ColumnLayout {
        objectName: "browserError"
        anchors.centerIn: parent
        visible: page.failed
        spacing: 12
        Icon { Layout.alignment: Qt.AlignHCenter; name: "error_outline"; size: 48; color: Theme.error }
        BodyText { Layout.alignment: Qt.AlignHCenter; text: page.strings ? page.strings.t.service_web_error : "" }
        AppButton {
            objectName: "browserRetry"
            Layout.alignment: Qt.AlignHCenter
            text: page.strings ? page.strings.t.retry : ""
            iconName: "refresh"
            onClicked: page.retry()
        }
    }
}
