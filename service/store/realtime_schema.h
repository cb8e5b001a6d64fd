#pragma once

#include <QStringList>

namespace ostrel::service {

/// The tables of the realtime endpoint: the conversations a frame may be addressed to and their
/// members, every device seen on "/ws" with its next delivery sequence number, the per-device
/// queue of frames not yet acknowledged, and the message ids already handed out.
QStringList realtimeSchemaStatements();

}  // namespace ostrel::service
