#pragma once

// One device of a peer as the service hands it out: the keys a first message to that device is
// built from. Parsing refuses a bundle without the fields X3DH needs (the whole fetch fails), and
// marks a bundle whose signed prekey is not vouched for by the device's Ed25519 key as refused
// (only that device is left out).
#include "app/framework/json/json_fwd.h"

#include <QByteArray>
#include <QString>
#include <optional>

namespace ostrel {

struct OneTimePrekeyView {
    qint64 id = 0;
    QByteArray publicKey;
    friend bool operator==(const OneTimePrekeyView&, const OneTimePrekeyView&) = default;
};

struct PrekeyBundle {
    /// The key the identity object carries beside "public_key" for the Ed25519 signing key;
    /// readers that do not know it ignore it.
    static constexpr const char* signingKeyField = "ed25519_public_key";

    QString deviceId;
    /// X25519 identity public key, 32 bytes.
    QByteArray identityKey;
    /// Ed25519 public key that signed the signed prekey; empty when the bundle carried none.
    QByteArray signingKey;
    qint64 signedPrekeyId = 0;
    QByteArray signedPrekey;
    /// Empty when the bundle carried none.
    QByteArray signedPrekeySignature;
    std::optional<OneTimePrekeyView> onetimePrekey;
    /// Why this device's keys cannot be trusted; absent for a verified bundle.
    std::optional<QString> refusal;

    bool isTrusted() const { return !refusal.has_value(); }

    /// Reads one element of "data"."devices". Throws BundleSchemaInvalid for a missing field or a
    /// public key that is not 32 bytes of standard Base64; sets `refusal` when the signing key is
    /// missing or the signed prekey's signature does not verify.
    static PrekeyBundle parse(const Json& json);
    /// The same shape as read: what the service returns for a device.
    Json toJson() const;

    friend bool operator==(const PrekeyBundle&, const PrekeyBundle&) = default;
};

}  // namespace ostrel
