#pragma once

// Forwarding existing content into other chats: a text, one or several messages, a file on disk
// or a file on the service. Everything is re-sent through the target chats' timelines; media are
// downloaded into a private folder of this forward, re-uploaded, and the folder is removed when
// the forward ends.
#include "app/core/models/message.h"
#include "app/core/services/shell/page_navigator.h"

#include <QList>
#include <QString>
#include <functional>
#include <optional>
#include <qcoro/qcorotask.h>

namespace ostrel {

class ProviderContainer;

/// The largest single download a forward accepts, and the most one forward downloads in total.
inline constexpr qint64 forwardItemByteLimit = qint64(100) * 1024 * 1024;
inline constexpr qint64 forwardTotalByteLimit = qint64(1024) * 1024 * 1024;
/// Downloads of one forward running at once.
inline constexpr int forwardDownloadConcurrency = 10;

struct ForwardMessagesOptions {
    /// The source conversation, for the chat record.
    bool isGroup = false;
    bool isSelfChat = false;
    QString peerId;
    QString sessionName;
    /// Called once, after the targets are chosen and right before the sending starts.
    std::function<void()> onDispatched;
};

QCoro::Task<bool> forwardText(PageContext page, ProviderContainer* container, QString text);
QCoro::Task<bool> forwardMessage(PageContext page, ProviderContainer* container, Message message);
QCoro::Task<bool> forwardMessages(PageContext page, ProviderContainer* container, QList<Message> messages,
                                  ForwardMessagesOptions options = {});
/// `displayName`, when given, is the name the file is sent under instead of its own.
QCoro::Task<void> forwardLocalFile(PageContext page, ProviderContainer* container, QString path, bool withCaption = false,
                                   QString displayName = {});
QCoro::Task<void> forwardRemoteFile(PageContext page, ProviderContainer* container, QString fileName,
                                    std::optional<QString> localPath, QString url);

/// The folder that holds this run's forward downloads ("fwd_…" folders below it).
QString forwardTempRoot();

}  // namespace ostrel
