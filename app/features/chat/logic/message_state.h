#pragma once

// The immutable state of one chat's timeline. Every replacement of `items` goes through copyWith
// (or apply, on the notifier's own state), which keeps the list normalised: one message per
// non-empty id (the later-positioned copy wins) and ordered by emitted time, then id.
#include "app/core/models/message.h"
#include "app/core/models/message_reaction.h"

#include <QHash>
#include <QList>
#include <QPair>
#include <QString>
#include <optional>

namespace ostrel {

/// Streamed agent replies by message id, oldest-inserted first. Small (capped), so a list.
class StreamingMap {
public:
    static constexpr int capacity = 32;

    qsizetype size() const { return m_entries.size(); }
    bool isEmpty() const { return m_entries.isEmpty(); }
    bool contains(const QString& id) const { return indexOf(id) >= 0; }
    const Message* find(const QString& id) const;
    /// Replaces the entry in place, or inserts it as the newest.
    void put(const QString& id, Message message);
    void remove(const QString& id);
    /// Drops the oldest-inserted entries until at most `capacity` remain.
    void cap();
    const QList<QPair<QString, Message>>& entries() const { return m_entries; }

    friend bool operator==(const StreamingMap&, const StreamingMap&) = default;

private:
    qsizetype indexOf(const QString& id) const;
    QList<QPair<QString, Message>> m_entries;
};

struct MessageState {
    QList<Message> items;
    StreamingMap streamingById;
    /// Trace id → client message id of own sends waiting for their acknowledgement.
    QHash<QString, QString> pendingTraceToClient;
    QHash<QString, QList<ReactionSummary>> reactionsByMsg;
    /// The signed-in user's current emoji per message.
    QHash<QString, QString> myReactionByMsg;
    bool seeded = false;

    struct Changes {
        std::optional<QList<Message>> items;
        /// The bubbles of this own send, dropped before `appended` is merged: an acknowledged
        /// bubble goes back in under its server id without a pass over the whole timeline.
        std::optional<QString> withoutClientMsgId;
        /// Messages to add to the timeline (after `items` when both are given); cheaper than
        /// passing the whole list when a few messages arrive.
        std::optional<QList<Message>> appended;
        std::optional<StreamingMap> streamingById;
        std::optional<QHash<QString, QString>> pendingTraceToClient;
        std::optional<QHash<QString, QList<ReactionSummary>>> reactionsByMsg;
        std::optional<QHash<QString, QString>> myReactionByMsg;
        std::optional<bool> seeded;
    };
    /// A copy with the given fields replaced; a given `items` is normalised.
    MessageState copyWith(Changes changes) const;
    /// copyWith on this state itself: an arrival is merged in place, in O(log n) plus the items
    /// after its position (none for the usual arrival in order), when nothing else shares the list.
    void apply(Changes changes);

    /// The first item with that id, or null.
    const Message* itemById(const QString& id) const;

private:
    /// The emitted time of every non-empty id in `items`: with it an arrival finds the copy it
    /// replaces by binary search instead of scanning the list. Kept in step by copyWith and apply.
    QHash<QString, qint64> m_emittedAtById;
};

/// The timeline order: emitted time ascending, then id (plain string comparison).
bool timelineLess(const Message& a, const Message& b);
/// Drops earlier copies of a repeated non-empty id, then sorts (stably) when out of order.
QList<Message> normaliseTimeline(QList<Message> items);
/// normaliseTimeline(timeline + added) for an already normalised `timeline`.
QList<Message> appendToTimeline(const QList<Message>& timeline, const QList<Message>& added);

}  // namespace ostrel
