/*
 * Turns key bytes and JSON objects into text entries and back, leaving storage itself to three
 * virtual calls that the keychain class forwards to the secure store. The prefix is added in the
 * public methods, so the overrides receive full names. A missing entry comes back as nullopt while
 * an undecodable one throws; the identity key code depends on that difference, since it generates
 * a new pair for an absent entry and would otherwise overwrite a damaged one.
 */
#include "app/core/crypto/e2ee_secure_storage.h"

#include "app/core/crypto/crypto_errors.h"
#include "app/core/crypto/crypto_primitives.h"
#include "app/core/network/secure_store/secure_store.h"
#include "app/framework/json/json.h"

namespace ostrel {

QCoro::Task<std::optional<QByteArray>> E2EESecureStorage::getBytes(QString name) {
    const std::optional<QString> text = co_await readEntry(namePrefix + name);
    if (!text) co_return std::nullopt;
    std::optional<QByteArray> bytes = fromBase64(QStringView(*text));
    // The message carries the short name, such as "ik.priv", without the prefix.
    if (!bytes) throw CryptoException(QStringLiteral("key store entry %1 is not valid Base64").arg(name));
    co_return bytes;
}

QCoro::Task<void> E2EESecureStorage::putBytes(QString name, QByteArray value) {
    co_await writeEntry(namePrefix + name, toBase64(value));
}

QCoro::Task<std::optional<Json>> E2EESecureStorage::getJson(QString name) {
    const std::optional<QString> text = co_await readEntry(namePrefix + name);
    if (!text) co_return std::nullopt;
    // Valid JSON of another kind, such as [1], is rejected too.
    std::optional<Json> value = parseJsonObject(text->toUtf8());
    if (!value) throw CryptoException(QStringLiteral("key store entry %1 is not a JSON object").arg(name));
    co_return value;
}

QCoro::Task<void> E2EESecureStorage::putJson(QString name, Json value) {
    co_await writeEntry(namePrefix + name, dumpJsonString(value));
}

QCoro::Task<void> E2EESecureStorage::remove(QString name) { co_await removeEntry(namePrefix + name); }

KeychainE2EESecureStorage::KeychainE2EESecureStorage(std::shared_ptr<SecureStore> store) : m_store(std::move(store)) {}

QCoro::Task<std::optional<QString>> KeychainE2EESecureStorage::readEntry(QString fullName) {
    // The store outlives this call even if the key store object does not.
    std::shared_ptr<SecureStore> store = m_store;
    co_return co_await store->read(std::move(fullName));
}

QCoro::Task<void> KeychainE2EESecureStorage::writeEntry(QString fullName, QString text) {
    // The copy in this frame keeps the store alive while the write is suspended.
    std::shared_ptr<SecureStore> store = m_store;
    co_await store->write(std::move(fullName), std::move(text));
}

QCoro::Task<void> KeychainE2EESecureStorage::removeEntry(QString fullName) {
    std::shared_ptr<SecureStore> store = m_store;
    co_await store->remove(std::move(fullName));
}

}  // namespace ostrel
