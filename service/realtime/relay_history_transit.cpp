// "history.transit": device-to-device history sync. It only ever moves between devices of the
// same account: the target must be another recorded device of the sender's own user.
#include "app/framework/json/json.h"
#include "service/conversations/conversation_relay.h"
#include "service/realtime/delivery_queue.h"
#include "service/realtime/inbound_relays.h"
#include "service/realtime/realtime_hub.h"
#include "service/realtime/realtime_session.h"
#include "service/service.h"

namespace ostrel::service {

// Handles a transit frame in three steps: check the target device, rebuild a copy of the frame
// under the session's identity, and hand that copy to the hub's queue for the target.
void registerHistoryTransitRelay(Service& service, std::shared_ptr<ChatEventRelay> relay,
                                 std::shared_ptr<DeliveryQueue> devices) {
    // The handler shares ownership of relay and devices but holds service by reference, so service
    // must outlive it.
    service.realtime().setEventHandler(
        QStringLiteral("history.transit"), [&service, relay, devices](RealtimeSession& session, const Envelope& frame) {
            const QString target = frame.targetDeviceId.value_or(QString());
            // A missing target has become an empty string, so it is refused here too.
            if (target.isEmpty() || target == session.deviceId() || !devices->devicesOf(session.userId()).contains(target))
                return relay->refuse(session, frame, "not_allowed",
                                     QStringLiteral("history moves only to another device of the same account"));
            Envelope copy = frame;
            // Time, origin and sender overwrite whatever the client wrote in them.
            copy.emittedAt = service.clock().nowMs();
            copy.originDeviceId = session.deviceId();
            copy.targetDeviceId = target;
            copy.sender = session.author().sender;
            // The receiving session numbers the frame when it sends it, so the sender's numbers
            // are dropped.
            copy.seq.reset();
            copy.dseq.reset();
            // With fragments for devices A and B and target B, only B's stay; with no match, an
            // empty list is still queued.
            if (copy.ciphertextFragments) {
                QList<CiphertextFragmentWire> mine;
                for (const CiphertextFragmentWire& fragment : *copy.ciphertextFragments)
                    if (fragment.deviceId == target) mine.push_back(fragment);
                copy.ciphertextFragments = mine;
            }
            service.realtime().enqueue(session.userId(), target, {copy});
        });
}

}  // namespace ostrel::service
