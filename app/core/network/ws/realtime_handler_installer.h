#pragma once

#include "app/core/network/ws/envelope.h"

#include <memory>
#include <qcoro/qcorotask.h>

namespace ostrel {

class WsNotifier;

/// Registers the handlers of the user's connection beyond the transport's own events
/// ("offline.batch", "offline.done", "replay.done", "sync.mark" and unhandled frames, which
/// WsNotifier handles itself). Called once per notifier, on its first connect.
class RealtimeHandlerInstaller {
public:
    virtual ~RealtimeHandlerInstaller() = default;
    virtual void install(WsNotifier& notifier) = 0;
};

/// Where the transport's message handlers keep inbound chat messages.
class InboundFrameStore {
public:
    virtual ~InboundFrameStore() = default;
    /// Keeps the frame's message (replacing one with the same id); true once it is durably kept.
    /// False or an exception means not kept: the frame is then not acknowledged and the service
    /// delivers it again.
    virtual QCoro::Task<bool> store(const Envelope& envelope) = 0;
};

/// The handlers the connection needs to deliver reliably: "message.send" and "message.reply" are
/// stored, then recorded for acknowledgement (never recorded without a store); "message.ack" and
/// "message.error" end the tracking of the uplink they answer.
class TransportHandlerInstaller final : public RealtimeHandlerInstaller {
public:
    /// `store` may be null: messages are then kept nowhere and never acknowledged.
    explicit TransportHandlerInstaller(std::shared_ptr<InboundFrameStore> store);
    void install(WsNotifier& notifier) override;

private:
    std::shared_ptr<InboundFrameStore> m_store;
};

}  // namespace ostrel
