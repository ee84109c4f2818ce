#pragma once

class QQmlEngine;

namespace talvoren {

// Before the QGuiApplication exists: the web engine must be set up first, and as root its
// sandbox has to be switched off.
void prepareWebEngine();

// After the QGuiApplication exists: the Material style, the CJK text font and the icon font.
void applyLookAndFeel();

// Makes an engine ready for the app's pages: the C++ helpers they import by name, and the
// compiled-in module (not a copy on disk) on its import path.
void setUpEngine(QQmlEngine& engine);

}  // namespace talvoren
