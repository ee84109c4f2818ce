import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Talvoren

// A new rule: an optional name and an address ("a.b.c.d" or "a.b.c.*").
SubPage {
    id: page
    objectName: "addCustomRoutePage"
    title: t.add_custom_route || ""
    property string name
    property string target

    function add() {
        const problem = page.controller.addSplitRoute(page.target, page.name)
        if (problem === "")
            Nav.back()
        else
            Nav.showMessage(problem)
    }

    AboutSection {
        objectName: "addRouteAbout"
        t: page.t
        title: page.t.about_add_route || ""
        description: page.t.about_add_route_desc || ""
    }
    FormField {
        objectName: "routeNameField"
        label: page.t.split_route_name || ""
        hint: page.t.split_route_name_hint || ""
        iconName: "label"
        text: page.name
        onEdited: (value) => page.name = value
        onAccepted: page.add()
    }
    FormField {
        objectName: "routeTargetField"
        label: page.t.split_ip_label || ""
        hint: page.t.split_hint || ""
        iconName: "lan"
        text: page.target
        inputMethodHints: Qt.ImhPreferNumbers | Qt.ImhNoAutoUppercase
        onEdited: (value) => page.target = value
        onAccepted: page.add()
    }
    AppButton {
        objectName: "routeAddButton"
        Layout.fillWidth: true
        Layout.preferredHeight: 44
        Layout.topMargin: 8
        highlighted: true
        iconName: "add"
        text: page.t.split_add || ""
        onClicked: page.add()
    }
}
