/*
 * Keeps a chat's timeline sorted by time then id, with each non-empty id present once, and tracks
 * open streams in a small insertion-ordered map. Changes arrive as a set of optional fields:
 * copyWith copies the state and apply fills in those that are set. Beside the items, the state
 * holds an index from id to emitted time, which lets a message be found by binary search instead
 * of a scan. That search relies on the order and the index both being right, so whatever alters
 * the items must update the index too.
 */
#include "app/features/chat/logic/message_state.h"

#include <QSet>
#include <algorithm>

namespace ostrel {

qsizetype StreamingMap::indexOf(const QString& id) const {
    for (qsizetype i = 0; i < m_entries.size(); ++i) {
        if (m_entries[i].first == id) return i;
    }
    return -1;
}

const Message* StreamingMap::find(const QString& id) const {
    const qsizetype i = indexOf(id);
    return i < 0 ? nullptr : &m_entries[i].second;
}

void StreamingMap::put(const QString& id, Message message) {
    const qsizetype i = indexOf(id);
    if (i >= 0) {
        // An update keeps the entry's place, so cap() evicts by when a stream was first put, not
        // by when it last grew.
        m_entries[i].second = std::move(message);
    } else {
        m_entries.push_back({id, std::move(message)});
    }
}

void StreamingMap::remove(const QString& id) {
    const qsizetype i = indexOf(id);
    if (i >= 0) m_entries.removeAt(i);
}

void StreamingMap::cap() {
    // Entries are in insertion order, so with two over capacity the two oldest go.
    if (m_entries.size() > capacity) m_entries.remove(0, m_entries.size() - capacity);
}

bool timelineLess(const Message& a, const Message& b) {
    if (a.emittedAt != b.emittedAt) return a.emittedAt < b.emittedAt;
    // The id breaks ties, giving messages with equal times a definite place that a binary search
    // can find.
    return a.id < b.id;
}

namespace {

// The last copy of an id wins, and messages without an id are all kept. The first pass only looks
// for a repeat, so a list without one is returned without being rebuilt.
QList<Message> dedupById(QList<Message> items) {
    QSet<QString> seen;
    seen.reserve(items.size());
    bool repeated = false;
    for (const Message& m : items) {
        if (m.id.isEmpty()) continue;
        if (seen.contains(m.id)) {
            repeated = true;
            break;
        }
        seen.insert(m.id);
    }
    if (!repeated) return items;

    seen.clear();
    QList<Message> kept;
    kept.reserve(items.size());
    // Walking backwards meets the newest copy first: a, b, a' is collected as a', b and then
    // reversed to b, a'.
    for (qsizetype i = items.size() - 1; i >= 0; --i) {
        const Message& m = items[i];
        if (!m.id.isEmpty()) {
            if (seen.contains(m.id)) continue;
            seen.insert(m.id);
        }
        kept.push_back(m);
    }
    std::reverse(kept.begin(), kept.end());
    return kept;
}

bool isOrdered(const QList<Message>& items) {
    for (qsizetype i = 1; i < items.size(); ++i) {
        if (timelineLess(items[i], items[i - 1])) return false;
    }
    return true;
}

}  // namespace

QList<Message> normaliseTimeline(QList<Message> items) {
    items = dedupById(std::move(items));
    // The stable sort leaves messages equal in both time and id, such as those without an id, in
    // their given order.
    if (!isOrdered(items)) std::stable_sort(items.begin(), items.end(), timelineLess);
    return items;
}

namespace {

QHash<QString, qint64> emittedAtByIdOf(const QList<Message>& items) {
    QHash<QString, qint64> times;
    times.reserve(items.size());
    for (const Message& m : items) {
        if (!m.id.isEmpty()) times.insert(m.id, m.emittedAt);
    }
    return times;
}

/// Where the item with this id and emitted time sits in a normalised timeline, or -1.
qsizetype timelinePositionOf(const QList<Message>& items, const QString& id, qint64 emittedAt) {
    const auto at = std::lower_bound(items.cbegin(), items.cend(), std::pair(emittedAt, &id),
                                     [](const Message& m, const std::pair<qint64, const QString*>& key) {
                                         if (m.emittedAt != key.first) return m.emittedAt < key.first;
                                         return m.id < *key.second;
                                     });
    // The search stops at the first item not below the key, which may be a different message, so
    // the id has to be checked.
    if (at == items.cend() || at->id != id) return -1;
    return at - items.cbegin();
}

/// Each arrival replaces the older copy of its id (found through `times`) and takes its place
/// in time-then-id order; the usual arrival, newer than everything, is appended.
void mergeTimelineArrivals(QList<Message>& items, QHash<QString, qint64>& times, const QList<Message>& added) {
    for (const Message& m : added) {
        if (!m.id.isEmpty()) {
            const auto known = times.constFind(m.id);
            if (known != times.constEnd()) {
                // The old copy sits at its old time, so it must be found before the index takes
                // the new time below.
                const qsizetype old = timelinePositionOf(items, m.id, known.value());
                if (old >= 0) items.removeAt(old);
            }
            times.insert(m.id, m.emittedAt);
        }
        if (items.isEmpty() || !timelineLess(m, items.last())) {
            items.push_back(m);
        } else {
            // Inserting at the upper bound puts an arrival after the items equal to it, matching
            // the append above.
            items.insert(std::upper_bound(items.begin(), items.end(), m, timelineLess), m);
        }
    }
}

}  // namespace

QList<Message> appendToTimeline(const QList<Message>& timeline, const QList<Message>& added) {
    QList<Message> result = timeline;
    QHash<QString, qint64> times = emittedAtByIdOf(result);
    // The timeline passed in must already be normalised, since old copies are located by binary
    // search.
    mergeTimelineArrivals(result, times, added);
    return result;
}

MessageState MessageState::copyWith(Changes changes) const {
    MessageState next = *this;
    next.apply(std::move(changes));
    return next;
}

void MessageState::apply(Changes changes) {
    // The steps run in a fixed order: replace the items, drop a client id, then merge arrivals. An
    // arrival carrying the client id being dropped therefore survives.
    if (changes.items) {
        items = normaliseTimeline(std::move(*changes.items));
        m_emittedAtById = emittedAtByIdOf(items);
    }
    if (changes.withoutClientMsgId) {
        // Own sends are among the newest items: look from the end.
        for (qsizetype i = items.size() - 1; i >= 0; --i) {
            if (items.at(i).clientMsgId != *changes.withoutClientMsgId) continue;
            if (!items.at(i).id.isEmpty()) m_emittedAtById.remove(items.at(i).id);
            // Going backwards, a removal shifts only items already visited, and the loop carries
            // on to remove further matches.
            items.removeAt(i);
        }
    }
    if (changes.appended) mergeTimelineArrivals(items, m_emittedAtById, *changes.appended);
    if (changes.streamingById) streamingById = std::move(*changes.streamingById);
    if (changes.pendingTraceToClient) pendingTraceToClient = std::move(*changes.pendingTraceToClient);
    if (changes.reactionsByMsg) reactionsByMsg = std::move(*changes.reactionsByMsg);
    if (changes.myReactionByMsg) myReactionByMsg = std::move(*changes.myReactionByMsg);
    if (changes.seeded) seeded = *changes.seeded;
}

const Message* MessageState::itemById(const QString& id) const {
    // Messages without an id are not in the index, so the first one is found by scanning.
    if (id.isEmpty()) {
        for (const Message& m : items) {
            if (m.id.isEmpty()) return &m;
        }
        return nullptr;
    }
    const auto known = m_emittedAtById.constFind(id);
    if (known == m_emittedAtById.constEnd()) return nullptr;
    const qsizetype at = timelinePositionOf(items, id, known.value());
    // The pointer leads into items and holds only until they next change.
    return at < 0 ? nullptr : &items[at];
}

}  // namespace ostrel
