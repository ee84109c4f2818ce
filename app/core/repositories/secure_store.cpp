/*
 * Reads and writes secrets through QtKeychain jobs under one service name, awaiting each job's
 * finished signal, with an in-memory twin for tests. A missing entry reads as none. Every other
 * keychain error, and any call on the memory store while failing is set, becomes StoreError.
 */
#include "core/repositories/secure_store.h"

#include <QCoroSignal>
#include <qt6keychain/keychain.h>

#include "core/repositories/preference_store.h"

namespace talvoren {

KeychainSecureStore::KeychainSecureStore(QString service) : service_(std::move(service)) {}

QCoro::Task<std::optional<QString>> KeychainSecureStore::read(const QString& key) {
    auto* job = new QKeychain::ReadPasswordJob(service_);
    // With auto-delete the job removes itself after finishing, so nothing here deletes it.
    job->setAutoDelete(true);
    job->setKey(key);
    job->start();
    co_await qCoro(job, &QKeychain::Job::finished);
    if (job->error() == QKeychain::EntryNotFound) co_return std::nullopt;
    if (job->error() != QKeychain::NoError) throw StoreError(job->errorString().toStdString());
    co_return job->textData();
}

QCoro::Task<void> KeychainSecureStore::write(const QString& key, const QString& value) {
    auto* job = new QKeychain::WritePasswordJob(service_);
    job->setAutoDelete(true);
    job->setKey(key);
    job->setTextData(value);
    job->start();
    co_await qCoro(job, &QKeychain::Job::finished);
    if (job->error() != QKeychain::NoError) throw StoreError(job->errorString().toStdString());
}

QCoro::Task<std::optional<QString>> MemorySecureStore::read(const QString& key) {
    // While failing is set, reads and writes throw the way an unreachable credential store would.
    if (failing) throw StoreError("secure store unavailable");
    if (!items.contains(key)) co_return std::nullopt;
    co_return items.value(key);
}

QCoro::Task<void> MemorySecureStore::write(const QString& key, const QString& value) {
    if (failing) throw StoreError("secure store unavailable");
    items.insert(key, value);
    co_return;
}

}  // namespace talvoren
