/*
 * Works out an archive's file name, attachment names, chat entries and transcript texts from the
 * chats and messages passed in. The media plan gives each attachment its final name, and the map
 * derived from that plan is what the transcript entries receive, so the text names the files as
 * they are packed. A chat becomes an ArchiveChatSource whose functions carry copied values and can
 * be called long after the builder returned. The planner's name deduper is the one state kept
 * between calls, so one planner serves one chat, page by page in order.
 */
#include "app/features/chat_archive/logic/archive_plan.h"

#include "app/core/providers/auth_notifier.h"
#include "app/features/chat/logic/merged_forward.h"
#include "app/framework/state/provider_container.h"
#include "app/l10n/app_localizations.h"

#include <QDate>
#include <algorithm>

namespace ostrel {

namespace {

// A time of zero or less means no known date and gives eight zeros, which keeps the stamp at a
// fixed width. Other times become the local calendar day, so the same instant can give different
// dates on devices in different time zones.
QString stampDate(qint64 ms) {
    if (ms <= 0) return QStringLiteral("00000000");
    return QDateTime::fromMSecsSinceEpoch(ms).toLocalTime().date().toString(QStringLiteral("yyyyMMdd"));
}

}  // namespace

QString archiveFileName(qint64 conversationCount, qint64 firstEmittedAt, qint64 lastEmittedAt, const QString& ownerUserId,
                        ArchiveScope scope, const std::optional<QString>& singleTitle) {
    const QString stamp = stampDate(firstEmittedAt) + QLatin1Char('-') + stampDate(lastEmittedAt);
    // A missing or blank title falls through to the general name below even for a single chat, so
    // the file name never starts with a bare underscore because of an empty title.
    if (scope == ArchiveScope::single && singleTitle && !singleTitle->trimmed().isEmpty())
        return sanitizeExportFileName(*singleTitle) + QLatin1Char('_') + stamp + QStringLiteral(".zip");
    // With three chats chosen and no full scope this part reads "3chats", and the whole name
    // becomes "ostrel-archive-3chats-", the account tail, "-", the two dates and ".zip".
    const QString scopePart =
        scope == ArchiveScope::all ? QStringLiteral("all") : QString::number(conversationCount) + QStringLiteral("chats");
    return QStringLiteral("ostrel-archive-") + scopePart + QLatin1Char('-') + accountTail(ownerUserId) + QLatin1Char('-') +
           stamp + QStringLiteral(".zip");
}

// Names are drawn from the member deduper, so a name used on an earlier page still counts on the
// next one. Planning the same messages in another order can give them different names.
QList<ArchiveMediaRef> ArchiveMediaPlanner::plan(const QList<Message>& messages) {
    QList<ArchiveMediaRef> refs;
    for (const Message& message : messages) {
        for (qsizetype i = 0; i < message.fragments.size(); ++i) {
            const MediaFragment* media = message.fragments[i].as<MediaFragment>();
            if (!media) continue;
            ArchiveMediaRef ref;
            ref.messageId = message.id;
            // Fragments that are not media are skipped but still counted: in a message of one text
            // followed by one image, the image gets index 1, not 0.
            ref.index = int(i);
            ref.kind = media->kind;
            ref.url = media->url;
            ref.localPath = media->localPath;
            ref.fileName = m_names.next(archiveMediaFileName(*media, message.id));
            refs.push_back(std::move(ref));
        }
    }
    return refs;
}

// Starts with a fresh deduper, so the list has to hold the whole chat. Calling this once per page
// would let two pages use the same name.
QList<ArchiveMediaRef> planConversationMedia(const QList<Message>& messages) {
    ArchiveMediaPlanner planner;
    return planner.plan(messages);
}

QHash<QString, QStringList> markdownAttachmentNames(const QList<ArchiveMediaRef>& plan) {
    QHash<QString, QStringList> names;
    for (const ArchiveMediaRef& ref : plan) {
        // A message with nothing but audio gets no key at all. For an image, an audio clip and a
        // file the list holds two names, so a position in it is not the fragment index.
        if (ref.kind == QLatin1String("audio")) continue;
        names[ref.messageId].push_back(ref.fileName);
    }
    return names;
}

std::optional<ArchiveConversationEntry> conversationEntryOf(const QString& chatId, const QString& type, const QString& title,
                                                            const QString& avatarUrl, const QList<Message>& messages) {
    // Besides leaving empty chats out, this keeps the dereference of the two iterators below
    // valid, since both would be the end iterator for an empty list.
    if (messages.isEmpty()) return std::nullopt;
    ArchiveConversationEntry entry;
    entry.chatId = chatId;
    entry.type = type;
    entry.title = title;
    entry.avatarUrl = avatarUrl;
    entry.messageCount = messages.size();
    // The times are searched for rather than taken from the ends of the list, so the entry is
    // right whatever order the messages come in.
    const auto [lowest, highest] = std::minmax_element(
        messages.begin(), messages.end(), [](const Message& a, const Message& b) { return a.emittedAt < b.emittedAt; });
    entry.firstEmittedAt = lowest->emittedAt;
    entry.lastEmittedAt = highest->emittedAt;
    return entry;
}

// Takes the first and last message as the time range without searching, so the list must run from
// oldest to newest. Messages sent at 1000 and 5000 give a count of 2, that range, and a file name
// made from 5000.
ArchiveMarkdownDoc ArchiveChatSource::buildTranscript(const QList<Message>& messages,
                                                      const QHash<QString, QStringList>& attachmentNames,
                                                      const QDateTime& exportTime) const {
    ArchiveTranscriptSummary summary;
    summary.messageCount = messages.size();
    if (!messages.isEmpty()) {
        summary.firstEmittedAt = messages.first().emittedAt;
        summary.lastEmittedAt = messages.last().emittedAt;
    }
    return {transcriptFileName(summary.lastEmittedAt),
            transcriptOpening(summary, exportTime) + transcriptEntries(messages, attachmentNames, exportTime) + transcriptEnd};
}

// The signed-in user is read once, here, and the source keeps that id and name. With nobody signed
// in both are empty strings.
ArchiveChatSource buildArchiveChatSource(const ArchivableChat& chat, const AppLocalizations& texts,
                                         ProviderContainer& providers) {
    const AuthState auth = providers.read(authProvider).state();
    const QString selfId = auth.user ? auth.user->id : QString();
    const QString selfName = auth.user ? auth.user->nickname : QString();
    return buildArchiveChatSource(chat, texts, selfId, selfName);
}

ArchiveChatSource buildArchiveChatSource(const ArchivableChat& chat, const AppLocalizations& texts, const QString& selfId,
                                         const QString& selfName) {
    ArchiveChatSource source;
    source.chatId = chat.chatId;
    source.type = chat.type;
    source.title = chat.title;
    source.avatarUrl = chat.avatarUrl;
    source.displayTitle = texts.chatMergeForwardTitle1on1(chat.title);
    // The catalogues live as long as the process; the functions keep a pointer, not a copy.
    const AppLocalizations* catalogue = &texts;
    // Plain locals are captured by value below because a reference to the local source would
    // dangle once it is returned.
    const QString displayTitle = source.displayTitle;
    const QString title = chat.title;
    const bool isGroup = chat.isGroup();
    source.transcriptFileName = [displayTitle](qint64 lastEmittedAt) { return mergeForwardFileName(displayTitle, lastEmittedAt); };
    source.transcriptOpening = [catalogue, title, displayTitle](const ArchiveTranscriptSummary& summary, const QDateTime& exportTime) {
        return mergeForwardMarkdownOpening(title, displayTitle, exportTime, *catalogue, summary.messageCount,
                                           summary.firstEmittedAt, summary.lastEmittedAt);
    };
    source.transcriptEntries = [catalogue, title, isGroup, selfId, selfName](
                                   const QList<Message>& messages, const QHash<QString, QStringList>& names,
                                   const QDateTime& exportTime) {
        // In a one-to-one chat the chat's title doubles as the other person's name. A group has no
        // single peer, so the name is left empty there.
        const QString peerName = isGroup ? QString() : title;
        const ExportSenderName senderName = [isGroup, selfId, selfName, peerName](const Message& message) {
            return resolveExportSenderName(isGroup, message, selfId, selfName, peerName);
        };
        return mergeForwardMarkdownEntries(names, exportTime, *catalogue, messages, senderName, nullptr);
    };
    return source;
}

}  // namespace ostrel
