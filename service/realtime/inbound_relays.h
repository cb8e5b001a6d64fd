#pragma once

// Relays of the events the app's inbound handlers consume beyond chat messages:
//   "typing.update" {"is_typing"}          live, to the other members' online devices;
//   "message.delivered" {"message_id", "delivered_at"}
//                                           live, to the devices of the author named by "to";
//   "message.recall" {"target_message_id"} only by the message's author, within
//                                           ServiceSettings::recallWindow of the message and at
//                                           most ServiceSettings::recallsPerMinute per user;
//                                           queued for every device of every member but the
//                                           sending one, answered with "message.ack";
//   "history.transit"                       only to another device of the sender's own account
//                                           ("target_device_id"), queued;
//   "presence.subscribe" / "presence.unsubscribe" {"user_id"}
//                                           answered with "presence.snapshot" {"user_id",
//                                           "online", "last_seen_at" (RFC 3339, once known)};
//                                           "presence.update" follows
//                                           every change of the user's online state.
// Refusals are "message.error" with codes "invalid_payload", "chat_not_found", "not_allowed", and
// for recalls "recall_window_expired" and "recall_rate_limited".

namespace ostrel::service {

class Service;

/// Registers every relay above on the service's realtime hub.
void registerInboundRelays(Service& service);

}  // namespace ostrel::service
