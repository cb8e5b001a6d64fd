#pragma once

#include "app/core/network/ws/envelope.h"
#include "app/framework/errors/app_exception.h"

#include <QHash>
#include <QString>
#include <functional>
#include <memory>
#include <qcoro/qcorotask.h>

namespace ostrel {

/// A handler registered twice for one event.
class HandlerRegistryStateError : public AppException {
public:
    using AppException::AppException;
};

/// The handler of each inbound event of the user's connection. A handler's failure is printed and
/// ends that frame; it never reaches the connection.
class HandlerRegistry {
public:
    using Handler = std::function<QCoro::Task<void>(Envelope envelope)>;
    using UnhandledCallback = std::function<void(const QString& event, const Envelope& envelope)>;

    /// Throws HandlerRegistryStateError when the event has a handler already.
    void on(const QString& event, Handler handler);
    void off(const QString& event);
    /// Forgets every handler and every unhandled count.
    void reset();
    bool has(const QString& event) const { return m_handlers.contains(event); }

    void setUnhandledCallback(UnhandledCallback callback) { m_unhandled = std::move(callback); }
    int unhandledCount(const QString& event) const { return m_unhandledCounts.value(event); }

    /// Runs the event's handler to its end, or counts and reports the frame as unhandled.
    QCoro::Task<void> dispatch(Envelope envelope);

private:
    /// Shared, so a dispatch holds its handler for one reference count rather than a copy.
    QHash<QString, std::shared_ptr<const Handler>> m_handlers;
    QHash<QString, int> m_unhandledCounts;
    UnhandledCallback m_unhandled;
};

}  // namespace ostrel
