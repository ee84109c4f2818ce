import QtQuick
import QtQuick.Layouts
import Talvoren

// The product page as a card: globe, title, raw address, open-in-new.
Card {
    id: card
    property string title
    property string address
    tappable: true
    ColumnLayout {
        width: parent.width
        RowLayout {
            Layout.fillWidth: true
            spacing: 12
            Icon { name: "public"; color: Theme.accent }
            ColumnLayout {
                Layout.fillWidth: true
                spacing: 2
                BodyText { Layout.fillWidth: true; text: card.title; wrapMode: Text.NoWrap; elide: Text.ElideRight }
                Caption { Layout.fillWidth: true; text: card.address }
            }
            Icon { name: "open_in_new"; color: Theme.textMuted; size: 20 }
        }
    }
}
