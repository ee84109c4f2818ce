#include "ui_registration.h"

#include <QQmlEngine>

#include "core/widgets/web_page_rules.h"

namespace talvoren {

void registerUiTypes() {
    static bool done = false;
    if (done) return;
    done = true;
    // One stateless instance serves every engine.
    static WebPageRules rules;
    qmlRegisterSingletonInstance("TalvorenRules", 1, 0, "WebRules", &rules);
}

}  // namespace talvoren
