#pragma once

// The chat archive: one zip holding "manifest.json", "messages.jsonl", "conversations.json", the
// packed attachments under "media/<chat id>/" and a Markdown transcript per chat under "chats/".
// Here are its records and the functions that write and read them. Readers never throw on a
// damaged archive: what cannot be read is left out, or the whole file counts as not an archive.
#include "app/core/services/history_sync/history_sync_records.h"
#include "app/framework/json/json_fwd.h"

#include <QList>
#include <QString>
#include <optional>

namespace ostrel {

struct MediaFragment;

/// The archive format this build writes; a manifest above it is too new to read.
inline constexpr int kArchiveFormatVersion = 1;

namespace archiveentry {
inline const QString manifest = QStringLiteral("manifest.json");
inline const QString messages = QStringLiteral("messages.jsonl");
inline const QString conversations = QStringLiteral("conversations.json");
inline const QString media = QStringLiteral("media");
inline const QString chats = QStringLiteral("chats");
}  // namespace archiveentry

/// The metadata key of a record that names its packed attachments.
inline const QString kArchivedMediaKey = QStringLiteral("archived_media");

enum class ArchiveScope { all, selection, single };

/// "all", "selection" or "single".
QString toWire(ArchiveScope scope);
/// The scope of a wire name; any other text is "selection".
ArchiveScope archiveScopeFromWire(const QString& name);

/// "single" for exactly one chosen chat; "all" when every listed chat (at least one) was chosen;
/// otherwise "selection".
ArchiveScope archiveScopeOf(qint64 selectedCount, qint64 listedCount);

struct ArchiveManifest {
    qint64 formatVersion = kArchiveFormatVersion;
    QString appVersion;
    QString ownerUserId;
    qint64 exportedAt = 0;
    ArchiveScope scope = ArchiveScope::selection;
    qint64 conversationCount = 0;
    qint64 messageCount = 0;
    qint64 firstEmittedAt = 0;
    qint64 lastEmittedAt = 0;
    qint64 mediaIncluded = 0;
    qint64 mediaExpired = 0;

    /// Keys in the archive's order.
    Json toJson() const;
    /// None when "format_version" is not an integer or "owner_user_id" is not a non-empty string;
    /// the other keys fall back to their defaults when absent or of the wrong type.
    static std::optional<ArchiveManifest> fromJson(const Json& json);
    friend bool operator==(const ArchiveManifest&, const ArchiveManifest&) = default;
};

struct ArchiveConversationEntry {
    QString chatId;
    QString type = QStringLiteral("direct");
    QString title;
    QString avatarUrl;
    qint64 messageCount = 0;
    qint64 firstEmittedAt = 0;
    qint64 lastEmittedAt = 0;

    Json toJson() const;
    /// None when "chat_id" is not a non-empty string.
    static std::optional<ArchiveConversationEntry> fromJson(const Json& json);
    friend bool operator==(const ArchiveConversationEntry&, const ArchiveConversationEntry&) = default;
};

/// Compact JSON array of the entries.
QString encodeArchiveConversations(const QList<ArchiveConversationEntry>& entries);
/// The readable entries of a conversations.json text, in order; empty for anything but an array.
QList<ArchiveConversationEntry> decodeArchiveConversations(const QString& text);

/// The record of one messages.jsonl line; none for a blank or damaged line.
std::optional<HistorySyncMessage> decodeArchiveRecordLine(QByteArrayView line);

/// Whether the archive may be restored into the account of `userId`.
bool archiveBelongsTo(const ArchiveManifest& manifest, const QString& userId);

/// The last four letters or digits of an account id, lowercased; "unknown" when there are none.
QString accountTail(const QString& userId);

/// The extension (".png") a MIME type names, or the empty string.
QString archiveMimeExtension(const QString& mime);
/// An attachment's file name before de-duplication: its own trimmed name, else kind, "-", the end
/// of the message id and the MIME type's extension.
QString archiveMediaFileName(const MediaFragment& fragment, const QString& messageId);

/// Whether a chat id can name a folder of the archive: one segment of [0-9A-Za-z_-].
bool isSafeArchiveChatId(const QString& chatId);
/// Whether a name is one plain file name: not empty, not "." or "..", no separator, no control
/// character, not absolute.
bool isPlainArchiveFileName(const QString& name);

}  // namespace ostrel
