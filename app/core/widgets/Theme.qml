pragma Singleton
import QtQuick

// The one dark theme: blue accent, dark blue-grey surfaces, light grey text.
QtObject {
    readonly property color accent: "#3D8BFD"
    readonly property color accentContainer: "#1C3A66"
    readonly property color background: "#0F1620"
    readonly property color surface: "#16202C"
    readonly property color card: "#1C2734"
    readonly property color cardHover: "#223042"
    readonly property color outline: "#2E3D4F"
    readonly property color text: "#DCE3EB"
    readonly property color textMuted: "#93A1B2"
    readonly property color hint: "#6F7E90"
    readonly property color disabled: "#556274"
    readonly property color error: "#FF6B6B"
    readonly property color success: "#4CC38A"
    readonly property color warning: "#FFA94D"
    readonly property color textOnAccent: "#FFFFFF"

    readonly property string fontFamily: "Noto Sans CJK SC"
    readonly property string monoFamily: "Noto Sans Mono CJK SC"
    readonly property string iconFamily: "Material Icons"

    readonly property int radius: 12
    readonly property int pageMaxWidth: 520
    readonly property int listMaxWidth: 560
    readonly property int spacing: 12
}
