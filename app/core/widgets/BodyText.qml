import QtQuick
import Talvoren

Text {
    color: Theme.text
    font.pixelSize: 15
    font.family: Theme.fontFamily
    wrapMode: Text.Wrap
}
