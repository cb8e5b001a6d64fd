#pragma once

// The conversation launcher of the desktop chat room: a popover of large tiles under the "more"
// button, and what a picked tile opens (details, files, search, one's own agent, announcements,
// the group's agents, the agent console, the background) in a desktop modal sheet.
#include "app/features/chat/presentation/launcher/conversation_launcher_grid.h"

#include <QPointF>
#include <QRectF>
#include <QSizeF>
#include <QString>
#include <functional>
#include <optional>
#include <qcoro/qcorotask.h>

class QWidget;

namespace ostrel {

class ProviderContainer;

/// The largest box the popover takes on a screen of `screen` size: 320 wide, 40 short of its height.
QSizeF conversationLauncherMaxBox(const QSizeF& screen);

/// Where the popover's box of `box` size goes on a screen of `screen` size (both in the same
/// coordinates as `anchor`, the "more" button's bottom-right corner): its right edge under the
/// anchor and 8 below it, or 8 above it when it would come closer than 16 to the bottom; then kept
/// 16 from the sides and the bottom and 24 from the top.
QRectF placeConversationLauncher(const QSizeF& screen, const QSizeF& box, const QPointF& anchor);

struct ConversationLauncherArgs {
    QString chatId;
    bool isGroup = false;
    /// A direct chat with oneself.
    bool selfChat = false;
    /// The other party of a direct chat; empty for a group.
    QString peerId;
    /// The conversation's display name.
    QString name;
    /// Handed to the files page: shows a message in the chat.
    std::function<void(const QString& messageId)> onLocateMessage;
    /// Called once the popover is gone, whatever was picked, before the action runs.
    std::function<void()> onClosed;
};

/// Shows the popover over `context`'s window at the global `anchor` (near the top-right corner
/// without one); completes with the picked action, or none when it was dismissed or an app
/// tile was used (the app is opened then).
QCoro::Task<std::optional<ConversationLauncherAction>> showConversationLauncherPopover(
    ProviderContainer& container, QWidget* context, std::optional<QPointF> anchor, QString chatId, bool isGroup,
    bool selfChat, QString peerId);

/// The popover, then the picked action. Nothing runs after the popover closes but onClosed when
/// `context` is gone by then.
QCoro::Task<void> openConversationLauncher(ProviderContainer& container, QWidget* context,
                                           std::optional<QPointF> anchor, ConversationLauncherArgs args);

/// What a picked tile does for the conversation; completes once the page it opened has closed.
QCoro::Task<void> runConversationLauncherAction(ProviderContainer& container, QWidget* context,
                                                ConversationLauncherAction action, ConversationLauncherArgs args);

}  // namespace ostrel
