// The streamed agent replies of MessageNotifier: bubbles opened by "message.created", grown by
// "message.add" deltas in sequence order, closed by "message.done" or "message.failed", and
// replaced by the final "message.reply".
#include "app/features/chat/logic/message_notifier.h"

#include "app/core/network/ws/inbound_message_mapper.h"
#include "app/features/chat/logic/stream_delta.h"
#include "app/framework/json/json.h"

namespace ostrel {

// ---- streamed agent replies -----------------------------------------------------------------

bool MessageNotifier::isSealedInTimeline(const QString& id) const {
    // A stream frame replayed after the stream ended (its bubble untracked, or replaced by the
    // final reply) must not open the bubble again over the finished text.
    const Message* item = state().itemById(id);
    // An id absent from the timeline is not sealed, and neither is one whose bubble is still
    // streaming. Both sent and failed bubbles count as sealed.
    return item && item->localStatus != LocalStatus::streaming;
}

// The same message enters the timeline and the streaming map in one publish, so later deltas can
// find it in both places.
void MessageNotifier::appendStreaming(const Message& message) {
    StreamingMap streaming = state().streamingById;
    streaming.put(message.id, message);
    // Only the tracking entry is evicted here; the bubble itself stays in the timeline.
    streaming.cap();
    publish({.appended = QList<Message>{message}, .streamingById = std::move(streaming)});
}

// Swaps one bubble and updates its tracking in a single publish. An untrackId wins over a trackId,
// and with neither the map keeps its entries.
void MessageNotifier::replaceByIdentity(const Message& old, const Message& replacement,
                                        const std::optional<QString>& trackId, const std::optional<QString>& untrackId) {
    QList<Message> items = state().items;
    // The match is on the whole message, not just its id, so callers pass the copy they read from
    // the streaming map.
    const qsizetype at = items.indexOf(old);
    if (at >= 0) {
        items[at] = replacement;
    } else {
        items.push_back(replacement);
    }
    StreamingMap streaming = state().streamingById;
    if (untrackId) {
        streaming.remove(*untrackId);
        // Deltas still waiting behind a gap have no bubble to grow once the stream is untracked,
        // so they go with it.
        m_bufferedDeltas.remove(*untrackId);
    } else if (trackId) {
        streaming.put(*trackId, replacement);
    }
    streaming.cap();
    publish({.items = std::move(items), .streamingById = std::move(streaming)});
}

QCoro::Task<void> MessageNotifier::onStreamStart(Envelope envelope) {
    const AliveToken alive = aliveToken();
    if (envelope.chatId.value_or(QString()) != m_chatId) co_return;
    auto mapping = mapAndStamp(std::move(envelope));
    Message message = co_await mapping;
    // The notifier may be gone by the time the mapping resumes. The token is tested first so that
    // m_disposed is not read from a destroyed object.
    if (!alive || m_disposed) co_return;
    // A delta may have opened this bubble already, even during the await; appending the created
    // message again would overwrite the text it has gathered.
    if (message.id.isEmpty() || state().streamingById.contains(message.id)) co_return;
    if (isSealedInTimeline(message.id)) co_return;
    appendStreaming(message);
}

void MessageNotifier::applyDelta(const QString& id, qint64 sequence, const QList<Fragment>& delta) {
    const Message* tracked = state().streamingById.find(id);
    if (!tracked) return;
    // Copied because the pointer leads into the current state, which replaceByIdentity publishes
    // over.
    const Message old = *tracked;
    const Message updated = old.copyWith({
        .fragments = appendTextFragments(old.fragments, delta),
        .localStatus = LocalStatus::streaming,
        .streaming = old.streaming.copyWith({.sequence = sequence}),
    });
    replaceByIdentity(old, updated, id, std::nullopt);
}

void MessageNotifier::flushBufferedDeltas(const QString& id) {
    // Deltas buffered behind a gap that never filled are applied in order rather than lost.
    auto buffered = m_bufferedDeltas.take(id);
    // With 4 applied and 6 and 7 buffered, this appends 6 then 7 and leaves the sequence at 7; a 5
    // arriving afterwards is dropped as already passed.
    for (auto it = buffered.cbegin(); it != buffered.cend(); ++it) applyDelta(id, it.key(), it.value());
}

QCoro::Task<void> MessageNotifier::onStreamDelta(Envelope envelope) {
    if (envelope.chatId.value_or(QString()) != m_chatId || m_disposed) co_return;
    bool typeError = false;
    const QString id = payloadMessageId(envelope, &typeError);
    if (typeError || id.isEmpty()) co_return;
    const Json& payload = *envelope.payload;
    const QList<Fragment> delta = parseDeltaFragments(payload);
    const std::optional<Json> meta = parseStreamingMeta(payload);

    const Message* tracked = state().streamingById.find(id);
    if (!tracked) {
        // A delta can arrive before its "message.created", in which case it opens the bubble
        // itself, starting from the sequence in its own metadata.
        if (isSealedInTimeline(id)) co_return;
        Message message = fromWire(envelope);
        StreamingState streaming = StreamingState::fromJson(meta.value_or(Json::object()));
        message = message.copyWith({.fragments = delta,
                                    .localStatus = LocalStatus::streaming,
                                    .streaming = streaming.copyWith({.status = StreamingStatus::streaming})});
        appendStreaming(message);
        co_return;
    }

    // Deltas are applied strictly in sequence: one already applied (a replay) is dropped, one
    // that runs ahead waits for the missing one.
    const qint64 applied = tracked->streaming.sequence;
    const std::optional<qint64> given = meta ? jsonInt(*meta, "sequence") : std::nullopt;
    // A delta without a sequence counts as the next one: after 4 it is taken as 5.
    const qint64 sequence = given.value_or(applied + 1);
    if (sequence <= applied) co_return;
    if (sequence > applied + 1) {
        // Keyed by sequence, so a repeated early delta replaces its buffered copy instead of
        // adding its text twice.
        m_bufferedDeltas[id].insert(sequence, delta);
        co_return;
    }
    applyDelta(id, sequence, delta);
    // Applying one delta may close a gap. With 3 applied and 5 waiting, the arrival of 4 is
    // applied above, then this loop takes 5 and erases the emptied buffer. The tracked message is
    // looked up on each pass because applyDelta has published a new one.
    for (;;) {
        auto bufferIt = m_bufferedDeltas.find(id);
        if (bufferIt == m_bufferedDeltas.end()) break;
        const Message* now = state().streamingById.find(id);
        const qint64 next = now ? now->streaming.sequence + 1 : -1;
        // Anything at or below the applied sequence is a replay of an applied delta.
        while (!bufferIt->isEmpty() && bufferIt->firstKey() < next) bufferIt->erase(bufferIt->begin());
        if (bufferIt->isEmpty()) {
            m_bufferedDeltas.erase(bufferIt);
            break;
        }
        // Another gap remains, so the rest stays buffered for a later delta or for the flush when
        // the stream ends.
        if (bufferIt->firstKey() != next) break;
        const QList<Fragment> following = bufferIt->take(next);
        applyDelta(id, next, following);
    }
}

QCoro::Task<void> MessageNotifier::onStreamDone(Envelope envelope) {
    if (m_disposed) co_return;
    bool typeError = false;
    const QString id = payloadMessageId(envelope, &typeError);
    if (typeError || id.isEmpty() || !state().streamingById.contains(id)) co_return;
    // The flush must come before the copy below, or the finished bubble would be built from text
    // lacking the buffered deltas.
    flushBufferedDeltas(id);
    const Message old = *state().streamingById.find(id);
    const Message done = old.copyWith({.localStatus = LocalStatus::sent,
                                       .streaming = old.streaming.copyWith({.status = StreamingStatus::done})});
    // The finished stream stays tracked so that onReply can still find it and replace it with the
    // final reply.
    replaceByIdentity(old, done, id, std::nullopt);
}

QCoro::Task<void> MessageNotifier::onStreamFailed(Envelope envelope) {
    if (m_disposed) co_return;
    bool typeError = false;
    const QString id = payloadMessageId(envelope, &typeError);
    if (typeError || id.isEmpty()) co_return;
    const Message* tracked = state().streamingById.find(id);
    if (!tracked) co_return;
    const Message old = *tracked;
    // The text received so far is kept. Untracking drops the buffered deltas, and the failed
    // status makes isSealedInTimeline turn away replayed frames.
    replaceByIdentity(old, old.copyWith({.localStatus = LocalStatus::failed}), std::nullopt, id);
}

QCoro::Task<void> MessageNotifier::onReply(Envelope envelope) {
    const AliveToken alive = aliveToken();
    if (envelope.chatId.value_or(QString()) != m_chatId) co_return;
    auto mapping = mapAndStamp(std::move(envelope));
    Message reply = co_await mapping;
    if (!alive || m_disposed) co_return;

    if (!reply.id.isEmpty()) {
        // A reply under the stream's own id replaces the bubble whether or not "message.done" came
        // first.
        if (const Message* tracked = state().streamingById.find(reply.id)) {
            const Message old = *tracked;
            replaceByIdentity(old, reply, std::nullopt, reply.id);
            co_return;
        }
    }
    // A final reply under another id consolidates the sender's latest finished stream, never
    // another agent's bubble.
    const QPair<QString, Message>* latest = nullptr;
    for (const auto& entry : state().streamingById.entries()) {
        // A stream still running is passed over, so a reply under another id does not cut it
        // short.
        if (entry.second.streaming.status != StreamingStatus::done) continue;
        if (entry.second.senderId != reply.senderId) continue;
        // On equal times the later entry in the map wins.
        if (!latest || entry.second.emittedAt >= latest->second.emittedAt) latest = &entry;
    }
    if (latest) {
        // Key and message are copied out because latest points into the state about to be
        // replaced.
        const QString key = latest->first;
        const Message old = latest->second;
        replaceByIdentity(old, reply, std::nullopt, key);
        co_return;
    }
    publish({.appended = QList<Message>{std::move(reply)}});
}

}  // namespace ostrel
