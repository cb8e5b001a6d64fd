#pragma once

// The chat record a multi-selection is forwarded as: one Markdown document listing every message
// with its sender and time, its file name, the name of the archive that may go along, and the
// sender labels.
#include "app/core/models/message.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <functional>

namespace ostrel {

class AppLocalizations;
class StickerCatalog;

/// Packing is refused when the declared attachment sizes add up to more than this.
inline constexpr qint64 mergeForwardSourceLimit = 1073741824;
/// The largest archive that may be sent.
inline constexpr qint64 mergeForwardArchiveLimit = 104857600;

using ExportSenderName = std::function<QString(const Message&)>;

/// The document text. `attachmentNamesById` holds each message's final attachment names in order;
/// times are local; `stickers` may be null.
QString buildMergeForwardMarkdown(const QHash<QString, QStringList>& attachmentNamesById, const QString& chatDescription,
                                  const QString& title, const QDateTime& exportTime, const AppLocalizations& texts,
                                  const QList<Message>& messages, const ExportSenderName& senderName,
                                  const StickerCatalog* stickers);

/// The document in pieces, for a record too long to hold whole: the opening (title and the summary
/// lines of the whole record), then the entries of consecutive runs of messages, then "\n". Joined,
/// they are buildMergeForwardMarkdown's text.
QString mergeForwardMarkdownOpening(const QString& chatDescription, const QString& title, const QDateTime& exportTime,
                                    const AppLocalizations& texts, qint64 messageCount, qint64 firstEmittedAtMs,
                                    qint64 lastEmittedAtMs);
QString mergeForwardMarkdownEntries(const QHash<QString, QStringList>& attachmentNamesById, const QDateTime& exportTime,
                                    const AppLocalizations& texts, const QList<Message>& messages,
                                    const ExportSenderName& senderName, const StickerCatalog* stickers);

/// Sanitised title + "_" + the local date of `lastEmittedAtMs` + ".md".
QString mergeForwardFileName(const QString& title, qint64 lastEmittedAtMs);
/// The document name with its last extension replaced by ".zip".
QString mergeForwardArchiveName(const QString& fileName);
/// Separators, wildcards and control characters become "_"; trimmed; "chat" when empty; at most
/// 40 code points.
QString sanitizeExportFileName(const QString& text);
/// Backslash, backtick, asterisk, underscore and square brackets get a backslash in front.
QString escapeMarkdownInline(const QString& text);
/// Whether `text` is a bare user id ("usr_" and 26 upper-case letters or digits).
bool looksLikeUserId(const QString& text);

/// The label of a message's sender: the own name, the peer of a direct chat, a looked-up name,
/// the nickname the message carries, or the start of the sender id.
QString resolveExportSenderName(bool isGroup, const Message& message, const QString& ownUserId, const QString& ownName,
                                const QString& peerName, const QHash<QString, QString>& resolvedNames = {});

}  // namespace ostrel
