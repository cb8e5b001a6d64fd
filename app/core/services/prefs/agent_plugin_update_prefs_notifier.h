#pragma once

// The agent plug-in versions whose update prompt the signed-in user dismissed, kept in memory for
// the prompts and written through to the per-user store.
#include "app/core/services/prefs/dismissal_prefs.h"
#include "app/framework/state/notifier.h"
#include "app/framework/state/notifier_provider.h"
#include "app/framework/state/provider.h"

#include <QHash>
#include <QString>
#include <memory>
#include <optional>

namespace ostrel {

class AgentPluginUpdatePrefsNotifier final : public Notifier<QHash<QString, QString>> {
public:
    /// Starts with the empty map and loads the user's map (nothing without a user); a dismissal
    /// made before the load finished wins over the stored entry.
    AgentPluginUpdatePrefsNotifier(Ref ref, std::shared_ptr<AgentPluginUpdatePrefs> store,
                                   std::optional<QString> userId);

    /// Remembers `version` for the agent and completes once it is written. Nothing happens
    /// without a signed-in user, for an empty version, or when that version is dismissed already.
    QCoro::Task<void> dismiss(QString agentId, QString version);

private:
    static QCoro::Task<void> hydrate(AgentPluginUpdatePrefsNotifier* self, AliveToken alive,
                                     std::shared_ptr<AgentPluginUpdatePrefs> store, QString userId);

    std::shared_ptr<AgentPluginUpdatePrefs> m_store;
    std::optional<QString> m_userId;
};

extern const Provider<std::shared_ptr<AgentPluginUpdatePrefs>> agentPluginUpdatePrefsStoreProvider;
/// Rebuilt, and so reloaded, whenever the signed-in user's id changes.
extern const NotifierProvider<AgentPluginUpdatePrefsNotifier> agentPluginUpdatePrefsProvider;

}  // namespace ostrel
