/*
 * Holds group messages back so that several reach the callback as one batch. accept gates a
 * message, adds it to its chat's batch and then either flushes at once or relies on two timers, a
 * debounce that later messages renew and a ceiling that stays put. Each of these ways ends in
 * flush, which takes the chat out of the map.
 */
#include "app/features/local_agents/logic/channel/group_coalescer.h"

#include <algorithm>

namespace ostrel {

GroupCoalescer::GroupCoalescer(Scheduler& scheduler, FlushCallback onFlush)
    : m_scheduler(scheduler), m_onFlush(std::move(onFlush)) {}

GroupCoalescer::~GroupCoalescer() { dispose(); }

GateOutcome GroupCoalescer::accept(const AcceptedInbound& message, const GroupSettings& settings) {
    // Tested first, so a muted group drops even a message that mentions the agent.
    if (settings.muted) return GateOutcome::muted;
    if (settings.replyMode == QLatin1String("mention") && !message.mentionsUs) return GateOutcome::notMentioned;
    if (m_disposed) return GateOutcome::enqueued;
    std::shared_ptr<Chat>& chat = m_chats[message.chatId];
    if (!chat) chat = std::make_shared<Chat>();
    chat->batch.push_back(message);
    const QString chatId = message.chatId;
    if (message.mentionsUs) {
        flush(chatId);
        return GateOutcome::flushNow;
    }
    const std::chrono::milliseconds delay = std::chrono::seconds(std::max(0, settings.batchDelaySeconds));
    *chat->debounce = m_scheduler.singleShot(delay, [this, chatId] { flush(chatId); });
    // Started only by a batch's first message. With a delay of 10 s and a message every 5 s the
    // debounce keeps moving and the batch goes out at 30 s; a delay of 60 s gives a ceiling of 60
    // s.
    if (!chat->ceiling->isActive()) {
        const std::chrono::milliseconds ceiling = std::max<std::chrono::milliseconds>(delay, minimumCeiling);
        *chat->ceiling = m_scheduler.singleShot(ceiling, [this, chatId] { flush(chatId); });
    }
    return GateOutcome::enqueued;
}

void GroupCoalescer::flush(const QString& chatId) {
    // Taken out before the callback, so a message accepted while that runs opens a new batch.
    const std::shared_ptr<Chat> chat = m_chats.take(chatId);
    if (!chat) return;
    chat->debounce->cancel();
    chat->ceiling->cancel();
    // dropMessage can empty a batch and leave its timers running, so there may be nothing to
    // deliver.
    if (chat->batch.isEmpty() || m_disposed) return;
    m_onFlush(chatId, std::move(chat->batch));
}

void GroupCoalescer::dropMessage(const QString& chatId, const QString& messageId) {
    const auto it = m_chats.find(chatId);
    if (it == m_chats.end()) return;
    (*it)->batch.removeIf([&](const AcceptedInbound& message) { return message.messageId == messageId; });
}

void GroupCoalescer::discard(const QString& chatId) {
    if (const std::shared_ptr<Chat> chat = m_chats.take(chatId)) {
        chat->debounce->cancel();
        chat->ceiling->cancel();
    }
}

void GroupCoalescer::dispose() {
    m_disposed = true;
    for (const std::shared_ptr<Chat>& chat : std::as_const(m_chats)) {
        chat->debounce->cancel();
        chat->ceiling->cancel();
    }
    m_chats.clear();
}

}  // namespace ostrel
