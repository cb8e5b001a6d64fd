#pragma once

#include "app/core/network/ws/ws_conn_status.h"

#include <QtGlobal>
#include <optional>

namespace ostrel {

/// What the user interface sees of the realtime connection.
struct WsConnState {
    WsConnStatus status = WsConnStatus::disconnected;
    /// Frames the service still holds for this device during an offline catch-up; 0 otherwise.
    qint64 offlineRemaining = 0;

    struct Changes {
        std::optional<WsConnStatus> status;
        std::optional<qint64> offlineRemaining;
    };
    WsConnState copyWith(const Changes& changes) const {
        return {changes.status.value_or(status), changes.offlineRemaining.value_or(offlineRemaining)};
    }

    friend bool operator==(const WsConnState&, const WsConnState&) = default;
};

}  // namespace ostrel
