#pragma once

// What each row of the chat room's transcript is: its kind, its stable key, and whether it
// carries the time pill. Pure functions of the timeline, so the transcript classifies only the
// rows it builds.
#include "app/core/models/message.h"

#include <QList>
#include <QString>
#include <optional>

namespace ostrel {

enum class RowKind {
    /// The message was not delivered encrypted, or its encryption is unsupported.
    systemNotice,
    permissionResult,
    /// Group membership, names, avatars, admins, announcements.
    systemEvent,
    /// A system message of a kind this client does not know.
    systemUnsupported,
    /// History sync brought the message but not its media.
    mediaPlaceholder,
    /// In a direct chat, a message from someone who is neither the user nor the peer.
    injectedSystem,
    recallNotice,
    message,
};

/// In a direct chat, whether someone other than the user and the peer sent the message. Never in
/// a group, never for the user's own messages, never without a peer id.
bool isInjectedSystemMessage(bool isGroup, bool isMine, const Message& message, const std::optional<QString>& peerId);

RowKind computeRowSpec(const Message& message, bool isGroup, bool isMine, const std::optional<QString>& peerId);

/// The row's key across the acknowledgement: the message id, else "cm-" and the client id (just
/// "cm-" without one).
QString msgRowKeyId(const Message& message);

/// The first row, every fifth row, and the first row of another local day carry the time pill.
/// Indexes count from the oldest loaded message, so older pages move the pills.
bool rowShowsTimestamp(const QList<Message>& items, qsizetype index);

}  // namespace ostrel
