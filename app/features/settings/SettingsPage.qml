import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Talvoren

// The third tab: five entries, each a tappable card.
Page {
    id: page
    objectName: "settingsPage"
    property var controller
    property var strings
    readonly property var t: strings ? strings.t : ({})
    signal addServiceRequested()
    background: Rectangle { color: Theme.background }

    function open(key) {
        const context = { controller: page.controller, strings: page.strings }
        if (key === "split") {
            Nav.push(splitPage, context)
        } else if (key === "services") {
            const opened = Nav.push(servicesPage, context)
            if (opened)
                opened.addServiceRequested.connect(page.addServiceRequested)
        } else if (key === "external") {
            externalSheet.open()
        } else if (key === "logs") {
            Nav.push(logsPage, context)
        } else if (key === "about") {
            aboutSheet.open()
        }
    }

    header: WindowBar { objectName: "settingsBar"; title: page.t.settings_title || "" }

    Flickable {
        anchors.fill: parent
        contentWidth: width
        contentHeight: list.implicitHeight + 48
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        ScrollBar.vertical: ScrollBar {}

        ColumnLayout {
            id: list
            width: Math.min(page.width - 32, Theme.listMaxWidth)
            x: (page.width - width) / 2
            y: 20
            spacing: 10
            Repeater {
                model: [
                    { key: "split", icon: "alt_route", title: page.t.local_split_routing || "" },
                    { key: "services", icon: "dns", title: page.t.service_management || "" },
                    { key: "external", icon: "settings_remote", title: page.t.external_control || "" },
                    { key: "logs", icon: "description", title: page.t.log_management || "" },
                    { key: "about", icon: "flag", title: page.t.about_morvic || "" }
                ]
                delegate: Card {
                    required property var modelData
                    objectName: "settingsEntry_" + modelData.key
                    Layout.fillWidth: true
                    tappable: true
                    padding: 0
                    implicitHeight: 60
                    onClicked: page.open(modelData.key)
                    RowLayout {
                        anchors.fill: parent
                        anchors.leftMargin: 16
                        anchors.rightMargin: 12
                        spacing: 14
                        Icon { name: modelData.icon; color: Theme.accent }
                        Text {
                            Layout.fillWidth: true
                            text: modelData.title
                            color: Theme.text
                            font.family: Theme.fontFamily
                            font.pixelSize: 16
                            elide: Text.ElideRight
                        }
                        Icon { name: "chevron_right"; color: Theme.textMuted }
                    }
                }
            }
        }
    }

    ExternalControlSheet { id: externalSheet; controller: page.controller; t: page.t }
    AboutSheet { id: aboutSheet; controller: page.controller; t: page.t }
    Component { id: splitPage; SplitRoutingPage {} }
    Component { id: servicesPage; ServiceManagementPage {} }
    Component { id: logsPage; LogManagementPage {} }
}
