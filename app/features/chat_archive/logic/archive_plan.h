#pragma once

// The archive's names and its attachment plan: under which file name the archive lands, which
// fragments of a chat's messages are packed and under which names, what each chat's entry in
// "conversations.json" says, and how a chosen chat writes its readable transcript.
#include "app/core/models/message.h"
#include "app/features/chat_archive/data/archivable_conversations.h"
#include "app/features/chat_archive/data/archive_format.h"
#include "app/features/chat/logic/forwarding.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

namespace ostrel {

class AppLocalizations;
class ProviderContainer;

/// The file name the archive lands under in the downloads folder. `singleTitle` is the chosen
/// chat's "chat with" title when exactly one was chosen.
QString archiveFileName(qint64 conversationCount, qint64 firstEmittedAt, qint64 lastEmittedAt, const QString& ownerUserId,
                        ArchiveScope scope, const std::optional<QString>& singleTitle);

/// One attachment the export packs.
struct ArchiveMediaRef {
    QString messageId;
    /// The fragment's position in the message's body, counting every fragment.
    int index = 0;
    /// Final, unique within the chat's folder.
    QString fileName;
    /// "image", "file", "audio" or "video".
    QString kind;
    std::optional<QString> url;
    std::optional<QString> localPath;
    friend bool operator==(const ArchiveMediaRef&, const ArchiveMediaRef&) = default;
};

/// Plans a chat's attachments page by page: names stay unique across every page of one chat.
class ArchiveMediaPlanner {
public:
    /// The attachments of the next messages, in message order and then fragment order.
    QList<ArchiveMediaRef> plan(const QList<Message>& messages);

private:
    AttachmentNameDeduper m_names;
};

/// The attachments of one chat's messages (in archive order) with their final names.
QList<ArchiveMediaRef> planConversationMedia(const QList<Message>& messages);
/// Message id → the names the transcript shows for it (images, files and videos; never audio).
QHash<QString, QStringList> markdownAttachmentNames(const QList<ArchiveMediaRef>& plan);
/// The chat's entry, or none when it has no messages.
std::optional<ArchiveConversationEntry> conversationEntryOf(const QString& chatId, const QString& type, const QString& title,
                                                            const QString& avatarUrl, const QList<Message>& messages);

/// A transcript file: its name and its Markdown text.
struct ArchiveMarkdownDoc {
    QString fileName;
    QString content;
};

/// What a transcript's opening says of the whole chat.
struct ArchiveTranscriptSummary {
    qint64 messageCount = 0;
    qint64 firstEmittedAt = 0;
    qint64 lastEmittedAt = 0;
};

/// One chosen chat as the exporter sees it. The transcript is written in pieces, so a long history
/// is never held whole: the opening, then the entries of each page of messages in order; together
/// they are the text of the whole-list transcript. The three functions hold only copies of what
/// they need and may run on a worker thread.
struct ArchiveChatSource {
    QString chatId;
    QString type;
    QString title;
    QString avatarUrl;
    /// The localized "chat with" title.
    QString displayTitle;
    /// The transcript's file name, given the send time of the chat's last message.
    std::function<QString(qint64 lastEmittedAt)> transcriptFileName;
    std::function<QString(const ArchiveTranscriptSummary&, const QDateTime& exportTime)> transcriptOpening;
    std::function<QString(const QList<Message>&, const QHash<QString, QStringList>& attachmentNames,
                          const QDateTime& exportTime)>
        transcriptEntries;
    /// The closing text, after the last entry.
    QString transcriptEnd = QStringLiteral("\n");

    /// The whole transcript of `messages` (oldest first, not empty).
    ArchiveMarkdownDoc buildTranscript(const QList<Message>& messages, const QHash<QString, QStringList>& attachmentNames,
                                       const QDateTime& exportTime) const;
};

/// The export source of an offered chat; the signed-in user names the own messages.
ArchiveChatSource buildArchiveChatSource(const ArchivableChat& chat, const AppLocalizations& texts,
                                         ProviderContainer& providers);
/// As above with the signed-in user's id and name given.
ArchiveChatSource buildArchiveChatSource(const ArchivableChat& chat, const AppLocalizations& texts, const QString& selfId,
                                         const QString& selfName);

}  // namespace ostrel
