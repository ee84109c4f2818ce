import QtQuick
import QtQuick.Controls
import Talvoren

BusyIndicator {
    running: visible
}
