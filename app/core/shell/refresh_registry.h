#pragma once

// Refresh handlers that pages register for the locations they show, so the refresh command
// reloads what a page itself knows to reload before the shell's built-in refresh is tried.
#include "app/framework/state/provider.h"

#include <QHash>
#include <QString>
#include <functional>
#include <memory>
#include <qcoro/qcorotask.h>

namespace ostrel {

class RefreshRegistry {
public:
    using Handler = std::function<QCoro::Task<void>()>;
    /// Handlers are told apart by identity: a page unregisters the very handler it registered.
    using HandlerRef = std::shared_ptr<const Handler>;

    static HandlerRef makeHandler(Handler handler) { return std::make_shared<const Handler>(std::move(handler)); }

    /// Stores `handler` for locations starting with `prefix`, replacing an earlier one.
    void registerHandler(const QString& prefix, HandlerRef handler);
    /// Removes the entry of `prefix` only while it still holds this same handler, so a page that
    /// goes after another registered under its prefix leaves the newer handler in place.
    void unregister(const QString& prefix, const HandlerRef& handler);
    /// Runs the handler of the longest registered prefix of `location` and answers true once it
    /// finished (its failure reaches the caller); false, running nothing, when no prefix matches.
    QCoro::Task<bool> dispatch(QString location) const;

    bool isEmpty() const { return m_handlers.isEmpty(); }

private:
    QHash<QString, HandlerRef> m_handlers;
};

/// The process's registry, empty until a page registers.
extern const Provider<std::shared_ptr<RefreshRegistry>> refreshRegistryProvider;

}  // namespace ostrel
