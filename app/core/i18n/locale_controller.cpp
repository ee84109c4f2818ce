/*
 * Stores the running AppLocale, signals only real changes, and maps a language code to a locale by
 * its prefix.
 */
#include "core/i18n/locale_controller.h"

namespace talvoren {

LocaleController::LocaleController(QObject* parent) : QObject(parent) {}

void LocaleController::setLocale(AppLocale locale) {
    if (locale == locale_) return;
    locale_ = locale;
    emit localeChanged();
}

AppLocale LocaleController::resolve(const QString& languageCode) {
    // "ZH-Hant" and "zho" give Zh; "en-US" and "" give En.
    return languageCode.startsWith(QLatin1String("zh"), Qt::CaseInsensitive) ? AppLocale::Zh
                                                                             : AppLocale::En;
}

}  // namespace talvoren
