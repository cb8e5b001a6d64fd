/*
 * Keeps one dismissed version per agent in memory and copies each new dismissal to the user's
 * store. Construction starts a background load whose result is merged under whatever the state
 * holds by then. A dismissal changes the state first and writes afterwards, so watchers need not
 * wait for the store. The provider ties each notifier to one user id.
 */
#include "app/core/services/prefs/agent_plugin_update_prefs_notifier.h"

#include "app/core/providers/current_user_id_provider.h"
#include "app/core/providers/preferences_store_provider.h"
#include "app/core/services/prefs/shared_preferences_dismissal_prefs.h"
#include "app/framework/async/fire_and_forget.h"

namespace ostrel {

AgentPluginUpdatePrefsNotifier::AgentPluginUpdatePrefsNotifier(Ref ref, std::shared_ptr<AgentPluginUpdatePrefs> store,
                                                               std::optional<QString> userId)
    : Notifier(std::move(ref)), m_store(std::move(store)), m_userId(std::move(userId)) {
    if (m_userId && !m_userId->isEmpty()) {
        fireAndForget(hydrate(this, aliveToken(), m_store, *m_userId), QStringLiteral("plugin_update_prefs_hydrate"));
    }
}

// Static, with its own copies of the store and id, because the notifier may be disposed during the
// load.
QCoro::Task<void> AgentPluginUpdatePrefsNotifier::hydrate(AgentPluginUpdatePrefsNotifier* self, AliveToken alive,
                                                          std::shared_ptr<AgentPluginUpdatePrefs> store,
                                                          QString userId) {
    auto load = store->load(userId);
    QHash<QString, QString> merged = co_await std::move(load);
    // `self` may be dangling after the wait, so the token must be checked before it is used.
    if (!alive) co_return;
    const QHash<QString, QString>& current = self->state();
    // Current entries overwrite loaded ones: a stored {a: 1, b: 2} and a current {a: 3} give {a:
    // 3, b: 2}.
    for (auto it = current.begin(); it != current.end(); ++it) merged.insert(it.key(), it.value());
    self->setState(std::move(merged));
}

QCoro::Task<void> AgentPluginUpdatePrefsNotifier::dismiss(QString agentId, QString version) {
    if (!m_userId || m_userId->isEmpty() || version.isEmpty()) co_return;
    const auto current = state().constFind(agentId);
    // Versions are compared for equality only, so any different version, even a lower one,
    // replaces the entry.
    if (current != state().constEnd() && *current == version) co_return;
    QHash<QString, QString> next = state();
    next.insert(agentId, version);
    setState(std::move(next));
    // Copies: the notifier may be disposed while the write runs.
    const std::shared_ptr<AgentPluginUpdatePrefs> store = m_store;
    const QString userId = *m_userId;
    auto write = store->setDismissed(userId, agentId, version);
    co_await std::move(write);
}

const Provider<std::shared_ptr<AgentPluginUpdatePrefs>> agentPluginUpdatePrefsStoreProvider{
    QStringLiteral("agentPluginUpdatePrefsStoreProvider"), [](Ref& ref) -> std::shared_ptr<AgentPluginUpdatePrefs> {
        return std::make_shared<SharedPreferencesAgentPluginUpdatePrefs>(*ref.watch(preferencesStoreProvider));
    }};

const NotifierProvider<AgentPluginUpdatePrefsNotifier> agentPluginUpdatePrefsProvider{
    QStringLiteral("agentPluginUpdatePrefsProvider"), [](Ref& ref) {
        // Watching the id rebuilds the notifier when it changes; an empty id is passed on as no
        // user.
        const QString userId = *ref.watch(currentUserIdProvider);
        return std::make_unique<AgentPluginUpdatePrefsNotifier>(
            ref, *ref.watch(agentPluginUpdatePrefsStoreProvider),
            userId.isEmpty() ? std::nullopt : std::optional<QString>(userId));
    }};

}  // namespace ostrel
