import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Talvoren

// The three tabs, kept alive side by side, and the bottom navigation bar.
Rectangle {
    id: main
    objectName: "mainScreen"
    property var shell
    readonly property var controller: shell ? shell.controller : null
    readonly property var t: shell ? shell.strings.t : ({})
    color: Theme.background

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        StackLayout {
            objectName: "tabs"
            Layout.fillWidth: true
            Layout.fillHeight: true
            currentIndex: main.shell ? main.shell.selectedTab : 0
            ConnectPage {
                controller: main.controller
                strings: main.shell ? main.shell.strings : null
                onAddServiceRequested: main.shell.requestAddService()
            }
            MorvicPage {
                controller: main.controller
                strings: main.shell ? main.shell.strings : null
            }
            SettingsPage {
                controller: main.controller
                strings: main.shell ? main.shell.strings : null
                onAddServiceRequested: main.shell.requestAddService()
            }
        }

        Rectangle {
            objectName: "bottomBar"
            Layout.fillWidth: true
            implicitHeight: 68
            color: Theme.surface
            Rectangle { width: parent.width; height: 1; color: Theme.outline }
            RowLayout {
                anchors.fill: parent
                anchors.topMargin: 1
                spacing: 0
                Repeater {
                    model: [
                        { icon: "vpn_lock", label: main.t.nav_connect || "" },
                        { icon: "web", label: main.t.nav_morvic || "" },
                        { icon: "settings", label: main.t.nav_settings || "" }
                    ]
                    delegate: Item {
                        id: destination
                        objectName: "navTab_" + index
                        required property var modelData
                        required property int index
                        readonly property bool selected: main.shell && main.shell.selectedTab === index
                        Layout.fillWidth: true
                        Layout.fillHeight: true

                        Rectangle {
                            id: pill
                            anchors.horizontalCenter: parent.horizontalCenter
                            y: 8
                            width: 60
                            height: 30
                            radius: 15
                            color: destination.selected ? Theme.accentContainer : "transparent"
                            Icon {
                                anchors.centerIn: parent
                                name: destination.modelData.icon
                                color: destination.selected ? Theme.accent : Theme.textMuted
                            }
                            Rectangle {
                                objectName: "settingsBadge"
                                readonly property int count: main.controller ? main.controller.messageCount : 0
                                visible: destination.index === 2 && count >= 1
                                x: parent.width - 22
                                y: -4
                                height: 18
                                width: Math.max(18, badgeText.implicitWidth + 10)
                                radius: 9
                                color: Theme.error
                                Text {
                                    id: badgeText
                                    objectName: "settingsBadgeText"
                                    anchors.centerIn: parent
                                    text: parent.count > 99 ? "99+" : String(parent.count)
                                    color: "#FFFFFF"
                                    font.family: Theme.fontFamily
                                    font.pixelSize: 11
                                    font.bold: true
                                }
                            }
                        }
                        Text {
                            anchors.horizontalCenter: parent.horizontalCenter
                            anchors.top: pill.bottom
                            anchors.topMargin: 4
                            text: destination.modelData.label
                            color: destination.selected ? Theme.text : Theme.textMuted
                            font.family: Theme.fontFamily
                            font.pixelSize: 12
                            font.bold: destination.selected
                        }
                        MouseArea {
                            anchors.fill: parent
                            cursorShape: Qt.PointingHandCursor
                            onClicked: main.shell.selectedTab = destination.index
                        }
                    }
                }
            }
        }
    }
}
