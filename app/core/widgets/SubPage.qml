import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Talvoren

// A page opened over the main screen: a window bar with a back arrow, then a scrolling column at
// most 560 units wide, centred. Children go into the column.
Page {
    id: page
    property var controller
    property var strings
    readonly property var t: strings ? strings.t : ({})
    property alias bar: windowBar
    property alias flickable: flick
    default property alias content: column.data
    background: Rectangle { color: Theme.background }

    header: WindowBar {
        id: windowBar
        objectName: page.objectName + "Bar"
        title: page.title
        showBack: true
        onBackClicked: Nav.back()
    }

    Flickable {
        id: flick
        anchors.fill: parent
        contentWidth: width
        contentHeight: column.implicitHeight + 48
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        ScrollBar.vertical: ScrollBar {}
        ColumnLayout {
            id: column
            width: Math.min(page.width - 32, Theme.listMaxWidth)
            x: (page.width - width) / 2
            y: 20
            spacing: 12
        }
    }
}
