#pragma once

// The one place secrets live (session tokens, and the device keys of end-to-end encryption).
//
// The backend is chosen once per process: the Secret Service when it answers within the probe
// time, else an owner-only file. The choice is recorded in the preferences under
// "secure_store_backend" and never changes silently: a recorded keyring that no longer answers is
// reported (status keyringMissing) and nothing is written anywhere else meanwhile, while a file
// store is moved into a keyring that has appeared. Values are cached in memory with write-through,
// so request paths read tokens without waiting on D-Bus.
#include "app/core/network/secure_store/secret_backend.h"
#include "app/framework/async/shared_completion.h"

#include <QHash>
#include <QString>
#include <QStringList>
#include <chrono>
#include <memory>
#include <optional>

namespace ostrel {

class Preferences;
class Scheduler;

class SecureStore : public std::enable_shared_from_this<SecureStore> {
public:
    static inline const QString backendPrefsKey = QStringLiteral("secure_store_backend");

    enum class Status {
        /// Not opened yet.
        opening,
        ready,
        /// The recorded keyring did not answer: reads find nothing and writes fail.
        keyringMissing,
        /// The chosen backend failed to come up (an unreadable secret file): the same as missing.
        unavailable,
    };

    struct Options {
        /// The backend setting: absent probes the keyring. Tests set it; OSTREL_SECURE_STORE
        /// ("keyring" or "file") sets it for a run.
        std::optional<SecretBackendKind> backend;
        QString keyringService = QStringLiteral("ostrel");
        /// The file store; empty means "secure_store.json" in the application support folder.
        QString filePath;
        std::chrono::milliseconds probeTimeout{3000};

        /// The defaults with the backend setting of the environment.
        static Options fromEnvironment();
    };

    /// Always held by a shared_ptr (its coroutines keep it alive). Nothing happens until open().
    SecureStore(std::shared_ptr<Preferences> preferences, std::shared_ptr<Scheduler> scheduler, Options options);
    ~SecureStore();
    SecureStore(const SecureStore&) = delete;
    SecureStore& operator=(const SecureStore&) = delete;

    /// Chooses the backend (once; later calls wait for the first). Never throws: problems end in
    /// status() and a log line.
    QCoro::Task<void> open();

    Status status() const { return m_status; }
    /// The backend in use, or the recorded one that is missing; absent before open().
    std::optional<SecretBackendKind> backendKind() const { return m_kind; }

    /// The value in memory: present only once it was read, preloaded or written in this run.
    std::optional<QString> cached(const QString& key) const;

    /// Opens, then reads each key into memory; failures leave the key unknown and are logged.
    QCoro::Task<void> preload(QStringList keys);
    /// Memory first, else the backend. Absent when the key has no value or the store is missing.
    /// Throws SecureStoreException when the backend fails.
    QCoro::Task<std::optional<QString>> read(QString key);
    /// Writes through to the backend; memory holds the new value at once, and the old one again if
    /// the backend refuses it. Throws SecureStoreException on failure or when the store is missing.
    QCoro::Task<void> write(QString key, QString value);
    /// Removes the value; the same failure rules as write().
    QCoro::Task<void> remove(QString key);

private:
    struct Entry {
        std::optional<QString> value;
        /// Bumped by each write and removal, so a failed backend call only undoes its own change.
        quint64 version = 0;
    };

    QCoro::Task<void> choose();
    QCoro::Task<void> useKeyring();
    void useFile();
    void record(SecretBackendKind kind);
    SecretBackend& usableBackend() const;
    QCoro::Task<void> change(QString key, std::optional<QString> value);

    std::shared_ptr<Preferences> m_preferences;
    std::shared_ptr<Scheduler> m_scheduler;
    Options m_options;
    Status m_status = Status::opening;
    std::optional<SecretBackendKind> m_kind;
    std::unique_ptr<SecretBackend> m_backend;
    std::optional<SharedCompletion<void>> m_opened;
    QHash<QString, Entry> m_cache;
    quint64 m_nextVersion = 1;
};

}  // namespace ostrel
