/*
 * Maps each open chat to the callback that removes messages from its timeline, with the
 * registering owner kept beside it to guard removal.
 */
#include "app/core/network/ws/live_chat_sink_registry.h"

namespace ostrel {

void LiveChatSinkRegistry::registerSink(const QString& chatId, const void* owner, Dropper dropper) {
    if (chatId.isEmpty()) return;
    // Inserting overwrites, so the latest registration wins.
    m_entries.insert(chatId, Entry{owner, std::move(dropper)});
}

void LiveChatSinkRegistry::unregisterSink(const QString& chatId, const void* owner) {
    const auto it = m_entries.constFind(chatId);
    // The owner pointer is only compared, not dereferenced.
    if (it != m_entries.constEnd() && it->owner == owner) m_entries.erase(it);
}

std::optional<LiveChatSinkRegistry::Dropper> LiveChatSinkRegistry::dropperFor(const QString& chatId) const {
    const auto it = m_entries.constFind(chatId);
    if (it == m_entries.constEnd()) return std::nullopt;
    // Returned as a copy, which later changes to the map do not affect.
    return it->dropper;
}

const Provider<std::shared_ptr<LiveChatSinkRegistry>> liveChatSinkRegistryProvider{
    QStringLiteral("liveChatSinkRegistryProvider"), [](Ref&) { return std::make_shared<LiveChatSinkRegistry>(); }};

}  // namespace ostrel
