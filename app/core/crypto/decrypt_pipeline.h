#pragma once

#include "app/core/network/ws/envelope.h"

#include <qcoro/qcorotask.h>

namespace ostrel {

class SessionManager;

/// Turns an inbound message frame into its readable form. The realtime client runs every
/// "message.send", "message.reply" and "history.transit" frame through it, one frame at a time in
/// arrival order, so a ratchet never sees its messages out of order.
class DecryptPipeline {
public:
    virtual ~DecryptPipeline() = default;
    /// `sessions` is null on connections without encryption sessions (local agents).
    virtual QCoro::Task<Envelope> transform(Envelope envelope, SessionManager* sessions) = 0;
};

/// Hands every frame on unchanged: the pipeline while no frame can be encrypted.
class IdentityDecryptPipeline final : public DecryptPipeline {
public:
    QCoro::Task<Envelope> transform(Envelope envelope, SessionManager* sessions) override;
};

}  // namespace ostrel
