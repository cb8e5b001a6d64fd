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
    if (m_entries.size() > capacity) m_entries.remove(0, m_entries.size() - capacity);
}

bool timelineLess(const Message& a, const Message& b) {
    if (a.emittedAt != b.emittedAt) return a.emittedAt < b.emittedAt;
    return a.id < b.id;
}

namespace {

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
    if (!isOrdered(items)) std::stable_sort(items.begin(), items.end(), timelineLess);
    return items;
}

QList<Message> appendToTimeline(const QList<Message>& timeline, const QList<Message>& added) {
    // The timeline holds each id once and is in order, so every arrival only has to replace the
    // older copy of its id (if any) and find its place: no hashing of every id on each arrival.
    QList<Message> result = timeline;
    result.reserve(timeline.size() + added.size());
    for (const Message& m : added) {
        if (!m.id.isEmpty()) {
            for (qsizetype i = result.size() - 1; i >= 0; --i) {
                if (result[i].id == m.id) {
                    result.removeAt(i);
                    break;
                }
            }
        }
        if (result.isEmpty() || !timelineLess(m, result.last())) {
            result.push_back(m);
        } else {
            result.insert(std::upper_bound(result.begin(), result.end(), m, timelineLess), m);
        }
    }
    return result;
}

MessageState MessageState::copyWith(Changes changes) const {
    MessageState next = *this;
    if (changes.items) next.items = normaliseTimeline(std::move(*changes.items));
    if (changes.appended) next.items = appendToTimeline(next.items, *changes.appended);
    if (changes.streamingById) next.streamingById = std::move(*changes.streamingById);
    if (changes.pendingTraceToClient) next.pendingTraceToClient = std::move(*changes.pendingTraceToClient);
    if (changes.reactionsByMsg) next.reactionsByMsg = std::move(*changes.reactionsByMsg);
    if (changes.myReactionByMsg) next.myReactionByMsg = std::move(*changes.myReactionByMsg);
    if (changes.seeded) next.seeded = *changes.seeded;
    return next;
}

const Message* MessageState::itemById(const QString& id) const {
    for (const Message& m : items) {
        if (m.id == id) return &m;
    }
    return nullptr;
}

}  // namespace ostrel
