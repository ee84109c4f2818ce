pragma Singleton
import QtQuick

// Where pages open other pages and show brief messages; the window sets the stack and the bar.
QtObject {
    property var stack: null
    property var messageBar: null
    property var strings: null
    property var controller: null

    // Set by the window: the page that openBrowser() pushes.
    property Component browserPage: null

    function openBrowser(url, title) {
        if (stack && browserPage)
            stack.push(browserPage, { startUrl: url, title: title || "", strings: strings })
    }
    // The page pushed, or null.
    function push(component, properties) {
        return stack ? stack.push(component, properties || {}) : null
    }
    function back() {
        if (stack && stack.depth > 1)
            stack.pop()
    }
    function showMessage(text) {
        if (messageBar)
            messageBar.show(text)
    }
}
