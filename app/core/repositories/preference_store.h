#pragma once

#include <QHash>
#include <QString>
#include <QVariant>
#include <memory>
#include <optional>
#include <stdexcept>

namespace talvoren {

// The per-user key-value preferences ("saved_services" and the switches). Reads and writes may
// throw StoreError; callers guard and log them.
class PreferenceStore {
public:
    virtual ~PreferenceStore() = default;
    virtual std::optional<QString> text(const QString& key) = 0;
    virtual void setText(const QString& key, const QString& value) = 0;
    virtual std::optional<bool> flag(const QString& key) = 0;
    virtual void setFlag(const QString& key, bool value) = 0;
};

class StoreError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// QSettings in the platform's native format (an ini file under ~/.config on Linux, a plist on
// macOS).
class SettingsPreferenceStore final : public PreferenceStore {
public:
    SettingsPreferenceStore(const QString& organization, const QString& application);
    ~SettingsPreferenceStore() override;
    std::optional<QString> text(const QString& key) override;
    void setText(const QString& key, const QString& value) override;
    std::optional<bool> flag(const QString& key) override;
    void setFlag(const QString& key, bool value) override;

private:
    void write(const QString& key, const QVariant& value);
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// In memory, for tests; can be told to fail.
class MemoryPreferenceStore final : public PreferenceStore {
public:
    std::optional<QString> text(const QString& key) override;
    void setText(const QString& key, const QString& value) override;
    std::optional<bool> flag(const QString& key) override;
    void setFlag(const QString& key, bool value) override;

    QHash<QString, QVariant> values;
    bool failing = false;

private:
    void check() const;
};

}  // namespace talvoren
