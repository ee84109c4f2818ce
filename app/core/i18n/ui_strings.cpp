/*
 * Keeps a QVariantMap copy of the current language's table for QML and refills it whenever
 * LocaleController reports a change. format() reads the live table directly instead of the copy.
 */
#include "core/i18n/ui_strings.h"

namespace talvoren {

UiStrings::UiStrings(LocaleController& locale, QObject* parent) : QObject(parent), locale_(locale) {
    rebuild();
    // rebuild() runs before changed() is emitted, so bindings that re-evaluate already read the
    // map in the new language.
    connect(&locale_, &LocaleController::localeChanged, this, [this] {
        rebuild();
        emit changed();
    });
}

void UiStrings::rebuild() {
    const AppStrings& strings = locale_.strings();
    texts_.clear();
    for (const auto& key : strings.keys()) texts_.insert(key, strings.text(key));
}

QString UiStrings::localeWord() const { return locale_.locale() == AppLocale::En ? "en" : "zh"; }

QString UiStrings::format(const QString& key, const QString& placeholder, const QString& value) const {
    return locale_.strings().text(key).replace(placeholder, value);
}

}  // namespace talvoren
