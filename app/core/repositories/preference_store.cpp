/*
 * Keeps per-user preferences in two interchangeable stores: one backed by QSettings in the native
 * format and user scope, and one a plain hash for tests. Reads turn a missing key into none and
 * convert stored values through QVariant. The settings store sends every write through one helper
 * that syncs to disk at once and turns any bad status into StoreError. The memory store throws
 * StoreError on every call while its failing switch is set.
 */
#include "core/repositories/preference_store.h"

#include <QSettings>

namespace talvoren {

struct SettingsPreferenceStore::Impl {
    Impl(const QString& organization, const QString& application)
        : settings(QSettings::NativeFormat, QSettings::UserScope, organization, application) {}
    QSettings settings;
};

SettingsPreferenceStore::SettingsPreferenceStore(const QString& organization, const QString& application)
    : impl_(std::make_unique<Impl>(organization, application)) {}

SettingsPreferenceStore::~SettingsPreferenceStore() = default;

// An invalid QVariant means the key was never stored, so an unset key gives none, while a stored
// empty string gives an empty string.
std::optional<QString> SettingsPreferenceStore::text(const QString& key) {
    const auto value = impl_->settings.value(key);
    if (!value.isValid()) return std::nullopt;
    return value.toString();
}

std::optional<bool> SettingsPreferenceStore::flag(const QString& key) {
    const auto value = impl_->settings.value(key);
    if (!value.isValid()) return std::nullopt;
    return value.toBool();
}

void SettingsPreferenceStore::setText(const QString& key, const QString& value) { write(key, value); }
void SettingsPreferenceStore::setFlag(const QString& key, bool value) { write(key, value); }

void SettingsPreferenceStore::write(const QString& key, const QVariant& value) {
    impl_->settings.setValue(key, value);
    // Syncing after each write makes a disk failure surface here, as a StoreError for this very
    // call, instead of at some later flush.
    impl_->settings.sync();
    if (impl_->settings.status() != QSettings::NoError) {
        // AccessError is reported as not writable, and any other non-zero status as malformed; the
        // file name is included in both.
        throw StoreError(impl_->settings.status() == QSettings::AccessError
                             ? "preferences file not writable: " + impl_->settings.fileName().toStdString()
                             : "preferences file malformed: " + impl_->settings.fileName().toStdString());
    }
}

void MemoryPreferenceStore::check() const {
    if (failing) throw StoreError("preference store unavailable");
}

std::optional<QString> MemoryPreferenceStore::text(const QString& key) {
    check();
    if (!values.contains(key)) return std::nullopt;
    return values.value(key).toString();
}

void MemoryPreferenceStore::setText(const QString& key, const QString& value) {
    check();
    values.insert(key, value);
}

std::optional<bool> MemoryPreferenceStore::flag(const QString& key) {
    check();
    if (!values.contains(key)) return std::nullopt;
    return values.value(key).toBool();
}

void MemoryPreferenceStore::setFlag(const QString& key, bool value) {
    check();
    values.insert(key, value);
}

}  // namespace talvoren
