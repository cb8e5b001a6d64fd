/*
 * Simulates whole devices for the session tests, so that two of them can encrypt to and decrypt
 * from each other in one process. A SessionDevice keeps its keys in one store and its sessions in
 * a database in a temporary directory, which lets either be kept while the other is lost or starts
 * failing. A message goes from the sender's encryptTo(), which by default takes a new bundle from
 * the receiver, to the receiver's decryptFrom(). The row and record readers look directly at the
 * database, so a test can compare stored state around an operation. RefusingKeyStore is handed to
 * useKeyStore() to make key writes fail.
 */
#pragma once

#include "app/core/crypto/identity_key.h"
#include "app/core/crypto/one_time_prekey.h"
#include "app/core/crypto/prekey_bundle.h"
#include "app/core/crypto/session_manager.h"
#include "app/core/crypto/session_record.h"
#include "app/core/crypto/signed_prekey.h"
#include "app/core/db/sql_conn.h"
#include "app/framework/time/clock.h"
#include "tests/core/crypto/crypto_test_support.h"
#include "tests/core/db/db_test_support.h"

#include <QTemporaryDir>
#include <memory>

namespace ostrel::test {

/// The key store of a device over the same secure store, refusing every write and removal while
/// `refuse` is set, as a keyring that went away would; with `onlyNames`, only those entries (full
/// names), as a keyring that refuses an entry grown too large would.
class RefusingKeyStore final : public E2EESecureStorage {
public:
    // The store is held by reference, so it must outlive this object.
    explicit RefusingKeyStore(SecureStore& store) : m_store(store) {}
    bool refuse = false;
    // An empty list means every name is refused while `refuse` is set. With the list holding only
    // "a", a write of "b" still goes through.
    QStringList onlyNames;

protected:
    // Reads are passed on even while `refuse` is set, so entries stored earlier stay readable.
    QCoro::Task<std::optional<QString>> readEntry(QString fullName) override { co_return co_await m_store.read(fullName); }
    QCoro::Task<void> writeEntry(QString fullName, QString text) override {
        // The check comes before the underlying store is touched, so a refused write leaves the
        // old entry as it was.
        if (refuses(fullName)) throw CryptoException(QStringLiteral("key store refused the write"));
        co_await m_store.write(fullName, text);
    }
    QCoro::Task<void> removeEntry(QString fullName) override {
        if (refuses(fullName)) throw CryptoException(QStringLiteral("key store refused the removal"));
        co_await m_store.remove(fullName);
    }

private:
    bool refuses(const QString& fullName) const { return refuse && (onlyNames.isEmpty() || onlyNames.contains(fullName)); }

    SecureStore& m_store;
};

/// One device of a user: its key store, its per-user database and the session manager over them.
/// bundle() publishes (locally) what the service would hand out for this device.
class SessionDevice {
public:
    // The database is opened in the body because openDatabase() needs m_dbDir, the last member to
    // be initialised.
    explicit SessionDevice(QString userId, QString deviceId)
        : userId(std::move(userId)), deviceId(std::move(deviceId)), clock(std::make_shared<FakeClock>()) {
        openDatabase();
    }
    // The database has to be closed here: m_dbDir is declared last and so destroyed first, which
    // removes the directory before the `database` pointer is released.
    ~SessionDevice() {
        if (database) closeNow(*database);
    }

    /// A fresh, empty database, as after the user's database was lost.
    void loseSessions() {
        // Closing comes first because assigning the new directory destroys the old one together
        // with its files. The keys stay, so the device keeps its identity but has no sessions. The
        // session manager is rebuilt over keys.storage(), which drops a store set earlier with
        // useKeyStore().
        closeNow(*database);
        m_dbDir = std::make_unique<QTemporaryDir>();
        openDatabase();
    }

    // Works on keys.storage() directly, so a store set with useKeyStore() has no effect here. Each
    // call with `withOnetime` adds one more one-time prekey to this device's store.
    PrekeyBundle bundle(bool withOnetime = true) {
        const IdentityKey identity(keys.storage());
        const X25519KeyPair ik = runTask(identity.getOrGenerate());
        const Ed25519KeyPair signer = runTask(identity.getOrGenerateSigner());
        const SignedPrekey spkStore(keys.storage(), identity, clock);
        auto spk = runTask(spkStore.load());
        // Generates only when none is stored, so repeated bundles can carry the same signed
        // prekey.
        if (!spk) spk = runTask(spkStore.generate());
        PrekeyBundle bundle;
        bundle.deviceId = deviceId;
        bundle.identityKey = ik.publicKey;
        bundle.signingKey = signer.publicKey;
        bundle.signedPrekeyId = spk->id;
        bundle.signedPrekey = spk->publicKey;
        bundle.signedPrekeySignature = spk->signature;
        if (withOnetime) {
            const auto batch = runTask(OneTimePrekey(keys.storage()).generateBatch(1));
            bundle.onetimePrekey = OneTimePrekeyView{batch.first().id, batch.first().publicKey};
        }
        return bundle;
    }

    QList<qint64> liveOpkIds() const { return runTask(OneTimePrekey(keys.storage()).liveIds()); }
    X25519KeyPair identity() const { return runTask(IdentityKey(keys.storage()).getOrGenerate()); }

    /// The session manager from now on reads and writes its keys through `storage`.
    void useKeyStore(std::shared_ptr<E2EESecureStorage> storage) {
        sessions = std::make_unique<SessionManager>(database, std::move(storage), clock);
    }

    // Without `b`, the peer makes a new bundle on every call, and with it a new one-time prekey,
    // even if a session already exists. Pass `b` to send against a fixed bundle or one without a
    // one-time prekey.
    CiphertextFragment encryptTo(SessionDevice& peer, const QByteArray& plaintext, std::optional<PrekeyBundle> b = {}) {
        auto task = sessions->encryptFor(peer.userId, peer.deviceId, b ? *b : peer.bundle(), plaintext);
        return runTask(std::move(task));
    }
    QByteArray decryptFrom(const SessionDevice& peer, const CiphertextFragment& fragment) {
        auto task = sessions->decryptFromFragment(fragment, peer.deviceId, peer.userId);
        return runTask(std::move(task));
    }

    /// The sessions row and the skipped keys for `peer`, as text, to compare before and after.
    QString rowsFor(const SessionDevice& peer) {
        const QString user = peer.userId;
        const QString device = peer.deviceId;
        return runJob(*database, [user, device](Conn& c) {
            QString out;
            c.forEach(QStringLiteral("SELECT state, state_version, created_at, last_used_at FROM sessions WHERE "
                                     "peer_user_id = ? AND peer_device_id = ?"),
                      {user, device}, [&](const SqlRow& r) {
                          out += QString::fromUtf8(r.blob(0)) + QLatin1Char('|') + r.text(1) + QLatin1Char('|') +
                                 r.text(2) + QLatin1Char('|') + r.text(3) + QLatin1Char('\n');
                      });
            // hex() turns the binary message key into text, and ordering by id keeps the result
            // stable, so two snapshots differ only if the rows do.
            c.forEach(QStringLiteral("SELECT chain_dh, message_index, hex(message_key) FROM skipped_keys WHERE "
                                     "peer_user_id = ? AND peer_device_id = ? ORDER BY id"),
                      {user, device}, [&](const SqlRow& r) {
                          out += r.text(0) + QLatin1Char('#') + r.text(1) + QLatin1Char('#') + r.text(2) + QLatin1Char('\n');
                      });
            return out;
        });
    }
    SessionRecord recordFor(const SessionDevice& peer) {
        const SessionId id{peer.userId, peer.deviceId};
        const SessionStore store(clock);
        const auto stored = runJob(*database, [store, id](Conn& c) { return store.loadSessionState(c, id); });
        // A missing session gives a default record, so this result alone does not tell "no row"
        // from a stored default.
        return stored ? SessionRecord::deserialize(*stored) : SessionRecord{};
    }
    qint64 skippedFor(const SessionDevice& peer) {
        const SessionId id{peer.userId, peer.deviceId};
        SessionStore store(clock);
        return runJob(*database, [store, id](Conn& c) { return store.countSkippedFor(c, id); });
    }

    QString userId;
    QString deviceId;
    std::shared_ptr<FakeClock> clock;
    FileKeyStore keys;
    std::shared_ptr<AppDatabase> database;
    std::unique_ptr<SessionManager> sessions;

private:
    // Replaces both pointers together, so that the session manager never stays on a database that
    // was closed.
    void openDatabase() {
        database = databaseIn(m_dbDir->path());
        sessions = std::make_unique<SessionManager>(database, keys.storage(), clock);
    }
    std::unique_ptr<QTemporaryDir> m_dbDir = std::make_unique<QTemporaryDir>();
};

}  // namespace ostrel::test
