#pragma once

// Sends one history-sync record to one device of the signed-in user's own account.
#include "app/framework/json/json_fwd.h"
#include "app/framework/state/ref.h"

#include <QString>
#include <functional>
#include <qcoro/qcorotask.h>

namespace ostrel {

/// Sends a record's JSON to a device of the user's account; true when it left.
using HistoryTransitSend = std::function<QCoro::Task<bool>(Json payload, QString targetDeviceId)>;

/// Wraps `payload` in a "history.transit" envelope for `targetDeviceId` (encrypted for that one
/// device when end-to-end encryption is on) and sends it on the user's connection. False when it
/// did not leave: nobody signed in, no encrypted-envelope builder, no key bundle of the target, or
/// a connection that refused it. A failing bundle fetch or encryption propagates.
QCoro::Task<bool> sendHistoryTransitEnvelope(Ref ref, Json payload, QString targetDeviceId);

/// sendHistoryTransitEnvelope over `ref`, as the roles take it.
HistoryTransitSend historyTransitSendOver(Ref ref);

}  // namespace ostrel
