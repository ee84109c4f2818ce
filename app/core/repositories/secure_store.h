#pragma once

#include <QCoroTask>
#include <QHash>
#include <QString>
#include <optional>

namespace talvoren {

// Passwords and keys: the platform's credential store (Secret Service on Linux, the login
// keychain on macOS). Failures are thrown as StoreError; a missing item is none.
class SecureStore {
public:
    virtual ~SecureStore() = default;
    virtual QCoro::Task<std::optional<QString>> read(const QString& key) = 0;
    virtual QCoro::Task<void> write(const QString& key, const QString& value) = 0;
};

// QtKeychain under one service name.
class KeychainSecureStore final : public SecureStore {
public:
    explicit KeychainSecureStore(QString service);
    QCoro::Task<std::optional<QString>> read(const QString& key) override;
    QCoro::Task<void> write(const QString& key, const QString& value) override;

private:
    QString service_;
};

class MemorySecureStore final : public SecureStore {
public:
    QCoro::Task<std::optional<QString>> read(const QString& key) override;
    QCoro::Task<void> write(const QString& key, const QString& value) override;

    QHash<QString, QString> items;
    bool failing = false;
};

}  // namespace talvoren
