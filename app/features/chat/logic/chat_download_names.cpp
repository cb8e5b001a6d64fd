/*
 * Builds the download name of a chat attachment and uses it as the key for finding a finished
 * download of the same attachment. Lookups compare names exactly, so they depend on the label,
 * time, kind and file name handed to the archiver agreeing with those used when the file was
 * saved.
 */
#include "app/features/chat/logic/chat_download_names.h"

#include "app/core/services/files/file_services.h"

namespace ostrel {
namespace {

// Points into `downloads`, so both callers copy what they need before the list can go away. A
// completed item without a local path is passed over, letting a later one of the same name match.
const DownloadItem* firstCompleted(const QList<DownloadItem>& downloads, const QString& fileName) {
    for (const DownloadItem& item : downloads)
        if (item.status == DownloadStatus::completed && item.fileName == fileName && !item.localPath.isEmpty())
            return &item;
    return nullptr;
}

}  // namespace

QString downloadConversationLabel(const ChatRows& chats, const QString& chatId) {
    for (const Chat& chat : chats) {
        if (chat.id != chatId) continue;
        if (!chat.title.isEmpty()) return chat.title;
        if (chat.peer && !chat.peer->nickname.isEmpty()) return chat.peer->nickname;
        break;
    }
    // Also reached when the chat isn't listed. right(6) gives the whole id when it is shorter:
    // "ab" becomes "chat_ab".
    return QStringLiteral("chat_") + chatId.right(6);
}

QString composeChatMediaDownloadName(const FileArchiver& archiver, const QString& chatId, const ChatRows& chats,
                                     qint64 messageTimeMs, const MediaFragment& media) {
    return archiver.composeChatDownloadName(downloadConversationLabel(chats, chatId), messageTimeMs, media.kind, media.name);
}

QString expectedChatDownloadName(const FileArchiver& archiver, const ChatRows& chats, const MediaFragment& media,
                                 const Message& message) {
    return composeChatMediaDownloadName(archiver, message.chatId, chats, message.emittedAt, media);
}

std::optional<QString> downloadedCopyPath(const QList<DownloadItem>& downloads, const QString& fileName) {
    const DownloadItem* item = firstCompleted(downloads, fileName);
    if (!item) return std::nullopt;
    return item->localPath;
}

std::optional<DownloadItem> downloadedChatMediaCopy(const FileArchiver& archiver, const QList<DownloadItem>& downloads,
                                                    const ChatRows& chats, const MediaFragment& media,
                                                    const Message& message) {
    const DownloadItem* item = firstCompleted(downloads, expectedChatDownloadName(archiver, chats, media, message));
    if (!item) return std::nullopt;
    return *item;
}

}  // namespace ostrel
