/*
 * Holds a callback and a chat for each recall awaiting its answer, keyed by trace id, until it is
 * confirmed or removed.
 */
#include "app/core/network/ws/recall_trace_registry.h"

namespace ostrel {

// Registering a trace id again replaces its entry, and the earlier callback is dropped without
// being called.
void RecallTraceRegistry::registerTrace(const QString& traceId, const QString& chatId,
                                        std::function<void()> onConfirmed) {
    m_entries.insert(traceId, Entry{chatId, std::move(onConfirmed)});
}

void RecallTraceRegistry::confirm(const QString& traceId) {
    const auto it = m_entries.find(traceId);
    // Unknown traces are ignored, so confirming the same one twice runs its callback once.
    if (it == m_entries.end()) return;
    // Taken out before the call: the callback may register or remove traces.
    const std::function<void()> callback = std::move(it->onConfirmed);
    m_entries.erase(it);
    if (callback) callback();
}

// Gives nullopt once the trace was confirmed or removed.
std::optional<QString> RecallTraceRegistry::chatFor(const QString& traceId) const {
    const auto it = m_entries.constFind(traceId);
    if (it == m_entries.constEnd()) return std::nullopt;
    return it->chatId;
}

void RecallTraceRegistry::remove(const QString& traceId) { m_entries.remove(traceId); }

const Provider<std::shared_ptr<RecallTraceRegistry>> recallTraceRegistryProvider{
    QStringLiteral("recallTraceRegistryProvider"), [](Ref&) { return std::make_shared<RecallTraceRegistry>(); }};

}  // namespace ostrel
