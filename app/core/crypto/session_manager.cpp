#include "app/core/crypto/session_manager.h"

#include "app/core/crypto/double_ratchet.h"
#include "app/core/crypto/session_record.h"
#include "app/core/crypto/x3dh.h"
#include "app/core/db/app_database.h"
#include "app/core/db/sql_conn.h"
#include "app/framework/logging/logger.h"

#include <cstring>

namespace ostrel {

namespace {

const Logger sessionLog(QStringLiteral("crypto.session"));

struct ResponderStart {
    RatchetState state;
    std::optional<qint64> usedOpkId;
    /// The initiator's Ed25519 key when its proof holds for this agreement; empty otherwise. It
    /// is the peer's once the message decrypts, which proves the agreement.
    QByteArray provenSigningKey;
};

ResponderStart startSessionResponder(const SessionManager::DecryptKeys& keys, const X3DHBootstrap& block) {
    if (!keys.signedPrekey) throw DecryptFailed(QStringLiteral("local SPK missing — Beta toggle off?"));
    std::optional<QByteArrayView> opkPrivate;
    if (block.usedOpkId) {
        if (!keys.onetimePrekey) throw DecryptFailed(QStringLiteral("referenced OPK missing locally"));
        opkPrivate = QByteArrayView(keys.onetimePrekey->privateKey);
    }
    const auto agreed = X3DHResponder::respond(keys.identity.privateKey, keys.identity.publicKey, opkPrivate,
                                               block.senderEphemeralKey, block.senderIdentityKey,
                                               keys.signedPrekey->privateKey);
    const X25519KeyPair spk{keys.signedPrekey->privateKey, keys.signedPrekey->publicKey};
    QByteArray provenSigningKey;
    if (!block.senderSigningKey.isEmpty()) {
        if (x3dhSigningKeyProofHolds(agreed.sharedSecret, agreed.associatedData, block.senderSigningKey,
                                     block.senderSigningProof))
            provenSigningKey = block.senderSigningKey;
        else
            sessionLog.w(QStringLiteral("a session-opening message carries a signing key whose proof does not hold; "
                                        "it is not pinned"));
    }
    return {RatchetState::forResponder(agreed.sharedSecret, agreed.associatedData, spk, block.senderEphemeralKey),
            block.usedOpkId, std::move(provenSigningKey)};
}

/// What one decryption did: the plaintext, and the device's record after it (nothing when a
/// stored key read the message and the record stays as it was).
struct RecordStep {
    SessionManager::Decrypted decrypted;
    std::optional<SessionRecord> record;
    /// The message keys the message skipped over, still to be stored.
    QList<SkippedKeyEntry> skipped;
};

RecordStep advanced(RatchetDecryptResult result, SessionRecord record, std::optional<qint64> usedOpkId) {
    return {{std::move(result.plaintext), usedOpkId}, std::move(record), std::move(result.skipped)};
}

QString skippedKeyName(QByteArrayView dh, qint64 n) { return toBase64(dh) + QLatin1Char(':') + QString::number(n); }

/// The message's key was stored when a later message of its chain arrived first. The chain may
/// belong to the current state or to an archived one, so each state's associated data is tried;
/// the key stays stored when none fits.
std::optional<QByteArray> readWithSkippedKey(Tx& tx, const SessionStore& store, const SessionId& id,
                                             const CiphertextFragment& fragment, const SessionRecord& record) {
    return tx.transaction([&](Tx& inner) -> std::optional<QByteArray> {
        const auto key = store.popSkippedKey(inner, toBase64(fragment.ratchet.dh), fragment.ratchet.n, id);
        if (!key) return std::nullopt;
        std::exception_ptr failure;
        for (qsizetype i = -1; i < record.archived.size(); ++i) {
            const RatchetState& state = i < 0 ? record.current : record.archived.at(i);
            try {
                return RatchetDecryptor::decryptUsingSkippedKey(fragment.ciphertext, fragment.ratchet, *key, state).plaintext;
            } catch (const AeadTagMismatch&) {
                if (!failure) failure = std::current_exception();
            }
        }
        std::rethrow_exception(failure);
    });
}

/// A session this device opened that the peer had not answered yet. When the peer's first answer
/// arrives on it after the peer's own session had taken its place, both devices opened sessions at
/// the same time; the one opened by the device whose key sorts first is kept.
bool outranksPeerSession(const RatchetState& state, QByteArrayView ourIdentityKey, QByteArrayView peerIdentityKey) {
    return state.cachedX3dh.has_value() && state.receivingChain.isEmpty() &&
           SessionManager::ownSetupWins(ourIdentityKey, peerIdentityKey);
}

/// Decrypts with the device's record as it stands (`stored`); the caller keeps the record and stores
/// the skipped keys it returns. Touches the database only to take a stored key, and only when
/// `mayHoldKey` says one may be stored for the message.
RecordStep decryptRecord(Tx& tx, const SessionStore& store, const SessionId& id,
                         const std::optional<SessionRecord>& stored, const CiphertextFragment& fragment,
                         const SessionManager::DecryptKeys& keys, bool mayHoldKey) {
    const bool opensSession = fragment.type == CiphertextFragment::typePrekey && fragment.x3dh.has_value();
    if (!stored) {
        if (!opensSession) throw DecryptFailed(QStringLiteral("msg-type fragment with no local session"));
        ResponderStart responder = startSessionResponder(keys, *fragment.x3dh);
        RatchetDecryptResult result = RatchetDecryptor::decrypt(fragment.ciphertext, fragment.ratchet, responder.state);
        SessionRecord record;
        record.current = std::move(result.state);
        // The X25519 key is proven by the agreement; the signing key only by its proof.
        record.peerIdentity = PeerIdentity{fragment.x3dh->senderIdentityKey, responder.provenSigningKey};
        return advanced(std::move(result), std::move(record), responder.usedOpkId);
    }

    SessionRecord record = *stored;
    const QByteArray peerIdentityKey = record.peerIdentityKey(keys.identity.publicKey);
    if (opensSession && !peerIdentityKey.isEmpty() &&
        !constantTimeEquals(peerIdentityKey, fragment.x3dh->senderIdentityKey)) {
        sessionLog.w(QStringLiteral("identity change refused: a session-opening message from device %1 carries "
                                    "identity keys other than those first seen for it")
                         .arg(id.toString()));
        throw DecryptFailed(QStringLiteral("identity keys of this device changed"));
    }
    if (!record.peerIdentity && !peerIdentityKey.isEmpty()) record.peerIdentity = PeerIdentity{peerIdentityKey, {}};

    std::exception_ptr failure;
    try {
        if (mayHoldKey) {
            if (auto plaintext = readWithSkippedKey(tx, store, id, fragment, record))
                return {{std::move(*plaintext), std::nullopt}, std::nullopt, {}};
        }
    } catch (const AeadTagMismatch&) {
        if (!opensSession) throw;
        failure = std::current_exception();
    }

    if (!failure) {
        for (qsizetype i = -1; i < record.archived.size(); ++i) {
            const RatchetState& state = i < 0 ? record.current : record.archived.at(i);
            if (constantTimeEquals(fragment.ratchet.dh, state.peerDh) && fragment.ratchet.n < state.receivingN)
                throw DecryptFailed(QStringLiteral("skipped-key cache miss"));
            RatchetDecryptResult result;
            try {
                result = RatchetDecryptor::decrypt(fragment.ciphertext, fragment.ratchet, state);
            } catch (const AeadTagMismatch&) {
                if (!failure) failure = std::current_exception();
                continue;
            } catch (const RatchetMessageRefused&) {
                if (!failure) failure = std::current_exception();
                continue;
            }
            if (i < 0) {
                record.current = std::move(result.state);
            } else {
                const bool promote = outranksPeerSession(state, keys.identity.publicKey, peerIdentityKey);
                record.archived[i] = std::move(result.state);
                if (promote) record.promote(i);
            }
            return advanced(std::move(result), std::move(record), std::nullopt);
        }
    }
    if (!opensSession) std::rethrow_exception(failure);

    // No state reads it: the peer opened a new session (it lost its own, or opened one while ours
    // was on its way). Ours is archived, and we answer on the peer's.
    const X3DHBootstrap& block = *fragment.x3dh;
    if (record.current.wasSetUpFrom(block.senderEphemeralKey))
        throw DecryptFailed(QStringLiteral("prekey fragment replays an earlier session setup"));
    ResponderStart responder = startSessionResponder(keys, block);
    RatchetDecryptResult result = RatchetDecryptor::decrypt(fragment.ciphertext, fragment.ratchet, responder.state);
    if (!responder.provenSigningKey.isEmpty()) {
        PeerIdentity pinned = record.peerIdentity.value_or(PeerIdentity{peerIdentityKey, {}});
        if (!pinned.ed25519.isEmpty() && !constantTimeEquals(pinned.ed25519, responder.provenSigningKey)) {
            sessionLog.w(QStringLiteral("identity change refused: a session-opening message from device %1 proves a "
                                        "signing key other than the one pinned for it")
                             .arg(id.toString()));
            throw DecryptFailed(QStringLiteral("identity keys of this device changed"));
        }
        pinned.ed25519 = responder.provenSigningKey;
        record.peerIdentity = std::move(pinned);
    }
    record.replaceCurrent(std::move(result.state));
    return {{std::move(result.plaintext), responder.usedOpkId}, std::move(record), std::move(result.skipped)};
}

/// Checks a bundle against the identity pinned for its device. A bundle is the service's word,
/// not the device's: it never adds to what is pinned, so a bundle that agrees on the X25519 key
/// and shows another signing key cannot take the place of the device's own. The signing key is
/// pinned from the bundle a session was started with, or from the proof in the device's
/// session-opening message.
void checkBundleIdentity(SessionRecord& record, const SessionId& id, const PrekeyBundle& bundle,
                         QByteArrayView ourIdentityKey) {
    const QByteArray pinnedKey = record.peerIdentityKey(ourIdentityKey);
    PeerIdentity pinned = record.peerIdentity.value_or(PeerIdentity{pinnedKey, {}});
    const bool x25519Changed = !pinned.x25519.isEmpty() && !constantTimeEquals(pinned.x25519, bundle.identityKey);
    const bool signingKeyChanged = !pinned.ed25519.isEmpty() && !constantTimeEquals(pinned.ed25519, bundle.signingKey);
    if (x25519Changed || signingKeyChanged) {
        sessionLog.w(QStringLiteral("identity change refused: the bundle of device %1 carries identity keys other "
                                    "than those pinned for it")
                         .arg(id.toString()));
        throw IdentityChanged(QStringLiteral("identity keys of device %1 changed").arg(id.peerDeviceId));
    }
    if (!pinned.x25519.isEmpty()) record.peerIdentity = std::move(pinned);
}

}  // namespace

SessionManager::SessionManager(std::shared_ptr<AppDatabase> database, std::shared_ptr<E2EESecureStorage> storage,
                               std::shared_ptr<const Clock> clock)
    : m_parts{std::move(database),
              SessionStore(clock),
              IdentityKey(storage),
              SignedPrekey(storage, IdentityKey(storage), clock),
              OneTimePrekey(storage),
              std::make_shared<PendingRemovals>(),
              std::make_shared<KnownIdentity>()} {}

bool SessionManager::ownSetupWins(QByteArrayView ourIdentityKey, QByteArrayView peerIdentityKey) {
    const auto common = std::min(ourIdentityKey.size(), peerIdentityKey.size());
    const int order = std::memcmp(ourIdentityKey.data(), peerIdentityKey.data(), size_t(common));
    return order < 0 || (order == 0 && ourIdentityKey.size() < peerIdentityKey.size());
}

QCoro::Task<CiphertextFragment> SessionManager::encryptFor(QString peerUserId, QString peerDeviceId, PrekeyBundle bundle,
                                                           QByteArray plaintext) {
    return encryptWith(m_parts, SessionId{std::move(peerUserId), std::move(peerDeviceId)}, std::move(bundle),
                       std::move(plaintext));
}

QCoro::Task<QByteArray> SessionManager::decryptFromFragment(CiphertextFragment fragment, QString peerDeviceId,
                                                            QString peerUserId) {
    return decryptWith(m_parts, SessionId{std::move(peerUserId), std::move(peerDeviceId)}, std::move(fragment));
}

QCoro::Task<SessionManager::DecryptKeys> SessionManager::keysFor(CiphertextFragment fragment) const {
    return readKeys(m_parts, std::move(fragment));
}

SessionManager::Decrypted SessionManager::decryptInTransaction(Tx& tx, const SessionId& id,
                                                               const CiphertextFragment& fragment,
                                                               const DecryptKeys& keys) const {
    return tx.transaction([&](Tx& inner) {
        TxSessions sessions;
        Decrypted decrypted = decryptInTransaction(inner, sessions, id, fragment, keys);
        saveSessions(inner, sessions);
        return decrypted;
    });
}

SessionManager::Decrypted SessionManager::decryptInTransaction(Tx& tx, TxSessions& sessions, const SessionId& id,
                                                               const CiphertextFragment& fragment,
                                                               const DecryptKeys& keys) const {
    return decryptWithSessions(m_parts.store, tx, sessions, id, fragment, keys);
}

void SessionManager::saveSessions(Tx& tx, TxSessions& sessions) const { saveAll(m_parts.store, tx, sessions); }

SessionManager::Decrypted SessionManager::decryptWithSessions(const SessionStore& store, Tx& tx, TxSessions& sessions,
                                                              const SessionId& id, const CiphertextFragment& fragment,
                                                              const DecryptKeys& keys) {
    const QString key = id.toString();
    auto entry = sessions.m_entries.find(key);
    if (entry == sessions.m_entries.end()) {
        TxSessions::Entry loaded{id, std::nullopt, false, {}};
        if (const auto stored = store.loadSessionState(tx, id)) loaded.record = SessionRecord::deserialize(*stored);
        for (const auto& [dh, n] : store.skippedKeyIndex(tx, id)) loaded.storedKeys.insert(dh + QLatin1Char(':') + QString::number(n));
        entry = sessions.m_entries.insert(key, std::move(loaded));
    }
    const std::optional<SessionRecord>& current = entry->record;
    const QString messageKeyName = skippedKeyName(fragment.ratchet.dh, fragment.ratchet.n);
    const bool mayHoldKey = entry->storedKeys.contains(messageKeyName);
    const auto storeSkipped = [&](Tx& inner, const QList<SkippedKeyEntry>& skipped) {
        for (const auto& k : skipped) store.saveSkippedKey(inner, toBase64(k.dh), id, k.n, k.messageKey);
    };
    // Most messages of a catch-up come in order: they are read in memory, and only the skipped
    // keys a message reveals (or the stored key it takes) are written, in a savepoint, so a
    // failure leaves the table as it was.
    RecordStep step;
    if (mayHoldKey) {
        step = tx.transaction([&](Tx& inner) {
            RecordStep read = decryptRecord(inner, store, id, current, fragment, keys, true);
            storeSkipped(inner, read.skipped);
            return read;
        });
    } else {
        step = decryptRecord(tx, store, id, current, fragment, keys, false);
        if (!step.skipped.isEmpty()) tx.transaction([&](Tx& inner) { storeSkipped(inner, step.skipped); });
    }
    // Keys named here may have been evicted meanwhile: the set only says where none is stored.
    for (const auto& k : step.skipped) entry->storedKeys.insert(skippedKeyName(k.dh, k.n));
    if (step.record) {
        entry->record = std::move(step.record);
        entry->changed = true;
    } else {
        entry->storedKeys.remove(messageKeyName);
    }
    return std::move(step.decrypted);
}

void SessionManager::saveAll(const SessionStore& store, Tx& tx, TxSessions& sessions) {
    for (TxSessions::Entry& entry : sessions.m_entries) {
        if (!entry.changed || !entry.record) continue;
        store.saveSessionState(tx, entry.id, entry.record->serialize(), RatchetState::stateVersion);
        store.touch(tx, entry.id);
        entry.changed = false;
    }
}

QCoro::Task<void> SessionManager::finishDecrypt(Decrypted decrypted) const {
    return removeUsedPrekey(m_parts, decrypted.usedOpkId);
}

QCoro::Task<CiphertextFragment> SessionManager::encryptWith(Parts parts, SessionId id, PrekeyBundle bundle,
                                                            QByteArray plaintext) {
    auto readingIdentity = identityOf(parts);
    const X25519KeyPair identity = co_await std::move(readingIdentity);
    auto readingSigner = signingKeyOf(parts);
    const QByteArray signingKey = co_await std::move(readingSigner);
    SessionStore store = parts.store;
    auto job = [store, id, bundle = std::move(bundle), plaintext = std::move(plaintext), identity, signingKey](Tx& tx) {
        SessionRecord record;
        std::optional<X3DHBootstrap> block;
        if (const auto stored = store.loadSessionState(tx, id)) {
            record = SessionRecord::deserialize(*stored);
            checkBundleIdentity(record, id, bundle, identity.publicKey);
            const RatchetState& state = record.current;
            if (state.cachedX3dh && state.numSentSincePrekey < prekeyMessages)
                block = X3DHBootstrap::fromJsonText(*state.cachedX3dh);
        } else {
            const auto agreed = X3DHInitiator::initiate(identity, bundle);
            block = X3DHBootstrap{identity.publicKey, agreed.ephemeralPublicKey, bundle.signedPrekeyId,
                                  bundle.onetimePrekey ? std::optional<qint64>(bundle.onetimePrekey->id) : std::nullopt,
                                  signingKey,
                                  x3dhSigningKeyProof(agreed.sharedSecret, agreed.associatedData, signingKey)};
            record.current = RatchetState::forInitiator(agreed.sharedSecret, agreed.associatedData, bundle.signedPrekey,
                                                        block->toJsonText());
            record.peerIdentity = PeerIdentity{bundle.identityKey, bundle.signingKey};
        }
        auto result = RatchetEncryptor::encrypt(plaintext, record.current);
        result.state.numSentSincePrekey = record.current.numSentSincePrekey + 1;
        record.current = std::move(result.state);
        store.saveSessionState(tx, id, record.serialize(), RatchetState::stateVersion);
        CiphertextFragment fragment;
        fragment.deviceId = id.peerDeviceId;
        fragment.type = block ? CiphertextFragment::typePrekey : CiphertextFragment::typeMsg;
        fragment.x3dh = block;
        fragment.ratchet = result.header;
        fragment.ciphertext = result.ciphertext;
        return fragment;
    };
    auto task = parts.database->transaction(std::move(job));
    co_return co_await std::move(task);
}

QCoro::Task<SessionManager::DecryptKeys> SessionManager::readKeys(Parts parts, CiphertextFragment fragment) {
    // Removals that failed before are tried first, so the key store catches up as soon as it can:
    // those of this run, and once per manager those noted in the key store by an earlier run.
    auto retryStored = retireStoredRemovals(parts);
    co_await std::move(retryStored);
    for (const qint64 pending : QSet<qint64>(parts.pendingRemovals->ids)) {
        auto retry = removeUsedPrekey(parts, pending);
        co_await std::move(retry);
    }
    DecryptKeys keys;
    auto readingIdentity = identityOf(parts);
    keys.identity = co_await std::move(readingIdentity);
    if (fragment.x3dh) {
        keys.signedPrekey = co_await parts.signedPrekey.load();
        const std::optional<qint64> opkId = fragment.x3dh->usedOpkId;
        // A prekey whose removal is pending was used by a committed session already.
        if (opkId && !parts.pendingRemovals->ids.contains(*opkId)) {
            auto find = parts.onetimePrekeys.find(*opkId);
            keys.onetimePrekey = co_await std::move(find);
        }
    }
    co_return keys;
}

QCoro::Task<X25519KeyPair> SessionManager::identityOf(Parts parts) {
    if (parts.identity->pair) {
        // A copy: QCoro 0.8's co_return moves from a non-const lvalue it is handed.
        X25519KeyPair known = *parts.identity->pair;
        co_return known;
    }
    auto reading = parts.identityKey.getOrGenerate();
    X25519KeyPair pair = co_await std::move(reading);
    parts.identity->pair = pair;
    co_return pair;
}

QCoro::Task<void> SessionManager::retireStoredRemovals(Parts parts) {
    // One pass per manager; whoever comes while it runs waits for it, so no two passes rewrite
    // the key store's prekey lists side by side.
    if (parts.pendingRemovals->storedPass) {
        auto waiting = parts.pendingRemovals->storedPass->wait();
        co_await waiting;
        co_return;
    }
    SharedCompletion<void> pass;
    parts.pendingRemovals->storedPass = pass;
    try {
        auto retire = parts.onetimePrekeys.retirePending();
        co_await std::move(retire);
    } catch (...) {
        sessionLog.w(QStringLiteral("one-time prekeys used before the last restart could not be removed from the key "
                                    "store yet; they are not used again and their removal is retried"),
                     std::current_exception());
    }
    pass.resolve();
}

QCoro::Task<void> SessionManager::retryPendingRemovals() const { return retireStoredRemovals(m_parts); }

QCoro::Task<QByteArray> SessionManager::signingKeyOf(Parts parts) {
    if (parts.identity->signingKey) {
        QByteArray known = *parts.identity->signingKey;
        co_return known;
    }
    auto reading = parts.identityKey.getOrGenerateSigner();
    const Ed25519KeyPair pair = co_await std::move(reading);
    parts.identity->signingKey = pair.publicKey;
    co_return pair.publicKey;
}

QCoro::Task<void> SessionManager::removeUsedPrekey(Parts parts, std::optional<qint64> usedOpkId) {
    if (!usedOpkId) co_return;
    const qint64 opkId = *usedOpkId;
    parts.pendingRemovals->ids.insert(opkId);
    try {
        auto retire = parts.onetimePrekeys.retire(opkId);
        co_await std::move(retire);
        parts.pendingRemovals->ids.remove(opkId);
    } catch (...) {
        sessionLog.w(QStringLiteral("one-time prekey %1 was used but could not be removed from the key store; "
                                    "it is not used again and its removal is retried")
                         .arg(opkId),
                     std::current_exception());
    }
}

QCoro::Task<QByteArray> SessionManager::decryptWith(Parts parts, SessionId id, CiphertextFragment fragment) {
    auto reading = readKeys(parts, fragment);
    DecryptKeys keys = co_await std::move(reading);
    SessionStore store = parts.store;
    auto job = [store, id, fragment = std::move(fragment), keys = std::move(keys)](Tx& tx) {
        TxSessions sessions;
        Decrypted decrypted = decryptWithSessions(store, tx, sessions, id, fragment, keys);
        saveAll(store, tx, sessions);
        return decrypted;
    };
    auto task = parts.database->transaction(std::move(job));
    Decrypted decrypted = co_await std::move(task);
    auto removal = removeUsedPrekey(parts, decrypted.usedOpkId);
    co_await std::move(removal);
    co_return decrypted.plaintext;
}

}  // namespace ostrel
