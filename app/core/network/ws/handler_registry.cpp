/*
 * Keeps at most one handler per event name and passes inbound envelopes to it. dispatch() looks
 * the event up and awaits the handler's task. With no handler, it counts and logs the event, then
 * calls the callback if one is set.
 */
#include "app/core/network/ws/handler_registry.h"

#include <QDebug>

namespace ostrel {

void HandlerRegistry::on(const QString& event, Handler handler) {
    if (m_handlers.contains(event)) {
        throw HandlerRegistryStateError(QStringLiteral("HandlerRegistry: handler already registered for \"") + event +
                                        QStringLiteral("\". Call reset() before re-registering, or use off(\"") +
                                        event + QStringLiteral("\") first."));
    }
    m_handlers.insert(event, std::make_shared<const Handler>(std::move(handler)));
}

void HandlerRegistry::off(const QString& event) { m_handlers.remove(event); }

void HandlerRegistry::reset() {
    m_handlers.clear();
    m_unhandledCounts.clear();
}

QCoro::Task<void> HandlerRegistry::dispatch(Envelope envelope) {
    // Copied first because the envelope is moved into the handler, and the failure log below still
    // needs the name.
    const QString event = envelope.event;
    if (const auto it = m_handlers.constFind(event); it != m_handlers.constEnd()) {
        // Held: the registry may be reset while the handler waits.
        const std::shared_ptr<const Handler> handler = it.value();
        try {
            // Called inside the try, so a throw from the call itself is caught like one from the
            // awaited task.
            auto task = (*handler)(std::move(envelope));
            co_await std::move(task);
        } catch (...) {
            qDebug().noquote() << (QStringLiteral("WS v2: handler error for ") + event + QStringLiteral(": ") +
                                   describeException(std::current_exception()));
        }
        co_return;
    }
    // A new key starts at 0, so the first unhandled frame logs count=1.
    const int count = ++m_unhandledCounts[event];
    qDebug().noquote() << (QStringLiteral("WS v2: unhandled event ") + event + QStringLiteral(" (count=") +
                           QString::number(count) + QLatin1Char(')'));
    if (m_unhandled) m_unhandled(event, envelope);
}

}  // namespace ostrel
