#pragma once

#include <QString>

namespace ostrel {

/// The realtime connection's status.
enum class WsConnStatus { disconnected, connecting, handshaking, connected, reconnecting, authFailed };

/// The status's name as written in log lines ("connected", "authFailed", ...).
QString toString(WsConnStatus status);

}  // namespace ostrel
