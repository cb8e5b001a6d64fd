#pragma once

// One Double Ratchet session per peer device: started with X3DH on first contact in either
// direction, advanced by every message, stored in the per-user database. Each encrypt and decrypt
// is one job on the database worker: the device keys it may need are read from the key store
// before the transaction opens, and a one-time prekey it used is removed from the key store only
// after the transaction committed, so a failed decryption changes nothing anywhere.

#include "app/core/crypto/ciphertext_fragment.h"
#include "app/core/crypto/identity_key.h"
#include "app/core/crypto/one_time_prekey.h"
#include "app/core/crypto/prekey_bundle.h"
#include "app/core/crypto/session_store.h"
#include "app/core/crypto/signed_prekey.h"

#include <QByteArray>
#include <QString>
#include <memory>
#include <qcoro/qcorotask.h>

namespace ostrel {

class AppDatabase;
class Clock;
class E2EESecureStorage;

class SessionManager {
public:
    /// Messages of a session started here that still carry the X3DH block, so the peer can set
    /// the session up from whichever of them arrives first.
    static constexpr qint64 prekeyMessages = 5;

    SessionManager(std::shared_ptr<AppDatabase> database, std::shared_ptr<E2EESecureStorage> storage,
                   std::shared_ptr<const Clock> clock);

    /// Encrypts `plaintext` for one peer device, starting a session from `bundle` when there is
    /// none. Throws BundleRefused when a session must be started from keys that are not vouched
    /// for: the caller reports the device as undelivered, it never sends in plaintext instead.
    QCoro::Task<CiphertextFragment> encryptFor(QString peerUserId, QString peerDeviceId, PrekeyBundle bundle,
                                               QByteArray plaintext);
    /// The plaintext of a fragment sent by a peer device. Throws DecryptFailed, AeadTagMismatch,
    /// RatchetMessageRefused, RatchetStateInvalid or a database error; on any failure the stored
    /// session, the skipped keys and the one-time prekeys are exactly as they were.
    QCoro::Task<QByteArray> decryptFromFragment(CiphertextFragment fragment, QString peerDeviceId, QString peerUserId);

    const std::shared_ptr<AppDatabase>& database() const { return m_parts.database; }
    const SessionStore& store() const { return m_parts.store; }

    /// Which side of two sessions started at the same time survives: the one started by the
    /// device whose X25519 identity key sorts first. Both sides reach the same answer.
    static bool ownSetupWins(QByteArrayView ourIdentityKey, QByteArrayView peerIdentityKey);

private:
    struct Parts {
        std::shared_ptr<AppDatabase> database;
        SessionStore store;
        IdentityKey identityKey;
        SignedPrekey signedPrekey;
        OneTimePrekey onetimePrekeys;
    };
    static QCoro::Task<CiphertextFragment> encryptWith(Parts parts, SessionId id, PrekeyBundle bundle,
                                                       QByteArray plaintext);
    static QCoro::Task<QByteArray> decryptWith(Parts parts, SessionId id, CiphertextFragment fragment);

    Parts m_parts;
};

}  // namespace ostrel
