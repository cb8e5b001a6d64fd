#pragma once

#include "app/framework/state/provider.h"

#include <QHash>
#include <QString>
#include <functional>
#include <optional>

namespace ostrel {

/// The chat of every recall request the user sent, by trace id, until the service answers it.
class RecallTraceRegistry {
public:
    void registerTrace(const QString& traceId, const QString& chatId, std::function<void()> onConfirmed);
    /// Forgets the trace and calls its callback (the service echoed the recall).
    void confirm(const QString& traceId);
    std::optional<QString> chatFor(const QString& traceId) const;
    /// Forgets the trace without calling its callback.
    void remove(const QString& traceId);

private:
    struct Entry {
        QString chatId;
        std::function<void()> onConfirmed;
    };
    QHash<QString, Entry> m_entries;
};

/// One per app.
extern const Provider<std::shared_ptr<RecallTraceRegistry>> recallTraceRegistryProvider;

}  // namespace ostrel
