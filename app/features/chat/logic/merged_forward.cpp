/*
 * Turns a list of messages into one Markdown record and derives the file names for that record and
 * its archive. The whole-document builder joins the opening, the entries and a final newline, so a
 * caller that writes the pieces itself gets the same text if it passes the same export time and
 * the count, first and last time of the whole list. Sender labels arrive through a callback, for
 * which resolveExportSenderName supplies an order of preference. Stored times are read in the
 * local time zone, so the export time is converted before its year is compared with theirs.
 */
#include "app/features/chat/logic/merged_forward.h"

#include "app/core/text/sticker_catalog.h"
#include "app/features/chat/logic/forwarding.h"
#include "app/features/chat/logic/message_accessors.h"
#include "app/l10n/app_localizations.h"

#include <QRegularExpression>
#include <cmath>

namespace ostrel {

namespace {

QString two(int value) { return QStringLiteral("%1").arg(value, 2, 10, QLatin1Char('0')); }

QString fmtFull(const QDateTime& t) {
    return QString::number(t.date().year()) + QLatin1Char('-') + two(t.date().month()) + QLatin1Char('-') +
           two(t.date().day()) + QLatin1Char(' ') + two(t.time().hour()) + QLatin1Char(':') + two(t.time().minute());
}

// The year is left out when it is the year of the export. For an export in 2025, a message of 7
// March 2025 at 09:05 shows "03-07 09:05", while one from the last minute of 2024 shows
// "2024-12-31 23:59".
QString fmtEntry(const QDateTime& t, int exportYear) {
    if (t.date().year() != exportYear) return fmtFull(t);
    return two(t.date().month()) + QLatin1Char('-') + two(t.date().day()) + QLatin1Char(' ') + two(t.time().hour()) +
           QLatin1Char(':') + two(t.time().minute());
}

QDateTime localTime(qint64 ms) { return QDateTime::fromMSecsSinceEpoch(ms); }

// Gives the paragraphs of one entry in a fixed order: attachment names, voice lines, then the
// text. An empty list tells the caller to leave the message out.
QStringList entryBlocks(const Message& message, const QStringList& names, const AppLocalizations& texts,
                        const StickerCatalog* stickers) {
    // A sticker match replaces the whole entry, so names and text are not added as well. Without a
    // catalogue the message is treated like any other.
    if (stickers && stickers->matchFragments(message.fragments)) return {texts.chatMergeForwardSticker()};
    QStringList blocks;
    for (const QString& name : names) blocks.append(QLatin1Char('`') + name + QLatin1Char('`'));
    for (const Fragment& fragment : message.fragments) {
        const auto* media = fragment.as<MediaFragment>();
        if (!media || media->kind != QLatin1String("audio")) continue;
        // Milliseconds are rounded to the nearest second: 1499 gives 1 and 1500 gives 2. An
        // unknown duration counts as 0.
        const qint64 seconds = media->duration ? qint64(std::llround(double(*media->duration) / 1000.0)) : 0;
        blocks.append(texts.chatMergeForwardVoice(seconds));
    }
    const QString text = textOf(message).trimmed();
    if (!text.isEmpty()) blocks.append(text);
    return blocks;
}

}  // namespace

QString buildMergeForwardMarkdown(const QHash<QString, QStringList>& attachmentNamesById, const QString& chatDescription,
                                  const QString& title, const QDateTime& exportTime, const AppLocalizations& texts,
                                  const QList<Message>& messages, const ExportSenderName& senderName,
                                  const StickerCatalog* stickers) {
    // The range is taken by position, so the list must run from oldest to newest. The zeros for an
    // empty list are not used, because the opening omits the time line when the count is 0.
    const qint64 first = messages.isEmpty() ? 0 : messages.first().emittedAt;
    const qint64 last = messages.isEmpty() ? 0 : messages.last().emittedAt;
    return mergeForwardMarkdownOpening(chatDescription, title, exportTime, texts, messages.size(), first, last) +
           mergeForwardMarkdownEntries(attachmentNamesById, exportTime, texts, messages, senderName, stickers) +
           QLatin1Char('\n');
}

QString mergeForwardMarkdownOpening(const QString& chatDescription, const QString& title, const QDateTime& exportTime,
                                    const AppLocalizations& texts, qint64 messageCount, qint64 firstEmittedAtMs,
                                    qint64 lastEmittedAtMs) {
    QStringList lines;
    lines << QStringLiteral("# ") + escapeMarkdownInline(title) << QString();
    lines << QStringLiteral("- ") + texts.chatMergeForwardMetaChat(escapeMarkdownInline(chatDescription));
    if (messageCount > 0) {
        const QString first = fmtFull(localTime(firstEmittedAtMs));
        const QString last = fmtFull(localTime(lastEmittedAtMs));
        // The comparison is on the formatted text, which stops at minutes: messages at 10:05:02
        // and 10:05:48 produce the single-time line.
        lines << QStringLiteral("- ") +
                     (first == last ? texts.chatMergeForwardMetaTimeSingle(first) : texts.chatMergeForwardMetaTime(first, last));
    }
    lines << QStringLiteral("- ") + texts.chatMergeForwardMetaCount(messageCount);
    lines << QStringLiteral("- ") + texts.chatMergeForwardMetaExported(fmtFull(exportTime.toLocalTime()));
    lines << QString() << QStringLiteral("---");
    return lines.join(QLatin1Char('\n'));
}

// Every entry starts with its own blank line and ends without a newline, so the results for
// consecutive runs can be appended directly to the opening and to each other.
QString mergeForwardMarkdownEntries(const QHash<QString, QStringList>& attachmentNamesById, const QDateTime& exportTime,
                                    const AppLocalizations& texts, const QList<Message>& messages,
                                    const ExportSenderName& senderName, const StickerCatalog* stickers) {
    QString out;
    const int exportYear = exportTime.toLocalTime().date().year();
    for (const Message& message : messages) {
        const QStringList blocks = entryBlocks(message, attachmentNamesById.value(message.id), texts, stickers);
        if (blocks.isEmpty()) continue;
        out += QStringLiteral("\n\n**") + escapeMarkdownInline(senderName ? senderName(message) : message.senderId) +
               QStringLiteral("**  ") + fmtEntry(localTime(message.emittedAt), exportYear) + QStringLiteral("\n\n") +
               blocks.join(QStringLiteral("\n\n"));
    }
    return out;
}

QString sanitizeExportFileName(const QString& text) {
    static const QString forbidden = QStringLiteral("/\\:*?\"<>|");
    QString out;
    // Replacement comes before trimming, so a leading tab survives as "_" instead of being
    // stripped.
    for (const QChar c : text) out += (c.unicode() < 0x20 || forbidden.contains(c)) ? QLatin1Char('_') : c;
    out = out.trimmed();
    if (out.isEmpty()) return QStringLiteral("chat");
    // The limit counts code points, not UTF-16 units, so the cut cannot split a surrogate pair: 40
    // emoji of two units each are kept whole.
    const QList<uint> codePoints = out.toUcs4();
    if (codePoints.size() > 40) out = QString::fromUcs4(reinterpret_cast<const char32_t*>(codePoints.constData()), 40);
    return out;
}

QString mergeForwardFileName(const QString& title, qint64 lastEmittedAtMs) {
    const QDate date = localTime(lastEmittedAtMs).date();
    return sanitizeExportFileName(title) + QLatin1Char('_') + QString::number(date.year()) + QLatin1Char('-') +
           two(date.month()) + QLatin1Char('-') + two(date.day()) + QStringLiteral(".md");
}

QString mergeForwardArchiveName(const QString& fileName) {
    const qsizetype dot = fileName.lastIndexOf(QLatin1Char('.'));
    // A dot in first place does not start an extension: "a.md" becomes "a.zip", but ".md" becomes
    // ".md.zip".
    return (dot > 0 ? fileName.left(dot) : fileName) + QStringLiteral(".zip");
}

QString escapeMarkdownInline(const QString& text) {
    static const QString special = QStringLiteral("\\`*_[]");
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        if (special.contains(c)) out += QLatin1Char('\\');
        out += c;
    }
    return out;
}

bool looksLikeUserId(const QString& text) {
    static const QRegularExpression pattern(QStringLiteral("^usr_[0-9A-Z]{26}$"));
    return pattern.match(text).hasMatch();
}

QString resolveExportSenderName(bool isGroup, const Message& message, const QString& ownUserId, const QString& ownName,
                                const QString& peerName, const QHash<QString, QString>& resolvedNames) {
    const QString& sender = message.senderId;
    // An empty own id matches nobody, so a message with an empty sender is not taken for the
    // user's own.
    const bool own = !ownUserId.isEmpty() && sender == ownUserId;
    if (own && !ownName.isEmpty()) return ownName;
    // An own message without an own name skips this step, otherwise it would carry the peer's
    // name.
    if (!isGroup && !own && !peerName.isEmpty()) return peerName;
    if (const auto it = resolvedNames.constFind(sender); it != resolvedNames.cend() && !it->isEmpty()) return *it;
    const QString carried = message.senderDisplayName.value_or(QString()).trimmed();
    // A carried name that is only an id is no better than the fallback, which shows the first
    // eight characters of the sender id.
    if (!carried.isEmpty() && !looksLikeUserId(carried)) return carried;
    return sender.left(8);
}

}  // namespace ostrel
