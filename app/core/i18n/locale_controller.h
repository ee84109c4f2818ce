#pragma once

#include <QObject>
#include <QString>

#include "core/i18n/app_strings.h"

namespace talvoren {

// Holds the language the app runs in. It starts in Chinese and no screen changes it; the shell
// owns one for its whole life and forwards each change to the controller.
class LocaleController : public QObject {
    Q_OBJECT
    Q_PROPERTY(talvoren::AppLocale locale READ locale WRITE setLocale NOTIFY localeChanged)

  public:
    explicit LocaleController(QObject* parent = nullptr);

    AppLocale locale() const { return locale_; }
    // Setting the current value again is not a change: listeners rebuild texts on every signal.
    void setLocale(AppLocale locale);

    const AppStrings& strings() const { return AppStrings::of(locale_); }

    // Any language code starting with "zh" (any script or region, or a three-letter code such as
    // "zho") is Chinese; every other code, the empty one included, is English. Deprecated ISO 639
    // codes need no mapping first: none of their replacements starts with "zh".
    static AppLocale resolve(const QString& languageCode);

  signals:
    void localeChanged();

  private:
    AppLocale locale_ = AppLocale::Zh;
};

}  // namespace talvoren
