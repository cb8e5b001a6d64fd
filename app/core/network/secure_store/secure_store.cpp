/*
 * Picks one backend for secrets, then serves reads and changes through a memory cache in front of
 * it. Reads, changes and preloading first await open(), whose first caller runs choose() while
 * later callers wait on m_opened. Exceptions during the choice end up in m_status rather than with
 * the caller. A change enters the cache before the backend confirms it, and its version number
 * decides whether a failure may undo it.
 */
#include "app/core/network/secure_store/secure_store.h"

#include "app/core/network/secure_store/file_secret_backend.h"
#include "app/core/network/secure_store/keyring_secret_backend.h"
#include "app/framework/logging/logger.h"
#include "app/framework/paths/app_paths.h"
#include "app/framework/prefs/preferences.h"

namespace ostrel {

namespace {
const Logger secureStoreLog(QStringLiteral("secure_store"));
}

QString toWire(SecretBackendKind kind) {
    return kind == SecretBackendKind::keyring ? QStringLiteral("keyring") : QStringLiteral("file");
}

std::optional<SecretBackendKind> secretBackendKindFromWire(const QString& text) {
    if (text == QLatin1String("keyring")) return SecretBackendKind::keyring;
    if (text == QLatin1String("file")) return SecretBackendKind::file;
    return std::nullopt;
}

SecureStore::Options SecureStore::Options::fromEnvironment() {
    Options options;
    const QString setting = qEnvironmentVariable("OSTREL_SECURE_STORE");
    options.backend = secretBackendKindFromWire(setting);
    // Unset and unrecognised settings both leave the backend empty, which means probing; only a
    // non-empty one earns the warning.
    if (!setting.isEmpty() && !options.backend)
        secureStoreLog.w(QStringLiteral("OSTREL_SECURE_STORE must be \"keyring\" or \"file\"; probing the keyring instead"));
    return options;
}

SecureStore::SecureStore(std::shared_ptr<Preferences> preferences, std::shared_ptr<Scheduler> scheduler,
                         Options options)
    : m_preferences(std::move(preferences)), m_scheduler(std::move(scheduler)), m_options(std::move(options)) {
    // Settled once here, so useKeyring() looks for old secrets at the same path that useFile()
    // would use.
    if (m_options.filePath.isEmpty()) m_options.filePath = AppPaths::supportDir() + QStringLiteral("/secure_store.json");
}

SecureStore::~SecureStore() = default;

QCoro::Task<void> SecureStore::open() {
    // This local reference keeps the store alive while the coroutine is suspended, even if the
    // caller drops its own. It needs the store to be held by a shared_ptr; otherwise
    // shared_from_this() throws.
    auto self = shared_from_this();
    if (!m_opened) {
        // Set before the first co_await, so an open() that arrives while choose() is suspended
        // waits instead of choosing a second time.
        m_opened.emplace();
        try {
            co_await choose();
        } catch (...) {
            m_status = Status::unavailable;
            secureStoreLog.e(QStringLiteral("the secure store could not be opened"), std::current_exception());
        }
        // Reached after success and failure alike, so waiting callers are released either way and
        // then go by m_status.
        m_opened->resolve();
        co_return;
    }
    auto opened = m_opened->wait();
    co_await opened;
}

QCoro::Task<void> SecureStore::choose() {
    auto self = shared_from_this();
    const std::optional<SecretBackendKind> recorded =
        secretBackendKindFromWire(m_preferences->getString(backendPrefsKey).value_or(QString()));

    // An explicit file setting skips the probe and wins over a recorded keyring; once the file
    // loads, useFile() records it as the new choice.
    if (m_options.backend == SecretBackendKind::file) {
        if (recorded == SecretBackendKind::keyring)
            secureStoreLog.w(QStringLiteral("the secure store is set to the file store; the keyring recorded earlier is not used"));
        useFile();
        co_return;
    }

    const bool keyringAnswers =
        co_await KeyringSecretBackend::probe(m_options.keyringService, *m_scheduler, m_options.probeTimeout);
    if (keyringAnswers) {
        co_await useKeyring();
        co_return;
    }
    // Falling back to the file here would split the secrets over two stores. A keyring that was
    // recorded or asked for is therefore reported missing, with m_backend left null and the
    // preference unchanged.
    if (recorded == SecretBackendKind::keyring || m_options.backend == SecretBackendKind::keyring) {
        m_kind = SecretBackendKind::keyring;
        m_status = Status::keyringMissing;
        secureStoreLog.e(QStringLiteral("the keyring holding this app's secrets does not answer; sign-in data cannot be read "
                              "or stored until it is available again"));
        co_return;
    }
    secureStoreLog.w(QStringLiteral("no keyring answered; secrets are kept in an owner-only file: ") + m_options.filePath);
    useFile();
}

QCoro::Task<void> SecureStore::useKeyring() {
    auto self = shared_from_this();
    auto keyring = std::make_unique<KeyringSecretBackend>(m_options.keyringService);
    FileSecretBackend file(m_options.filePath);
    if (file.exists()) {
        try {
            const QStringList keys = file.keys();
            for (const QString& key : keys) {
                const std::optional<QString> value = co_await file.read(key);
                if (value) co_await keyring->write(key, *value);
            }
            // The file goes only after the whole loop has succeeded. If the third of five writes
            // fails, the file still holds all five secrets and the catch block carries on with it;
            // the two already copied stay in the keyring too.
            file.erase();
            secureStoreLog.w(QStringLiteral("moved %1 secrets from the file store into the keyring").arg(keys.size()));
        } catch (...) {
            secureStoreLog.e(QStringLiteral("could not move the file store into the keyring; staying with the file store"),
                   std::current_exception());
            useFile();
            co_return;
        }
    }
    m_backend = std::move(keyring);
    m_kind = SecretBackendKind::keyring;
    m_status = Status::ready;
    record(SecretBackendKind::keyring);
}

void SecureStore::useFile() {
    auto file = std::make_unique<FileSecretBackend>(m_options.filePath);
    m_kind = SecretBackendKind::file;
    try {
        // Forces the file's lazy load now, so an unreadable file makes the store unavailable at
        // opening rather than failing at the first read.
        file->keys();
    } catch (...) {
        m_status = Status::unavailable;
        secureStoreLog.e(QStringLiteral("the secret file cannot be used"), std::current_exception());
        return;
    }
    m_backend = std::move(file);
    m_status = Status::ready;
    record(SecretBackendKind::file);
}

void SecureStore::record(SecretBackendKind kind) {
    // An absent preference compares unequal to the text, so a first choice is recorded, while
    // repeating the same choice writes nothing.
    if (m_preferences->getString(backendPrefsKey) != toWire(kind)) m_preferences->setString(backendPrefsKey, toWire(kind));
}

// The reference stays valid across a caller's co_await because m_backend is assigned only while
// opening.
SecretBackend& SecureStore::usableBackend() const {
    if (m_status != Status::ready || !m_backend) {
        throw SecureStoreException(m_status == Status::keyringMissing
                                       ? QStringLiteral("the keyring holding this app's secrets does not answer")
                                       : QStringLiteral("the secure store is not available"));
    }
    return *m_backend;
}

std::optional<QString> SecureStore::cached(const QString& key) const {
    const auto it = m_cache.constFind(key);
    // A key known to have no value also gives nullopt, so this result alone does not tell "no
    // value" from "not read yet".
    return it == m_cache.cend() ? std::nullopt : it->value;
}

QCoro::Task<void> SecureStore::preload(QStringList keys) {
    auto self = shared_from_this();
    co_await open();
    for (const QString& key : keys) {
        try {
            co_await read(key);
        } catch (...) {
            secureStoreLog.w(QStringLiteral("could not read the secret ") + key, std::current_exception());
        }
    }
}

QCoro::Task<std::optional<QString>> SecureStore::read(QString key) {
    auto self = shared_from_this();
    co_await open();
    // An entry without a value is a hit too, so a known absence is not looked up again.
    if (const auto it = m_cache.constFind(key); it != m_cache.cend()) co_return it->value;
    if (m_status != Status::ready) co_return std::nullopt;
    const std::optional<QString> value = co_await m_backend->read(key);
    // A write or removal that happened meanwhile is newer than what was read.
    if (!m_cache.contains(key)) m_cache.insert(key, Entry{value, 0});
    // Taken from the cache rather than from `value`, so a change made during the wait is what the
    // caller gets.
    co_return m_cache.value(key).value;
}

QCoro::Task<void> SecureStore::write(QString key, QString value) { return change(std::move(key), std::move(value)); }

// A missing value is what marks a removal in change().
QCoro::Task<void> SecureStore::remove(QString key) { return change(std::move(key), std::nullopt); }

QCoro::Task<void> SecureStore::change(QString key, std::optional<QString> value) {
    auto self = shared_from_this();
    co_await open();
    // Checked before the cache is touched, so a store that is not ready throws with nothing to
    // undo.
    SecretBackend& backend = usableBackend();
    std::optional<Entry> previous;
    if (const auto it = m_cache.constFind(key); it != m_cache.cend()) previous = *it;
    const quint64 version = m_nextVersion++;
    // A removal is stored as an entry without a value instead of being erased; that way a read
    // already under way finds the key present and does not put the old value back.
    m_cache.insert(key, Entry{value, version});
    try {
        if (value) co_await backend.write(key, *value);
        else co_await backend.remove(key);
    } catch (...) {
        // Looked up afresh, because the hash may have changed during the wait and an older
        // iterator could be invalid.
        const auto it = m_cache.find(key);
        // If this change took version 5 and another took 6 during the wait, the entry now says 6
        // and stays. Entries filled by reads carry 0, while changes count from 1.
        if (it != m_cache.end() && it->version == version) {
            if (previous) *it = *previous;
            else m_cache.erase(it);
        }
        throw;
    }
}

}  // namespace ostrel
