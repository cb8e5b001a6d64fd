#pragma once

// What the archive reads of and writes to the local message store: the chats that can be
// exported, a chat's archivable rows page by page, the ids already stored, and a missing chat row.
#include "app/core/db/database_open.h"
#include "app/core/db/message_row.h"
#include "app/framework/state/future_provider.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>

namespace ostrel {

class RecallTombstoneRepository;

/// One chat the export page offers.
struct ArchivableChat {
    QString chatId;
    QString type;
    /// Never empty.
    QString title;
    QString avatarUrl;
    bool isAgent = false;
    qint64 messageCount = 0;

    bool isGroup() const { return type == QStringLiteral("group"); }
    friend bool operator==(const ArchivableChat&, const ArchivableChat&) = default;
};

/// The offered chat of one listing row; the user's remark for the peer (`remarks`: peer id ->
/// remark), then the peer JSON, only fill what the row leaves empty.
ArchivableChat archivableChatFrom(const QString& avatarUrl, const QString& chatId, const QString& peerJson,
                                  const QString& title, const QString& type, qint64 messageCount,
                                  const QHash<QString, QString>& remarks = {});

/// Every chat with stored messages, most messages first; empty without a database.
extern const FutureProvider<QList<ArchivableChat>> archivableConversationsProvider;

/// Where a page of a chat's rows ends: the next page starts after it.
struct ArchiveRowCursor {
    qint64 emittedAt = 0;
    QString id;
    friend bool operator==(const ArchiveRowCursor&, const ArchiveRowCursor&) = default;
};

/// Rows one read brings at most: a long history is never held whole.
inline constexpr int kArchiveRowPageSize = 500;

/// A chat's message rows by send time, then id, after `after` (from the start when none), at
/// most `limit`.
QCoro::Task<QList<MessageRow>> loadArchiveRows(DatabaseHandle db, QString chatId, std::optional<ArchiveRowCursor> after = {},
                                               int limit = kArchiveRowPageSize);

/// One page of archivable rows and where the next page starts (none after the last page). A page
/// may hold fewer rows than were read, even none, when recalled messages were left out.
struct ArchiveRowPage {
    QList<MessageRow> rows;
    std::optional<ArchiveRowCursor> next;
};

/// Reads one page of a chat's archivable rows after a cursor.
using ArchiveRowLoader = std::function<QCoro::Task<ArchiveRowPage>(QString chatId, std::optional<ArchiveRowCursor> after)>;

/// loadArchiveRows in pages of kArchiveRowPageSize, without the messages the tombstones hold.
ArchiveRowLoader archiveRowLoader(DatabaseHandle db, std::shared_ptr<RecallTombstoneRepository> tombstones);

/// The ids among `ids` that the messages table holds.
QCoro::Task<QSet<QString>> archiveStoredMessageIds(DatabaseHandle db, QStringList ids);

/// Creates the chat row, cached at `nowMs`, when none has this id; an existing row is left as it is.
QCoro::Task<void> ensureChatRow(DatabaseHandle db, QString avatarUrl, QString chatId, QString title, QString type,
                                qint64 nowMs);

}  // namespace ostrel
