#pragma once

// What App does with a finished capture: confirm a copy, keep it in the downloads folder, send it
// to chats, stage it in the open chat, send it to an agent with a screenshot action's task, open
// the screenshot settings, or explain a refused capture. The PNG the overlay wrote belongs to App
// from then on, and nothing here deletes it.
#include "app/core/services/shell/page_navigator.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <functional>
#include <optional>
#include <qcoro/qcorotask.h>

namespace ostrel {

class ProviderContainer;

/// The chat open at the router's location: its id, "direct" or "group", and the target (the group
/// itself, or a direct chat's peer).
struct SnapChatTarget {
    QString chatId;
    QString chatType;
    QString targetId;
    friend bool operator==(const SnapChatTarget&, const SnapChatTarget&) = default;
};

/// The chat of the location "/chat/<id>…", or on the chat tab ("/chat") the one its detail pane
/// shows; none unless that chat is in the list with a non-empty target.
std::optional<SnapChatTarget> currentChatTarget(ProviderContainer& container);

/// "Screenshot-YYYYMMDD-HHMMSS.png" of the local time given.
QString screenshotFileName(const QDateTime& localTime);

/// The image message a screenshot action sends: to the agent's direct chat, with its task as the
/// caption; width and height are 0 when the image could not be decoded.
struct SnapImageMessage {
    QString chatId;
    QString peerId;
    QByteArray bytes;
    QString path;
    int width = 0;
    int height = 0;
    QString caption;
};

struct SnapActionContext {
    ProviderContainer* container = nullptr;
    /// The root context; without it every action is dropped.
    PageContext root;
    /// Brings the main window forward; skipped when empty.
    std::function<QCoro::Task<void>()> showMainWindow;
    /// Opens the direct chat with an agent (conversation id, title, peer id).
    std::function<QCoro::Task<void>(QString chatId, QString title, QString peerId)> openChat;
    /// Opens the settings window on its agent tools.
    std::function<void()> openSettings;
    /// A notice with one button: title, body, button label.
    std::function<QCoro::Task<void>(QString title, QString body, QString buttonLabel)> notice;
    /// Switches the primary tab to a path ("/downloads").
    std::function<void(QString path)> switchPrimaryTab;
    /// Lets the user pick chats and sends the file there, under a display name, with a caption.
    std::function<QCoro::Task<void>(QString path, QString displayName)> forwardFile;
    /// Sends a screenshot action's message; empty: through the conversation's timeline.
    std::function<QCoro::Task<void>(SnapImageMessage message)> sendImage;
};

/// Carries out one overlay result. `currentChatId` is the chat open when it arrived. Failures of
/// the save and of a screenshot action's send are shown as snacks; an unknown action, an empty
/// path for an action that needs none, and a missing root context end silently, except that a
/// capture whose file could not be written says so for the actions that needed it.
QCoro::Task<void> handleSnapAction(SnapActionContext context, QString action, QString path, QString directiveId,
                                   std::optional<QString> currentChatId);

}  // namespace ostrel
