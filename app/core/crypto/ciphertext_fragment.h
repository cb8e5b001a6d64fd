#pragma once

// The values a session hands to the envelope layer and takes back from it: which peer device a
// session belongs to, the X3DH block of a session-opening message, and one encrypted copy of a
// payload for one device, with byte fields as bytes rather than wire text.

#include "app/core/crypto/crypto_errors.h"
#include "app/core/crypto/ratchet_header.h"
#include "app/core/network/ws/envelope.h"

#include <QByteArray>
#include <QString>
#include <optional>

namespace ostrel {

struct SessionId {
    QString peerUserId;
    QString peerDeviceId;
    QString toString() const { return peerUserId + QLatin1Char('/') + peerDeviceId; }
    friend bool operator==(const SessionId&, const SessionId&) = default;
};

struct X3DHBootstrap {
    QByteArray senderIdentityKey;
    QByteArray senderEphemeralKey;
    qint64 usedSpkId = 0;
    std::optional<qint64> usedOpkId;
    /// The sender's Ed25519 identity key and its proof (x3dhSigningKeyProof); empty when the
    /// sender sent none.
    QByteArray senderSigningKey;
    QByteArray senderSigningProof;

    X3DHBlock toWire() const;
    /// Throws DecryptFailed when a key is not standard Base64.
    static X3DHBootstrap fromWire(const X3DHBlock& wire);
    /// The compact JSON text a young session keeps as its "cached_x3dh".
    QString toJsonText() const;
    /// Throws RatchetStateInvalid when the text is not such a block.
    static X3DHBootstrap fromJsonText(const QString& text);
    friend bool operator==(const X3DHBootstrap&, const X3DHBootstrap&) = default;
};

struct CiphertextFragment {
    static inline const QString typePrekey = QStringLiteral("prekey");
    static inline const QString typeMsg = QStringLiteral("msg");

    QString deviceId;
    QString type;
    std::optional<X3DHBootstrap> x3dh;
    RatchetHeaderBytes ratchet;
    QByteArray ciphertext;

    CiphertextFragmentWire toWire() const;
    /// Throws DecryptFailed when a byte field is not standard Base64.
    static CiphertextFragment fromWire(const CiphertextFragmentWire& wire);
    friend bool operator==(const CiphertextFragment&, const CiphertextFragment&) = default;
};

/// A received fragment that cannot be turned into plaintext for a reason other than a failed tag.
/// Text form "DecryptFailed: " + reason.
class DecryptFailed : public CryptoException {
public:
    explicit DecryptFailed(const QString& reason)
        : CryptoException(QStringLiteral("DecryptFailed: ") + reason), m_reason(reason) {}
    const QString& reason() const { return m_reason; }

private:
    QString m_reason;
};

}  // namespace ostrel
