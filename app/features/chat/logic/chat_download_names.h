#pragma once

// Which name the downloads feature saves a chat attachment under, and whether it already did.
#include "app/core/models/chat.h"
#include "app/core/models/message.h"
#include "app/core/models/chat_rows.h"
#include "app/features/downloads/data/download_item.h"

#include <QList>
#include <QString>
#include <optional>

namespace ostrel {

class FileArchiver;

/// The chat's title, else its peer's nickname, else "chat_" + the last 6 characters of its id.
QString downloadConversationLabel(const ChatRows& chats, const QString& chatId);

QString composeChatMediaDownloadName(const FileArchiver& archiver, const QString& chatId, const ChatRows& chats,
                                     qint64 messageTimeMs, const MediaFragment& media);

/// The name a media fragment of `message` is saved under.
QString expectedChatDownloadName(const FileArchiver& archiver, const ChatRows& chats, const MediaFragment& media,
                                 const Message& message);

/// The local path of the first completed download named `fileName`.
std::optional<QString> downloadedCopyPath(const QList<DownloadItem>& downloads, const QString& fileName);

/// The first completed download of this media fragment, found by its expected name.
std::optional<DownloadItem> downloadedChatMediaCopy(const FileArchiver& archiver, const QList<DownloadItem>& downloads,
                                                    const ChatRows& chats, const MediaFragment& media,
                                                    const Message& message);

}  // namespace ostrel
