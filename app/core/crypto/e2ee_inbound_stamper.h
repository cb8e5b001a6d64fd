#pragma once

// What the realtime layer asks of the encryption layer for each received message; the stamper in
// use is built by makeE2eeInboundStamper (encryption_providers.h).

#include "app/core/models/message.h"
#include "app/core/network/ws/envelope.h"
#include "app/framework/state/provider.h"

#include <QString>
#include <memory>
#include <qcoro/qcorotask.h>

namespace ostrel {

/// Copies the decrypt pipeline's outcome into a received message, and forgets cached key bundles
/// when a peer's devices may have changed.
class E2eeInboundStamper {
public:
    virtual ~E2eeInboundStamper() = default;
    /// `direct`: the frame's addressee is a direct chat. Never waits: it runs for every message
    /// received.
    virtual Message stampE2eeMetadata(const Envelope& envelope, Message message, bool direct) = 0;
    /// The same for a frame that carried ciphertext (decrypted or not), on any thread: such a
    /// frame's stamp never depends on this device's switch, so nothing needs to be read.
    virtual Message stampEncrypted(const Envelope& envelope, Message message, bool direct) const = 0;
    virtual void invalidateBundles(const QString& peerUserId) = 0;
    virtual void invalidateAllBundles() = 0;
};

extern const Provider<std::shared_ptr<E2eeInboundStamper>> e2eeInboundStamperProvider;

}  // namespace ostrel
