import QtQuick
import Talvoren

// A Material Design icon by its ligature name ("shield", "lock", ...).
Text {
    property string name
    property int size: 24
    text: name
    color: Theme.text
    font.family: Theme.iconFamily
    font.pixelSize: size
    horizontalAlignment: Text.AlignHCenter
    verticalAlignment: Text.AlignVCenter
    renderType: Text.NativeRendering
}
