#pragma once

// Encrypting and decrypting one message with the Double Ratchet. Both work on values: the given
// state is never modified, and a successor state comes back only when the operation succeeded, so
// a failed decryption leaves whatever the caller stored exactly as it was.
#include "app/core/crypto/ratchet_header.h"
#include "app/core/crypto/ratchet_state.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QList>

namespace ostrel {

/// A message key derived while skipping ahead, kept so the message it belongs to can still be
/// read when it arrives late.
struct SkippedKeyEntry {
    /// The ratchet public key of the chain the key belongs to.
    QByteArray dh;
    qint64 n = 0;
    QByteArray messageKey;
    friend bool operator==(const SkippedKeyEntry&, const SkippedKeyEntry&) = default;
};

struct RatchetEncryptResult {
    RatchetHeaderBytes header;
    /// AES-256-GCM output with the 16-byte tag at its end.
    QByteArray ciphertext;
    RatchetState state;
};

struct RatchetDecryptResult {
    QByteArray plaintext;
    RatchetState state;
    /// Keys derived for messages not yet received, in the order they were derived.
    QList<SkippedKeyEntry> skipped;
};

class RatchetEncryptor {
public:
    static RatchetEncryptResult encrypt(QByteArrayView plaintext, const RatchetState& state);
};

class RatchetDecryptor {
public:
    /// At most this many message keys are derived for one chain by one message; a header asking
    /// for more is refused before anything is computed.
    static constexpr qint64 maxSkip = 2000;

    /// Throws AeadTagMismatch for a wrong key or tampered ciphertext, header or associated data;
    /// RatchetMessageRefused for a message of the current chain whose key was already used or
    /// skipped, a skip beyond maxSkip, or a malformed header.
    static RatchetDecryptResult decrypt(QByteArrayView ciphertext, const RatchetHeaderBytes& header,
                                        const RatchetState& state);
    /// Decrypts with a key stored when its message was skipped; the result carries `state`
    /// unchanged and no skipped keys.
    static RatchetDecryptResult decryptUsingSkippedKey(QByteArrayView ciphertext, const RatchetHeaderBytes& header,
                                                       QByteArrayView messageKey, const RatchetState& state);
};

}  // namespace ostrel
