#pragma once

#include "app/core/network/ws/envelope.h"

#include <memory>
#include <qcoro/qcorotask.h>

namespace ostrel {

class SessionManager;
struct SealedFrame;

/// A frame read as far as it can be before its encryption session is: finished, or sealed until
/// its handler decrypts it inside the transaction that stores its message.
struct PreparedFrame {
    Envelope envelope;
    /// Null when `envelope` is finished.
    std::shared_ptr<const SealedFrame> sealed;
};

/// Turns an inbound message frame into its readable form. The realtime client runs every
/// "message.send", "message.reply" and "history.transit" frame through it, one frame at a time in
/// arrival order, so a ratchet never sees its messages out of order.
class DecryptPipeline {
public:
    virtual ~DecryptPipeline() = default;
    /// `sessions` is null on connections without encryption sessions (local agents).
    virtual QCoro::Task<Envelope> transform(Envelope envelope, SessionManager* sessions) = 0;
    /// For a handler that stores what it decrypts: everything transform does short of the session,
    /// which the handler then advances in its own transaction. Frames this pipeline does not
    /// decrypt that way come back finished (transformed).
    virtual QCoro::Task<PreparedFrame> prepare(Envelope envelope, std::shared_ptr<SessionManager> sessions);
    /// True when prepare would hand the frame back finished and unchanged, so a caller may keep
    /// it without preparing it. False when unsure.
    virtual bool passesUnchanged(const Envelope&) const { return false; }
};

/// Hands every frame on unchanged: the pipeline while no frame can be encrypted.
class IdentityDecryptPipeline final : public DecryptPipeline {
public:
    QCoro::Task<Envelope> transform(Envelope envelope, SessionManager* sessions) override;
    bool passesUnchanged(const Envelope&) const override { return true; }
};

}  // namespace ostrel
