import QtQuick
import Talvoren

Text {
    color: Theme.textMuted
    font.pixelSize: 13
    font.family: Theme.fontFamily
    elide: Text.ElideRight
}
