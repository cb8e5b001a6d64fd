#pragma once

#include "app/framework/state/provider.h"

#include <QHash>
#include <QSet>
#include <QString>
#include <functional>
#include <optional>

namespace ostrel {

/// How each open chat's timeline removes messages from view, so a recall reaches the screen.
class LiveChatSinkRegistry {
public:
    using Dropper = std::function<void(const QSet<QString>& messageIds)>;

    /// Replaces the chat's entry; an empty chat id is ignored.
    void registerSink(const QString& chatId, const void* owner, Dropper dropper);
    /// Removes the chat's entry only when `owner` registered it: a timeline recreated for the same
    /// chat must not be unregistered by the one it replaced.
    void unregisterSink(const QString& chatId, const void* owner);
    std::optional<Dropper> dropperFor(const QString& chatId) const;

private:
    struct Entry {
        const void* owner = nullptr;
        Dropper dropper;
    };
    QHash<QString, Entry> m_entries;
};

/// One per app.
extern const Provider<std::shared_ptr<LiveChatSinkRegistry>> liveChatSinkRegistryProvider;

}  // namespace ostrel
