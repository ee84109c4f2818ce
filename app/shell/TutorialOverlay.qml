import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Talvoren

// The first-run tour: three steps with an icon, a text and step markers.
Rectangle {
    id: tutorial
    objectName: "tutorialOverlay"
    property int step: 0
    property var t: ({})
    signal nextClicked()
    signal skipClicked()

    readonly property var icons: ["add_circle_outline", "link", "alt_route"]
    readonly property var texts: [t.tutorial_step1 || "", t.tutorial_step2 || "", t.tutorial_step3 || ""]
    color: Theme.background

    ColumnLayout {
        anchors.centerIn: parent
        width: Math.min(parent.width - 48, 460)
        spacing: 24

        Rectangle {
            Layout.alignment: Qt.AlignHCenter
            implicitWidth: 120
            implicitHeight: 120
            radius: 60
            color: Theme.accentContainer
            Icon {
                objectName: "tutorialIcon"
                anchors.centerIn: parent
                name: tutorial.icons[Math.max(0, Math.min(2, tutorial.step))]
                size: 64
                color: Theme.accent
            }
        }
        Text {
            objectName: "tutorialHeading"
            Layout.fillWidth: true
            text: tutorial.t.tutorial_welcome || ""
            color: Theme.text
            font.family: Theme.fontFamily
            font.pixelSize: 24
            font.bold: true
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
        }
        Text {
            objectName: "tutorialText"
            Layout.fillWidth: true
            Layout.minimumHeight: 48
            text: tutorial.texts[Math.max(0, Math.min(2, tutorial.step))]
            color: Theme.textMuted
            font.family: Theme.fontFamily
            font.pixelSize: 16
            lineHeight: 1.3
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
        }
        Row {
            objectName: "tutorialMarkers"
            Layout.alignment: Qt.AlignHCenter
            spacing: 8
            Repeater {
                model: 3
                Rectangle {
                    objectName: "tutorialMarker_" + index
                    height: 8
                    radius: 4
                    width: index === tutorial.step ? 24 : 8
                    color: index === tutorial.step ? Theme.accent : Theme.outline
                    Behavior on width { NumberAnimation { duration: 160 } }
                }
            }
        }
        RowLayout {
            Layout.fillWidth: true
            Layout.topMargin: 8
            AppButton {
                objectName: "tutorialSkip"
                flat: true
                text: tutorial.t.tutorial_skip || ""
                onClicked: tutorial.skipClicked()
            }
            Item { Layout.fillWidth: true }
            AppButton {
                objectName: "tutorialNext"
                highlighted: true
                Layout.minimumWidth: 128
                text: tutorial.step > 1 ? (tutorial.t.tutorial_done || "") : (tutorial.t.tutorial_next || "")
                iconName: tutorial.step > 1 ? "check" : "arrow_forward"
                onClicked: tutorial.nextClicked()
            }
        }
    }
}
