import QtQuick
import Talvoren

// A rounded surface; `tappable` adds the hover tint and the clicked signal.
Rectangle {
    id: card
    property bool tappable: false
    property real padding: 16
    default property alias content: inner.data
    signal clicked()

    implicitHeight: inner.childrenRect.height + 2 * padding
    radius: Theme.radius
    color: tappable && area.containsMouse && enabled ? Theme.cardHover : Theme.card
    border.color: Theme.outline
    border.width: 1

    Item {
        id: inner
        anchors.fill: parent
        anchors.margins: card.padding
    }
    MouseArea {
        id: area
        anchors.fill: parent
        enabled: card.tappable && card.enabled
        hoverEnabled: true
        cursorShape: enabled ? Qt.PointingHandCursor : Qt.ArrowCursor
        onClicked: card.clicked()
    }
}
