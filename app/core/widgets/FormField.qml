import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Talvoren

// A labelled text field with a leading icon and an optional trailing icon button. `text` is
// pushed in by the owner; what the user types comes back through edited(), so a model can hold
// the value.
ColumnLayout {
    id: field
    property string label
    property string hint
    property string iconName
    property string text
    property bool masked: false
    property string trailingIcon
    property int inputMethodHints: Qt.ImhNone
    signal edited(string value)
    // Typing breaks a plain binding, so the owner's value is copied in whenever it changes.
    onTextChanged: if (input.text !== text) input.text = text
    signal accepted()
    signal trailingClicked()
    Layout.fillWidth: true
    spacing: 6

    Caption { text: field.label }
    Rectangle {
        Layout.fillWidth: true
        implicitHeight: 52
        radius: 10
        color: Theme.card
        border.color: input.activeFocus ? Theme.accent : Theme.outline
        border.width: input.activeFocus ? 2 : 1
        RowLayout {
            anchors.fill: parent
            anchors.leftMargin: 14
            anchors.rightMargin: 4
            spacing: 10
            Icon { name: field.iconName; size: 20; color: input.activeFocus ? Theme.accent : Theme.textMuted }
            TextField {
                id: input
                objectName: field.objectName + "Input"
                Layout.fillWidth: true
                Component.onCompleted: text = field.text
                placeholderText: field.hint
                placeholderTextColor: Theme.hint
                color: Theme.text
                font.family: Theme.fontFamily
                font.pixelSize: 15
                echoMode: field.masked ? TextInput.Password : TextInput.Normal
                passwordCharacter: "•"
                inputMethodHints: field.inputMethodHints
                background: null
                topPadding: 0
                bottomPadding: 0
                verticalAlignment: TextInput.AlignVCenter
                selectByMouse: true
                onTextEdited: field.edited(text)
                onAccepted: field.accepted()
            }
            BarButton {
                objectName: field.objectName + "Toggle"
                visible: field.trailingIcon !== ""
                iconName: field.trailingIcon
                onClicked: field.trailingClicked()
            }
        }
    }
}
