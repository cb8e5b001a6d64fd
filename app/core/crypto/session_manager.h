#pragma once

// One Double Ratchet session per peer device: started with X3DH on first contact in either
// direction, advanced by every message, stored in the per-user database. Each encrypt and decrypt
// is one job on the database worker: the device keys it may need are read from the key store
// before the transaction opens, and a one-time prekey it used is removed from the key store only
// after the transaction committed, so a failed decryption changes nothing anywhere.
//
// A peer device that opens a new session (it lost its own, or opened one while ours was on its
// way) is followed: the new session becomes the one we send on, and the previous one is archived,
// still able to read what the peer sent on it. When both devices opened a session before hearing
// from each other, both end on the one opened by the device whose identity key sorts first.
//
// The identity keys of a peer device are pinned in its session record, only from what is the
// device's own: the bundle a session was started with, or the device's session-opening message
// (its X25519 key, proven by the agreement, and its Ed25519 key when the message proves it). A
// bundle never adds to what is pinned; a bundle or a session-opening message under other identity
// keys is refused.

#include "app/core/crypto/ciphertext_fragment.h"
#include "app/core/crypto/identity_key.h"
#include "app/core/crypto/one_time_prekey.h"
#include "app/core/crypto/prekey_bundle.h"
#include "app/core/crypto/session_record.h"
#include "app/core/crypto/session_store.h"
#include "app/core/crypto/signed_prekey.h"
#include "app/framework/async/shared_completion.h"

#include <QByteArray>
#include <QHash>
#include <QSet>
#include <QString>
#include <memory>
#include <qcoro/qcorotask.h>

namespace ostrel {

class AppDatabase;
class Clock;
class E2EESecureStorage;
class Tx;

class SessionManager {
public:
    /// Messages of a session started here that still carry the X3DH block, so the peer can set
    /// the session up from whichever of them arrives first.
    static constexpr qint64 prekeyMessages = 5;

    /// The device keys a decryption may need, read from the key store before a transaction opens.
    struct DecryptKeys {
        X25519KeyPair identity;
        std::optional<SignedPrekeyRecord> signedPrekey;
        /// Absent when the fragment names none, or names one this device no longer has (or one
        /// whose removal is still pending).
        std::optional<OneTimePrekeyRecord> onetimePrekey;
    };

    /// What one decryption inside a transaction produced.
    struct Decrypted {
        QByteArray plaintext;
        /// The one-time prekey a session started by this decryption was built with; it is removed
        /// from the key store by finishDecrypt once the transaction committed.
        std::optional<qint64> usedOpkId;
    };

    SessionManager(std::shared_ptr<AppDatabase> database, std::shared_ptr<E2EESecureStorage> storage,
                   std::shared_ptr<const Clock> clock);

    /// Encrypts `plaintext` for one peer device, starting a session from `bundle` when there is
    /// none. Throws BundleRefused when a session must be started from keys that are not vouched
    /// for, and IdentityChanged when the bundle's identity keys are not those pinned for the
    /// device: the caller reports the device as undelivered, it never sends in plaintext instead.
    QCoro::Task<CiphertextFragment> encryptFor(QString peerUserId, QString peerDeviceId, PrekeyBundle bundle,
                                               QByteArray plaintext);
    /// The plaintext of a fragment sent by a peer device. Throws DecryptFailed, AeadTagMismatch,
    /// RatchetMessageRefused, RatchetStateInvalid or a database error; on any failure the stored
    /// session, the skipped keys and the one-time prekeys are exactly as they were.
    QCoro::Task<QByteArray> decryptFromFragment(CiphertextFragment fragment, QString peerDeviceId, QString peerUserId);

    /// The sessions one transaction decrypts with: each is read once, kept here as the messages
    /// advance it, and written once by saveSessions. Lives inside one job of the database worker.
    class TxSessions {
    public:
        TxSessions() = default;
        TxSessions(const TxSessions&) = delete;
        TxSessions& operator=(const TxSessions&) = delete;

    private:
        friend class SessionManager;
        struct Entry {
            SessionId id;
            /// Nothing while the device has no session yet.
            std::optional<SessionRecord> record;
            bool changed = false;
            /// "chain key:index" of every message key stored for the device (and of some that
            /// were rolled back or evicted since): a message not named here has none stored.
            QSet<QString> storedKeys;
        };
        QHash<QString, Entry> m_entries;
    };

    /// For a caller that decrypts inside a transaction of its own (several frames in one commit):
    /// the keys first, then decryptInTransaction per fragment, then finishDecrypt per result once
    /// the transaction committed. decryptFromFragment is these three steps.
    QCoro::Task<DecryptKeys> keysFor(CiphertextFragment fragment) const;
    /// Decrypts inside the caller's open transaction. A failure undoes this call's writes only (it
    /// runs in a savepoint), so the caller's transaction goes on; it throws as decryptFromFragment.
    Decrypted decryptInTransaction(Tx& tx, const SessionId& id, const CiphertextFragment& fragment,
                                   const DecryptKeys& keys) const;
    /// The same for one of many fragments of a transaction: the session advances in `sessions`, and
    /// is written by saveSessions before the caller commits. A failure leaves `sessions` and the
    /// skipped keys as they were.
    Decrypted decryptInTransaction(Tx& tx, TxSessions& sessions, const SessionId& id,
                                   const CiphertextFragment& fragment, const DecryptKeys& keys) const;
    /// Writes every session the fragments advanced, once each.
    void saveSessions(Tx& tx, TxSessions& sessions) const;
    /// Removes the one-time prekey a committed decryption used. Never throws: a removal the key
    /// store refuses is logged and tried again before the next decryption, and until it succeeds
    /// no session is started with that prekey.
    QCoro::Task<void> finishDecrypt(Decrypted decrypted) const;
    /// Finishes the removals of used one-time prekeys that an earlier run noted in the key store
    /// but could not complete; at start, and before this manager's first decryption. Never throws.
    QCoro::Task<void> retryPendingRemovals() const;

    const std::shared_ptr<AppDatabase>& database() const { return m_parts.database; }
    const SessionStore& store() const { return m_parts.store; }

    /// Which side of two sessions started at the same time survives: the one started by the
    /// device whose X25519 identity key sorts first. Both sides reach the same answer.
    static bool ownSetupWins(QByteArrayView ourIdentityKey, QByteArrayView peerIdentityKey);

private:
    /// One-time prekeys whose sessions committed but whose removal from the key store failed. The
    /// key store notes them too (OneTimePrekey::retire); this set covers a store that refused
    /// even the note.
    struct PendingRemovals {
        QSet<qint64> ids;
        /// The pass over the removals an earlier run noted in the key store, once started.
        std::optional<SharedCompletion<void>> storedPass;
    };
    /// The device's identity pair once read: every frame of a catch-up needs it, and it does not
    /// change while this manager lives.
    struct KnownIdentity {
        std::optional<X25519KeyPair> pair;
        /// The Ed25519 public key, which session-opening messages carry with its proof.
        std::optional<QByteArray> signingKey;
    };
    struct Parts {
        std::shared_ptr<AppDatabase> database;
        SessionStore store;
        IdentityKey identityKey;
        SignedPrekey signedPrekey;
        OneTimePrekey onetimePrekeys;
        std::shared_ptr<PendingRemovals> pendingRemovals;
        std::shared_ptr<KnownIdentity> identity;
    };
    static QCoro::Task<CiphertextFragment> encryptWith(Parts parts, SessionId id, PrekeyBundle bundle,
                                                       QByteArray plaintext);
    static QCoro::Task<QByteArray> decryptWith(Parts parts, SessionId id, CiphertextFragment fragment);
    static Decrypted decryptWithSessions(const SessionStore& store, Tx& tx, TxSessions& sessions, const SessionId& id,
                                         const CiphertextFragment& fragment, const DecryptKeys& keys);
    static void saveAll(const SessionStore& store, Tx& tx, TxSessions& sessions);
    static QCoro::Task<DecryptKeys> readKeys(Parts parts, CiphertextFragment fragment);
    static QCoro::Task<X25519KeyPair> identityOf(Parts parts);
    static QCoro::Task<QByteArray> signingKeyOf(Parts parts);
    static QCoro::Task<void> retireStoredRemovals(Parts parts);
    static QCoro::Task<void> removeUsedPrekey(Parts parts, std::optional<qint64> usedOpkId);

    Parts m_parts;
};

}  // namespace ostrel
