import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Talvoren

// Split routing on or off, and the way to the user's own rules.
SubPage {
    id: page
    objectName: "splitRoutingPage"
    title: t.local_split_routing || ""

    AboutSection {
        objectName: "splitAbout"
        t: page.t
        title: page.t.about_local_split || ""
        description: page.t.about_local_split_desc || ""
    }
    Card {
        Layout.fillWidth: true
        RowLayout {
            width: parent.width
            spacing: 12
            ColumnLayout {
                Layout.fillWidth: true
                spacing: 2
                BodyText { Layout.fillWidth: true; text: page.t.split_toggle || "" }
                Caption { Layout.fillWidth: true; text: page.t.split_toggle_desc || ""; wrapMode: Text.Wrap; elide: Text.ElideNone }
            }
            Switch {
                objectName: "splitSwitch"
                checked: page.controller ? page.controller.splitRoutingEnabled : false
                onToggled: page.controller.setSplitRoutingEnabled(checked)
            }
        }
    }
    Card {
        objectName: "customRouteEntry"
        Layout.fillWidth: true
        tappable: true
        onClicked: Nav.push(routeList, { controller: page.controller, strings: page.strings })
        RowLayout {
            width: parent.width
            spacing: 12
            Icon { name: "list"; color: Theme.accent }
            BodyText { Layout.fillWidth: true; text: page.t.custom_route_list || "" }
            Icon { name: "chevron_right"; color: Theme.textMuted }
        }
    }
    Component { id: routeList; CustomRouteListPage {} }
}
