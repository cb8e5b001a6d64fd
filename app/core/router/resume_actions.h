#pragma once

// What to do when the application comes back to the foreground. Pure: the app shell applies it.
#include "app/core/network/ws/ws_conn_status.h"

#include <QtGlobal>
#include <optional>

namespace ostrel {

struct ResumeActions {
    /// Start the realtime connection again.
    bool reconnect = false;
    /// Subscribe again to the presence of every watched user; always true.
    bool resyncPresence = true;
    /// Reload the chat list and friend requests and re-read the signed-in user.
    bool reloadLists = false;
    /// Mark the chat open on screen as read.
    bool markActiveChatRead = false;
    friend bool operator==(const ResumeActions&, const ResumeActions&) = default;
};

/// Times are milliseconds since the epoch. The open chat is marked again only when the last mark
/// on resume is at least a second old (or there was none).
ResumeActions decideResumeActions(bool hasActiveChat, std::optional<qint64> lastMarkReadAtMs, qint64 nowMs,
                                  WsConnStatus status);

}  // namespace ostrel
