#include "app/core/crypto/session_manager.h"

#include "app/core/crypto/double_ratchet.h"
#include "app/core/crypto/x3dh.h"
#include "app/core/db/app_database.h"
#include "app/core/db/sql_conn.h"

#include <cstring>

namespace ostrel {

namespace {

/// The device keys a decryption may need, read from the key store before the transaction.
struct LocalKeys {
    X25519KeyPair identity;
    std::optional<SignedPrekeyRecord> signedPrekey;
    std::optional<OneTimePrekeyRecord> onetimePrekey;
};

struct DecryptOutcome {
    QByteArray plaintext;
    /// The one-time prekey a session started by this decryption was built with.
    std::optional<qint64> usedOpkId;
};

struct Responder {
    RatchetState state;
    std::optional<qint64> usedOpkId;
};

Responder startResponder(const LocalKeys& keys, const X3DHBootstrap& block, QList<QByteArray> earlierSetupKeys) {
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
    return {RatchetState::forResponder(agreed.sharedSecret, agreed.associatedData, spk, block.senderEphemeralKey,
                                       std::move(earlierSetupKeys)),
            block.usedOpkId};
}

QByteArray decryptLive(Tx& tx, const SessionStore& store, const SessionId& id, const CiphertextFragment& fragment,
                       const RatchetState& state) {
    auto result = RatchetDecryptor::decrypt(fragment.ciphertext, fragment.ratchet, state);
    store.saveSessionState(tx, id, result.state.serialize(), RatchetState::stateVersion);
    for (const auto& entry : result.skipped) store.saveSkippedKey(tx, toBase64(entry.dh), id, entry.n, entry.messageKey);
    store.touch(tx, id);
    return result.plaintext;
}

/// Decrypts with the stored session; its own writes are undone when it fails, so a recovery that
/// follows starts from the rows as they were.
QByteArray decryptExisting(Tx& tx, const SessionStore& store, const SessionId& id, const CiphertextFragment& fragment,
                           const RatchetState& state) {
    return tx.transaction([&](Tx& inner) -> QByteArray {
        const QString chainDh = toBase64(fragment.ratchet.dh);
        if (auto key = store.popSkippedKey(inner, chainDh, fragment.ratchet.n, id)) {
            return RatchetDecryptor::decryptUsingSkippedKey(fragment.ciphertext, fragment.ratchet, *key, state).plaintext;
        }
        if (fragment.ratchet.dh == state.peerDh && fragment.ratchet.n < state.receivingN)
            throw DecryptFailed(QStringLiteral("skipped-key cache miss"));
        return decryptLive(inner, store, id, fragment, state);
    });
}

DecryptOutcome decryptInTransaction(Tx& tx, const SessionStore& store, const SessionId& id,
                                    const CiphertextFragment& fragment, const LocalKeys& keys) {
    const bool opensSession = fragment.type == CiphertextFragment::typePrekey && fragment.x3dh.has_value();
    const auto stored = store.loadSessionState(tx, id);
    if (!stored) {
        if (!opensSession) throw DecryptFailed(QStringLiteral("msg-type fragment with no local session"));
        auto responder = startResponder(keys, *fragment.x3dh, {});
        return {decryptLive(tx, store, id, fragment, responder.state), responder.usedOpkId};
    }
    RatchetState state = RatchetState::deserialize(*stored);
    try {
        return {decryptExisting(tx, store, id, fragment, state), std::nullopt};
    } catch (const AeadTagMismatch&) {
        if (!opensSession) throw;
    }
    const X3DHBootstrap& block = *fragment.x3dh;

    // Both devices opened a session before either heard from the other. The session of the
    // device whose identity sorts first is kept on both sides: that device reads the other's
    // message with a throw-away session and goes on with its own, which the other device adopts
    // when the first of its messages arrives.
    const bool unanswered = state.cachedX3dh.has_value() && state.receivingChain.isEmpty();
    if (unanswered && SessionManager::ownSetupWins(keys.identity.publicKey, block.senderIdentityKey)) {
        auto transient = startResponder(keys, block, {});
        auto result = RatchetDecryptor::decrypt(fragment.ciphertext, fragment.ratchet, transient.state);
        // Remembering the losing session's setup keeps its later messages from replacing ours.
        if (!state.wasSetUpFrom(block.senderEphemeralKey)) {
            state.setupEphemeralKeys.append(block.senderEphemeralKey);
            store.saveSessionState(tx, id, state.serialize(), RatchetState::stateVersion);
        }
        store.touch(tx, id);
        // The one-time prekey stays: the losing session's next messages are read the same way
        // and name it again.
        return {result.plaintext, std::nullopt};
    }

    if (state.wasSetUpFrom(block.senderEphemeralKey))
        throw DecryptFailed(QStringLiteral("prekey fragment replays an earlier session setup"));
    auto responder = startResponder(keys, block, state.setupEphemeralKeys);
    return {decryptLive(tx, store, id, fragment, responder.state), responder.usedOpkId};
}

}  // namespace

SessionManager::SessionManager(std::shared_ptr<AppDatabase> database, std::shared_ptr<E2EESecureStorage> storage,
                               std::shared_ptr<const Clock> clock)
    : m_parts{std::move(database), SessionStore(clock), IdentityKey(storage), SignedPrekey(storage, IdentityKey(storage), clock),
              OneTimePrekey(storage)} {}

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

QCoro::Task<CiphertextFragment> SessionManager::encryptWith(Parts parts, SessionId id, PrekeyBundle bundle,
                                                            QByteArray plaintext) {
    const X25519KeyPair identity = co_await parts.identityKey.getOrGenerate();
    SessionStore store = parts.store;
    auto job = [store, id, bundle = std::move(bundle), plaintext = std::move(plaintext), identity](Tx& tx) {
        RatchetState state;
        std::optional<X3DHBootstrap> block;
        if (const auto stored = store.loadSessionState(tx, id)) {
            state = RatchetState::deserialize(*stored);
            if (state.cachedX3dh && state.numSentSincePrekey < prekeyMessages)
                block = X3DHBootstrap::fromJsonText(*state.cachedX3dh);
        } else {
            const auto agreed = X3DHInitiator::initiate(identity, bundle);
            block = X3DHBootstrap{identity.publicKey, agreed.ephemeralPublicKey, bundle.signedPrekeyId,
                                  bundle.onetimePrekey ? std::optional<qint64>(bundle.onetimePrekey->id) : std::nullopt};
            state = RatchetState::forInitiator(agreed.sharedSecret, agreed.associatedData, bundle.signedPrekey,
                                               block->toJsonText());
        }
        auto result = RatchetEncryptor::encrypt(plaintext, state);
        result.state.numSentSincePrekey = state.numSentSincePrekey + 1;
        store.saveSessionState(tx, id, result.state.serialize(), RatchetState::stateVersion);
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

QCoro::Task<QByteArray> SessionManager::decryptWith(Parts parts, SessionId id, CiphertextFragment fragment) {
    LocalKeys keys;
    keys.identity = co_await parts.identityKey.getOrGenerate();
    if (fragment.x3dh) {
        keys.signedPrekey = co_await parts.signedPrekey.load();
        if (fragment.x3dh->usedOpkId) keys.onetimePrekey = co_await parts.onetimePrekeys.find(*fragment.x3dh->usedOpkId);
    }
    SessionStore store = parts.store;
    auto job = [store, id, fragment = std::move(fragment), keys = std::move(keys)](Tx& tx) {
        return decryptInTransaction(tx, store, id, fragment, keys);
    };
    auto task = parts.database->transaction(std::move(job));
    DecryptOutcome outcome = co_await std::move(task);
    if (outcome.usedOpkId) {
        auto consume = parts.onetimePrekeys.consume(*outcome.usedOpkId);
        co_await std::move(consume);
    }
    co_return outcome.plaintext;
}

}  // namespace ostrel
