#pragma once

// The menu a right click on a message bubble opens: the actions that make sense for the message
// and, over one attachment of several, for that attachment.
#include "app/core/models/message.h"

#include <QPoint>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <functional>
#include <optional>

namespace ostrel {

class ProviderContainer;

/// What the bubble knows when its menu opens.
struct MessageMenuContext {
    QString chatId;
    Message message;
    bool isMine = false;
    /// Flashes the bubble's locate ring (the acknowledgement of a copy).
    std::function<void()> flash;
    /// Called with the message id; the chat room deletes the message, or enters multi-select.
    std::function<void(QString)> onDelete, onEnterSelection;
    /// The attachment under a global position; none over the caption or outside the attachments.
    std::function<std::optional<MediaFragment>(QPoint)> attachmentAt;
    /// The bubble; a dead pointer means it is gone, and late results are dropped then.
    QPointer<QWidget> anchor;
};

/// Opens the message menu at `globalPos`. A failed message has its own actions (the bubble opens
/// them), so nothing opens for one here; neither does anything without a living anchor.
void showMessageMenu(ProviderContainer& container, MessageMenuContext context, QPoint globalPos);

}  // namespace ostrel
