/*
 * Keeps the local agents board's settings as notifier state backed by the device preferences. Each
 * notifier reads its stored value when it is built; a change sets the state first and then writes
 * it if there is a preferences store. The added services differ: with nothing stored, a coroutine
 * seeds them from the agent bindings, and the user may edit the list while it runs.
 * orderedBoardKeys then merges a saved order with the keys that exist now.
 */
#include "app/core/providers/local_agent_prefs_providers.h"

#include "app/core/providers/preferences_store_provider.h"
#include "app/core/providers/shell_service_providers.h"
#include "app/core/services/local_agent/local_agent_hosts.h"
#include "app/core/services/local_agent/local_agent_store.h"
#include "app/framework/async/fire_and_forget.h"
#include "app/framework/prefs/preferences.h"

namespace ostrel {

AddedLocalAgentServicesNotifier::AddedLocalAgentServicesNotifier(Ref ref, std::shared_ptr<Preferences> preferences,
                                                                 std::shared_ptr<LocalAgentStore> store,
                                                                 std::shared_ptr<LocalAgentHostCatalog> catalog)
    : Notifier(std::move(ref)), m_preferences(std::move(preferences)) {
    // Without preferences nothing is seeded, and add and remove change the state alone.
    if (!m_preferences) return;
    // Any list the store returns ends the set-up here, even an empty one, so seeding does not run
    // over a choice already saved.
    if (auto stored = m_preferences->getStringList(key)) {
        setState(std::move(*stored));
        return;
    }
    // The coroutine can outlive this notifier, so it is static and takes an alive token and its
    // own shared pointers.
    fireAndForget(seed(this, aliveToken(), m_preferences, std::move(store), std::move(catalog)),
                  QStringLiteral("local_agents.seed_services"));
}

// Publishes what readInitial found, unless the notifier is gone, the user has edited the list, or
// nothing was found. After the wait, alive must be tested before self is used, since self dangles
// once the notifier is destroyed.
QCoro::Task<void> AddedLocalAgentServicesNotifier::seed(AddedLocalAgentServicesNotifier* self, AliveToken alive,
                                                        std::shared_ptr<Preferences> preferences,
                                                        std::shared_ptr<LocalAgentStore> store,
                                                        std::shared_ptr<LocalAgentHostCatalog> catalog) {
    auto reading = readInitial(std::move(preferences), std::move(store), std::move(catalog));
    QStringList seeded = co_await std::move(reading);
    // A service added while the bindings were read wins over the seeded list.
    if (!alive || self->m_changedLocally || seeded.isEmpty()) co_return;
    self->setState(std::move(seeded));
}

QCoro::Task<QStringList> AddedLocalAgentServicesNotifier::readInitial(std::shared_ptr<Preferences> preferences,
                                                                      std::shared_ptr<LocalAgentStore> store,
                                                                      std::shared_ptr<LocalAgentHostCatalog> catalog) {
    // Checked here as well as in the constructor, because this function is public and can be
    // called on its own.
    if (auto stored = preferences->getStringList(key)) co_return *stored;
    QStringList seeded;
    if (!store || !catalog) co_return seeded;
    auto loading = store->load();
    const QList<LocalAgentBinding> bindings = co_await std::move(loading);
    for (const LocalAgentBinding& binding : bindings) {
        // Bindings with the hosts a, b, a, x, where the catalogue does not know x, give the list
        // a, b.
        if (seeded.contains(binding.hostId) || !catalog->localAgentHostById(binding.hostId)) continue;
        seeded.push_back(binding.hostId);
    }
    // The key is checked again because add or remove may have written it during the wait, and this
    // write would replace their list. An empty result is not written, so a later start can try to
    // seed again.
    if (!seeded.isEmpty() && !preferences->contains(key)) preferences->setStringList(key, seeded);
    co_return seeded;
}

void AddedLocalAgentServicesNotifier::add(const QString& id) {
    if (state().contains(id)) return;
    // Tells a seed that is still running to drop its result.
    m_changedLocally = true;
    QStringList next = state();
    next.push_back(id);
    setState(next);
    if (m_preferences) m_preferences->setStringList(key, next);
}

void AddedLocalAgentServicesNotifier::remove(const QString& id) {
    // An unknown id changes nothing, and m_changedLocally stays as it was.
    if (!state().contains(id)) return;
    m_changedLocally = true;
    QStringList next = state();
    next.removeAll(id);
    setState(next);
    if (m_preferences) m_preferences->setStringList(key, next);
}

LocalAgentServiceToolsNotifier::LocalAgentServiceToolsNotifier(Ref ref, std::shared_ptr<Preferences> preferences)
    : Notifier(std::move(ref)), m_preferences(std::move(preferences)) {
    const QStringList stored = m_preferences ? m_preferences->getStringList(key).value_or(QStringList()) : QStringList();
    // Duplicates in the stored list are dropped, so a, b, a is kept as a, b, and m_order holds the
    // same ids as the state.
    for (const QString& id : stored)
        if (!m_order.contains(id)) m_order.push_back(id);
    setState(QSet<QString>(m_order.begin(), m_order.end()));
}

void LocalAgentServiceToolsNotifier::setEnabled(const QString& id, bool on) {
    // Returns when the id is already in the wanted condition, which also keeps the push_back below
    // from adding a duplicate to m_order.
    if (state().contains(id) == on) return;
    if (on) {
        m_order.push_back(id);
    } else {
        m_order.removeAll(id);
    }
    // The set is rebuilt from m_order, so the two cannot drift apart. The list is what gets
    // written, because a QSet has no stable order.
    setState(QSet<QString>(m_order.begin(), m_order.end()));
    if (m_preferences) m_preferences->setStringList(key, m_order);
}

// The base class is initialised before the members, so preferences is read for the first state
// before it is moved into m_preferences.
LocalAgentsBoardOrderNotifier::LocalAgentsBoardOrderNotifier(Ref ref, std::shared_ptr<Preferences> preferences)
    : Notifier(std::move(ref), preferences ? preferences->getStringList(key).value_or(QStringList()) : QStringList()),
      m_preferences(std::move(preferences)) {}

// Takes the keys as given, with no check for duplicates or for keys that no longer exist;
// orderedBoardKeys is what filters those.
void LocalAgentsBoardOrderNotifier::save(const QStringList& keys) {
    setState(keys);
    if (m_preferences) m_preferences->setStringList(key, keys);
}

// Saved c, a, x, c with available a, b, c gives c, a, b: x is not available, the second c is a
// repeat, and b is new and goes last.
QStringList orderedBoardKeys(const QStringList& saved, const QStringList& available) {
    QStringList ordered;
    for (const QString& key : saved)
        if (available.contains(key) && !ordered.contains(key)) ordered.push_back(key);
    for (const QString& key : available)
        if (!ordered.contains(key)) ordered.push_back(key);
    return ordered;
}

const NotifierProvider<LocalAgentsEnabledNotifier> localAgentsEnabledProvider{
    QStringLiteral("localAgentsEnabledProvider"),
    [](Ref& ref) { return std::make_unique<LocalAgentsEnabledNotifier>(ref, *ref.watch(preferencesStoreProvider)); }};

const NotifierProvider<AddedLocalAgentServicesNotifier> addedLocalAgentServicesProvider{
    QStringLiteral("addedLocalAgentServicesProvider"), [](Ref& ref) {
        // A change in a watched input builds a new notifier, which starts with m_changedLocally
        // false again.
        return std::make_unique<AddedLocalAgentServicesNotifier>(ref, *ref.watch(preferencesStoreProvider),
                                                                 *ref.watch(localAgentStoreProvider),
                                                                 *ref.watch(localAgentHostCatalogProvider));
    }};

const NotifierProvider<LocalAgentServiceToolsNotifier> localAgentServiceToolsProvider{
    QStringLiteral("localAgentServiceToolsProvider"), [](Ref& ref) {
        return std::make_unique<LocalAgentServiceToolsNotifier>(ref, *ref.watch(preferencesStoreProvider));
    }};

const NotifierProvider<LocalAgentsBoardOrderNotifier> localAgentsBoardOrderProvider{
    QStringLiteral("localAgentsBoardOrderProvider"), [](Ref& ref) {
        return std::make_unique<LocalAgentsBoardOrderNotifier>(ref, *ref.watch(preferencesStoreProvider));
    }};

}  // namespace ostrel
