#pragma once

// The Double Ratchet state of one pair of devices, and its stored form: the UTF-8 bytes of a JSON
// object whose first key is "state_version" (1), byte fields as standard Base64 (empty means not
// set). Every encrypt and decrypt yields a successor state; the old one is never modified.
#include "app/core/crypto/crypto_primitives.h"
#include "app/framework/json/json_fwd.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>
#include <optional>

namespace ostrel {

struct RatchetState {
    static constexpr qint64 stateVersion = 1;

    QByteArray dhSendPriv;
    QByteArray dhSendPub;
    QByteArray peerDh;
    QByteArray rootKey;
    /// Empty: the next encrypt starts a new sending chain with a fresh ratchet key.
    QByteArray sendingChain;
    qint64 sendingN = 0;
    QByteArray receivingChain;
    qint64 receivingN = 0;
    qint64 previousSendingN = 0;
    /// The X3DH associated data, 64 bytes.
    QByteArray ad;
    qint64 numSentSincePrekey = 0;
    /// JSON text of the X3DH block a young session started here attaches to its messages.
    std::optional<QString> cachedX3dh;
    /// The X3DH ephemeral keys from which sessions with this peer device were set up here as
    /// responder, oldest first; kept across session replacements so a replayed session-opening
    /// message cannot set one up again. Stored as "setup_ephemeral_keys", only when not empty.
    QList<QByteArray> setupEphemeralKeys;

    /// The state of the side that ran the X3DH initiator: its first encrypt starts a sending chain
    /// against the peer's signed prekey.
    static RatchetState forInitiator(QByteArray sharedSecret, QByteArray associatedData, QByteArray peerSignedPrekey,
                                     std::optional<QString> cachedX3dh);
    /// The state of the side that answered a session-opening message set up from
    /// `peerEphemeralKey`; `earlierSetupKeys` are those of the session it replaces, if any.
    static RatchetState forResponder(QByteArray sharedSecret, QByteArray associatedData, const X25519KeyPair& ourSignedPrekey,
                                     QByteArray peerEphemeralKey, QList<QByteArray> earlierSetupKeys = {});

    /// Whether a session with this peer device was already set up here from that ephemeral key.
    bool wasSetUpFrom(QByteArrayView ephemeralKey) const;

    QByteArray serialize() const;
    /// Throws RatchetStateInvalid for another state version ("unsupported ratchet state_version "
    /// + the value found) or a missing or mistyped field.
    static RatchetState deserialize(QByteArrayView bytes);
    /// The stored form as a JSON object, for records that keep states inside a larger object.
    Json toJson() const;
    /// Reads what toJson() wrote; throws like deserialize().
    static RatchetState fromJson(const Json& json);

    friend bool operator==(const RatchetState&, const RatchetState&) = default;
};

}  // namespace ostrel
