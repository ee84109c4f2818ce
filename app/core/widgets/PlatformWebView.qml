import QtQuick
import QtWebEngine
import Talvoren

// The one wrapper around the platform's web view. Nothing is created before initialize(); every
// call before it does nothing (scripts answer ""). Scripts run without restriction.
Item {
    id: root
    readonly property bool initialized: loader.status === Loader.Ready
    readonly property var view: loader.item
    readonly property bool canGoBack: initialized && loader.item.canGoBack
    readonly property bool canGoForward: initialized && loader.item.canGoForward
    signal pageFinished()
    signal pageFailed(string reason)

    function initialize() { loader.active = true }
    function loadUrl(address) {
        if (initialized)
            loader.item.url = address
    }
    function executeScript(script, callback) {
        if (!initialized) {
            callback("")
            return
        }
        loader.item.runJavaScript(script, function(result) {
            callback(result === undefined || result === null ? "" : String(result))
        })
    }
    function goBack() { if (initialized) loader.item.goBack() }
    function goForward() { if (initialized) loader.item.goForward() }
    function reload() { if (initialized) loader.item.reload() }

    Loader {
        id: loader
        anchors.fill: parent
        active: false
        sourceComponent: WebEngineView {
            backgroundColor: "transparent"
            settings.javascriptEnabled: true
            settings.javascriptCanOpenWindows: false
            onLoadingChanged: function(info) {
                if (info.status === WebEngineView.LoadSucceededStatus)
                    root.pageFinished()
                else if (info.status === WebEngineView.LoadFailedStatus)
                    root.pageFailed(info.errorString)
            }
        }
    }
}
