#pragma once

// What a timeline needs of the realtime connection: send one of the user's frames and make the
// connection forget an answered or failed send. By default the signed-in user's WsNotifier; tests
// install a recording double.
#include "app/core/network/ws/envelope.h"
#include "app/core/network/ws/ws_notifier.h"
#include "app/framework/state/provider.h"

#include <QString>
#include <memory>

namespace ostrel {

class TimelineUplink {
public:
    virtual ~TimelineUplink() = default;
    virtual bool isConnected() const = 0;
    virtual UplinkOutcome send(const Envelope& envelope) = 0;
    /// The frame of `traceId` is not to be sent again after a reconnect.
    virtual void dropInflight(const QString& traceId) = 0;
    /// Remembers the message of an own send under its client message id.
    virtual void trackOutbound(const Message& message) { (void)message; }
};

/// The connection of wsProvider, read when it is used (the connection is rebuilt per user).
extern const Provider<std::shared_ptr<TimelineUplink>> timelineUplinkProvider;

}  // namespace ostrel
