import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Talvoren

// The user's own rules: destinations kept on the local network.
SubPage {
    id: page
    objectName: "customRouteListPage"
    title: t.custom_route_list || ""
    readonly property var routes: controller ? controller.splitRoutes : []

    AboutSection {
        objectName: "customRouteAbout"
        t: page.t
        title: page.t.about_custom_split || ""
        description: page.t.about_custom_split_desc || ""
    }
    ColumnLayout {
        Layout.fillWidth: true
        spacing: 4
        Repeater {
            model: page.routes
            Card {
                required property var modelData
                required property int index
                objectName: "routeCard_" + index
                Layout.fillWidth: true
                padding: 0
                implicitHeight: 52
                RowLayout {
                    anchors.fill: parent
                    anchors.leftMargin: 16
                    anchors.rightMargin: 6
                    Icon { name: "alt_route"; size: 20; color: Theme.textMuted }
                    Text {
                        objectName: "routeTitle_" + index
                        Layout.fillWidth: true
                        text: modelData.title
                        color: Theme.text
                        font.family: Theme.fontFamily
                        font.pixelSize: 15
                        elide: Text.ElideRight
                    }
                    AppButton {
                        objectName: "routeDelete_" + index
                        flat: true
                        tint: Theme.error
                        text: page.t.split_delete || ""
                        onClicked: page.controller.removeSplitRoute(modelData.target)
                    }
                }
            }
        }
        Caption {
            objectName: "routesEmpty"
            Layout.fillWidth: true
            Layout.topMargin: 24
            Layout.bottomMargin: 24
            visible: page.routes.length === 0
            text: page.t.split_empty || ""
            horizontalAlignment: Text.AlignHCenter
            font.pixelSize: 15
        }
    }
    Card {
        objectName: "addRouteEntry"
        Layout.fillWidth: true
        tappable: true
        onClicked: Nav.push(addForm, { controller: page.controller, strings: page.strings })
        RowLayout {
            width: parent.width
            BodyText { Layout.fillWidth: true; text: page.t.add_custom_route || ""; color: Theme.accent }
            Icon { name: "add"; color: Theme.accent }
        }
    }
    Component { id: addForm; AddCustomRoutePage {} }
}
