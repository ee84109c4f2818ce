#pragma once

namespace talvoren {

// Makes the C++ helpers that QML pages import by name known to the QML engine. Call once,
// before the first engine loads a page.
void registerUiTypes();

}  // namespace talvoren
