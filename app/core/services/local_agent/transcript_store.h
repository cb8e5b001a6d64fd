#pragma once

#include "app/framework/json/json_fwd.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>

namespace ostrel {

class Clock;

enum class TranscriptRole { owner, self, other };
QString toWire(TranscriptRole role);

/// One file attached to a transcript entry.
struct TranscriptFile {
    QString name;
    /// "files/" + the archived name, relative to the conversation folder; none once evicted or
    /// when no copy could be made.
    std::optional<QString> path;
    qint64 bytes = 0;

    static std::optional<TranscriptFile> fromJson(const Json& json);
    Json toJson() const;
    friend bool operator==(const TranscriptFile&, const TranscriptFile&) = default;
};

/// One line of a transcript.
struct TranscriptEntry {
    QString ts;
    QString id;
    QString from;
    QString name;
    TranscriptRole role = TranscriptRole::other;
    QString text;
    QList<TranscriptFile> files;

    /// None for a line that cannot be used; a boundary line gives the boundary entry.
    static std::optional<TranscriptEntry> fromJson(const Json& json);
    Json toJson() const;
    friend bool operator==(const TranscriptEntry&, const TranscriptEntry&) = default;
};

/// The conversation log of a local agent inside its workspace: one folder per conversation under
/// "ostrel/memory/conversations", the entries as JSON lines in one shard per local month, and
/// copies of the exchanged files in the folder "files".
///
/// Appends, boundaries, deletions and the shard rewrites of an eviction take turns in the store's
/// queue; the file work itself (shard reads and rewrites, archiving, the quota walk) runs on
/// worker threads. A shard is only ever replaced whole (path + ".tmp", then rename), so a reader
/// never sees half of one. The quota pass and deletions follow no symbolic link and delete only
/// regular files in the "files" folder of a conversation: the agent program can write into its
/// workspace.
class TranscriptStore {
public:
    static constexpr qint64 kDefaultMediaQuota = 2147483648;  // 2 GiB
    static constexpr int kDefaultBudgetChars = 8000;
    static inline const QString kBoundaryId = QStringLiteral("__new__");

    TranscriptStore(QString workspace, std::shared_ptr<const Clock> clock, qint64 mediaQuota = kDefaultMediaQuota);
    ~TranscriptStore();

    QString root() const;
    QString dirFor(const QString& conversationId) const;

    static QString safeSegment(const QString& text);
    static QString shardName(const QDateTime& local);
    /// ISO-8601 local time with milliseconds and the UTC offset ("+hh:mm" or "-hh:mm").
    static QString stampOf(const QDateTime& time);
    QString stamp() const;

    /// Writes the entry once: an id this store has seen in the conversation is skipped.
    QCoro::Task<void> append(QString conversationId, TranscriptEntry entry);
    QCoro::Task<void> markBoundary(QString conversationId);
    /// The newest entries after the last boundary, oldest first, within `budgetChars` (the
    /// newest entry is always taken).
    QCoro::Task<QList<TranscriptEntry>> recent(QString conversationId, int budgetChars = kDefaultBudgetChars);
    QCoro::Task<std::optional<QString>> archiveBytes(QString conversationId, QByteArray bytes, QString messageId,
                                                     QString fileName);
    QCoro::Task<std::optional<QString>> archiveMedia(QString conversationId, QString messageId, QString fileName,
                                                     QString sourcePath);
    /// Deletes archived copies, oldest first, until their total fits the quota, and marks each
    /// evicted in its conversation's shards.
    QCoro::Task<void> enforceMediaQuota();
    /// Removes the entry's lines and archived files; the id is never appended again by this store.
    QCoro::Task<void> deleteEntry(QString conversationId, QString messageId);

private:
    struct State;
    static QCoro::Task<void> markEvicted(std::shared_ptr<State> state, QString conversationDir, QString relativePath);

    std::shared_ptr<State> m_state;
};

}  // namespace ostrel
