import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Talvoren

// The first tab: status and the main button, the error line, the service and node selectors,
// the signed-in user, the route-table download, the service's page and the product card. It
// holds nothing of its own; everything comes from the controller.
Item {
    id: page
    objectName: "connectPage"
    property var controller
    property var strings
    readonly property var t: strings ? strings.t : ({})
    readonly property bool connected: controller ? controller.connected : false
    readonly property bool working: controller ? controller.working : false
    signal addServiceRequested()

    Flickable {
        id: flick
        anchors.fill: parent
        contentWidth: width
        contentHeight: column.implicitHeight + 56
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        ScrollBar.vertical: ScrollBar {}

        ColumnLayout {
            id: column
            width: Math.min(page.width - 32, Theme.pageMaxWidth)
            x: (page.width - width) / 2
            y: 28
            spacing: 16

            // Status and main button.
            RowLayout {
                Layout.fillWidth: true
                StatusIndicator {
                    objectName: "statusIndicator"
                    status: page.controller.status
                    label: page.controller.statusLabel
                }
                Item { Layout.fillWidth: true }
                AppButton {
                    objectName: "mainButton"
                    implicitHeight: 40
                    Layout.preferredHeight: 40
                    Layout.minimumWidth: 112
                    enabled: page.connected || !page.working
                    busy: !page.connected && page.working
                    text: page.connected ? (page.t.connect_btn_disconnect || "") : (page.t.connect_btn_connect || "")
                    iconName: page.connected ? "link_off" : "power_settings_new"
                    highlighted: true
                    Material.accent: page.connected ? Theme.error : Theme.accent
                    onClicked: page.connected ? page.controller.disconnectVpn() : page.controller.connectVpn()
                }
            }

            Text {
                objectName: "errorLine"
                Layout.fillWidth: true
                visible: page.controller.lastError !== ""
                text: page.controller.lastError
                color: Theme.error
                font.family: Theme.fontFamily
                font.pixelSize: 13
                wrapMode: Text.Wrap
            }

            // Saved services.
            ColumnLayout {
                objectName: "serviceSection"
                Layout.fillWidth: true
                visible: page.controller.services.length > 0
                spacing: 6
                Caption { text: page.t.site_dropdown_label || "" }
                ChoiceBox {
                    objectName: "serviceSelector"
                    entryPrefix: "serviceEntry"
                    Layout.fillWidth: true
                    icon: "dns"
                    title: page.controller.serviceName
                    subtitle: page.controller.serviceAddressHint
                    enabled: !page.working && !page.connected
                    addText: page.t.add_new_service || ""
                    entries: page.controller.services.map(s => ({ title: s.title, subtitle: s.username, selected: s.isCurrent }))
                    onChosen: (index) => page.controller.switchService(page.controller.services[index].id)
                    onAddChosen: page.addServiceRequested()
                }
            }

            // Signed-in user.
            RowLayout {
                objectName: "userRow"
                Layout.fillWidth: true
                visible: page.controller.username !== ""
                spacing: 8
                Icon { name: "person"; color: Theme.textMuted; size: 20 }
                Text {
                    Layout.fillWidth: true
                    text: (page.t.user_label || "") + "：" + page.controller.username
                    color: Theme.text
                    font.family: Theme.fontFamily
                    font.pixelSize: 14
                    elide: Text.ElideRight
                    maximumLineCount: 1
                }
                AppButton {
                    objectName: "changeUserButton"
                    flat: true
                    text: page.t.change_user || ""
                    enabled: !page.working && !page.connected
                    onClicked: page.addServiceRequested()
                }
            }

            // Access node.
            ColumnLayout {
                Layout.fillWidth: true
                spacing: 6
                Caption { text: page.t.node_dropdown_label || "" }
                ChoiceBox {
                    objectName: "nodeSelector"
                    entryPrefix: "nodeEntry"
                    Layout.fillWidth: true
                    icon: "hub"
                    readonly property bool hasNode: page.controller.selectedNode.name !== undefined
                    placeholder: !hasNode
                    title: hasNode ? page.controller.selectedNode.name : (page.t.connect_select_node || "")
                    subtitle: hasNode ? page.controller.selectedNode.protocolLabel : ""
                    enabled: page.controller.nodeChoiceOpen
                    addText: page.t.add_new_service || ""
                    entries: page.controller.nodes.map(n => ({ title: n.name, subtitle: n.protocolLabel, selected: n.selected }))
                    onChosen: (index) => page.controller.selectNode(index)
                    onAddChosen: page.addServiceRequested()
                }
            }

            // Route table download.
            ColumnLayout {
                objectName: "routeProgress"
                Layout.fillWidth: true
                visible: page.controller.showRouteProgress
                spacing: 6
                Caption { text: (page.t.connect_downloading_route || "") + "…" }
                ProgressBar {
                    Layout.fillWidth: true
                    from: 0
                    to: 1
                    value: page.controller.routeProgress
                }
                Caption {
                    objectName: "routeProgressPercent"
                    text: Math.round(page.controller.routeProgress * 100) + "%"
                    font.pixelSize: 12
                }
            }

            // The service's own page.
            Loader {
                objectName: "serviceWebViewLoader"
                Layout.fillWidth: true
                active: page.controller.serviceUrl !== ""
                visible: active
                sourceComponent: ServiceWebView {
                    objectName: "serviceWebView"
                    address: page.controller.authUrl(page.controller.serviceUrl)
                    strings: page.strings
                }
            }

            // The product page.
            ColumnLayout {
                objectName: "quickService"
                Layout.fillWidth: true
                visible: page.controller.productUrl !== ""
                spacing: 6
                Caption { text: page.t.quick_service || "" }
                ServiceUrlCard {
                    objectName: "serviceUrlCard"
                    Layout.fillWidth: true
                    title: page.t.service_web_entry || ""
                    address: page.controller.productUrl
                    onClicked: Nav.openBrowser(page.controller.authUrl(page.controller.productUrl), "")
                }
            }
        }
    }
}
