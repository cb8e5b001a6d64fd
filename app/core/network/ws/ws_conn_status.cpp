/*
 * Spells each connection status as its enumerator's name.
 */
#include "app/core/network/ws/ws_conn_status.h"

namespace ostrel {

QString toString(WsConnStatus status) {
    switch (status) {
    case WsConnStatus::disconnected: return QStringLiteral("disconnected");
    case WsConnStatus::connecting: return QStringLiteral("connecting");
    case WsConnStatus::handshaking: return QStringLiteral("handshaking");
    case WsConnStatus::connected: return QStringLiteral("connected");
    case WsConnStatus::reconnecting: return QStringLiteral("reconnecting");
    case WsConnStatus::authFailed: return QStringLiteral("authFailed");
    }
    // Reached only by a value outside the enumerators; the switch has no default, so compilers can
    // warn when a new status lacks a case.
    return QString();
}

}  // namespace ostrel
