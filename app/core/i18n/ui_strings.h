#pragma once

#include <QObject>
#include <QVariantMap>

#include "core/i18n/locale_controller.h"

namespace talvoren {

// The display texts as QML reads them: `strings.t.nav_connect`. The whole table is one property,
// so every binding that reads a text is re-evaluated when the language changes.
class UiStrings : public QObject {
    Q_OBJECT
    Q_PROPERTY(QVariantMap t READ texts NOTIFY changed)
    Q_PROPERTY(QString locale READ localeWord NOTIFY changed)

  public:
    explicit UiStrings(LocaleController& locale, QObject* parent = nullptr);

    QVariantMap texts() const { return texts_; }
    QString localeWord() const;
    // For texts with a placeholder: "{version}" and the like.
    Q_INVOKABLE QString format(const QString& key, const QString& placeholder, const QString& value) const;

  signals:
    void changed();

  private:
    void rebuild();

    LocaleController& locale_;
    QVariantMap texts_;
};

}  // namespace talvoren
