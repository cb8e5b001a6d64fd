/*
 * Turns the connection status and the age of the last read mark into flags for the caller to act
 * on.
 */
#include "app/core/router/resume_actions.h"

namespace ostrel {

ResumeActions decideResumeActions(bool hasActiveChat, std::optional<qint64> lastMarkReadAtMs, qint64 nowMs,
                                  WsConnStatus status) {
    // An attempt still in progress is not restarted, yet the lists reload, since only a finished
    // connection skips that.
    const bool underway = status == WsConnStatus::connecting || status == WsConnStatus::handshaking ||
                          status == WsConnStatus::connected;
    // With a last mark at 5000, a resume at 5999 does not mark again and one at 6000 does.
    return ResumeActions{
        .reconnect = !underway,
        .resyncPresence = true,
        .reloadLists = status != WsConnStatus::connected,
        .markActiveChatRead = hasActiveChat && (!lastMarkReadAtMs || nowMs - *lastMarkReadAtMs >= 1000),
    };
}

}  // namespace ostrel
