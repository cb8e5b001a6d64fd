/*
 * Keeps the lists of opened Glimlet hosts in step with a per-user store and tracks which hosts are
 * running. Recording or removing an entry goes to the store first and then into the state, while
 * the running hosts are read afresh from the registry and the windows on their `changed` signals.
 * The coroutines hold what they need in locals and check an alive token after waiting, since the
 * notifier may be gone by then. Entries are matched by exact host, in the lower-case form
 * glimletHostKey gives. The agent order lives in a second notifier that works the other way round:
 * state first, store second.
 */
#include "app/core/services/glimlet/glimlet_entries_controller.h"

#include "app/core/providers/current_user_id_provider.h"
#include "app/core/providers/neighbour_service_providers.h"
#include "app/core/providers/preferences_store_provider.h"
#include "app/core/services/glimlet/glimlet_windows.h"
#include "app/core/services/web/web_services.h"
#include "app/framework/async/fire_and_forget.h"
#include "app/framework/time/time_providers.h"

namespace ostrel {

// Recent is searched first, so a host in both lists yields its recent entry. The result is a copy,
// which a coroutine can keep while it waits and the lists change.
std::optional<GlimletEntry> GlimletEntriesState::entryFor(const QString& host) const {
    for (const QList<GlimletEntry>* list : {&recent, &pinned}) {
        for (const GlimletEntry& entry : *list) {
            if (entry.host == host) return entry;
        }
    }
    return std::nullopt;
}

bool GlimletEntriesState::isPinned(const QString& host) const {
    return std::any_of(pinned.begin(), pinned.end(), [&host](const GlimletEntry& entry) { return entry.host == host; });
}

// Lower-cases once more because an entry decoded from the store carries its host as it was written
// there. A host that is both pinned and recent appears once in the set.
QSet<QString> GlimletEntriesState::openedHosts() const {
    QSet<QString> hosts;
    for (const GlimletEntry& entry : pinned) hosts.insert(entry.host.toLower());
    for (const GlimletEntry& entry : recent) hosts.insert(entry.host.toLower());
    return hosts;
}

GlimletEntriesController::GlimletEntriesController(Ref ref, std::shared_ptr<GlimletEntryStore> store,
                                                   std::shared_ptr<GlimletRuntimeRegistry> registry,
                                                   std::shared_ptr<GlimletWindows> windows,
                                                   std::shared_ptr<Scheduler> scheduler, QString userId)
    : Notifier(std::move(ref)),
      m_store(std::move(store)),
      m_registry(std::move(registry)),
      m_windows(std::move(windows)),
      m_scheduler(std::move(scheduler)),
      m_userId(std::move(userId)) {
    // The signals are connected before the first refresh, so no change can fall between the two.
    // Passing `this` as the context object makes Qt drop the connections when the controller is
    // destroyed.
    if (m_registry) {
        QObject::connect(m_registry.get(), &GlimletRuntimeRegistry::changed, this, [this] { refreshRunningHosts(); });
    }
    if (m_windows) QObject::connect(m_windows.get(), &GlimletWindows::changed, this, [this] { refreshRunningHosts(); });
    refreshRunningHosts();
    // A constructor cannot await, so the load runs on its own and the state has empty lists until
    // it finishes.
    fireAndForget(reloadForUser(), QStringLiteral("glimlet_entries_reload"));
}

// Rebuilds both sets from scratch, so a host that stopped running disappears without any removal
// step. A host counts as warm or active if either source says so: with "a" warm in the registry
// and "b" open in a window, warmHosts is {a, b}.
void GlimletEntriesController::refreshRunningHosts() {
    if (!aliveToken()) return;
    QSet<QString> warm;
    QSet<QString> active;
    if (m_registry) {
        warm.unite(m_registry->warmHosts());
        active.unite(m_registry->activeHosts());
    }
    if (m_windows) {
        warm.unite(m_windows->openHosts());
        active.unite(m_windows->activeHosts());
    }
    // Without this check every `changed` signal would set a new state even when both sets stayed
    // the same.
    if (warm == state().warmHosts && active == state().activeHosts) return;
    GlimletEntriesState next = takeState();
    next.warmHosts = std::move(warm);
    next.activeHosts = std::move(active);
    setState(std::move(next));
}

QCoro::Task<void> GlimletEntriesController::reloadForUser() {
    const AliveToken alive = aliveToken();
    // With no signed-in user the lists are emptied without asking the store; the running hosts
    // stay as they are.
    if (m_userId.isEmpty()) {
        GlimletEntriesState next = takeState();
        next.pinned.clear();
        next.recent.clear();
        setState(std::move(next));
        co_return;
    }
    // Copies of the store pointer and the user id, because the second load starts after a wait,
    // when the members may no longer exist.
    const std::shared_ptr<GlimletEntryStore> store = m_store;
    const QString userId = m_userId;
    auto loadingPinned = store->loadPinned(userId);
    QList<GlimletEntry> pinned = co_await std::move(loadingPinned);
    auto loadingRecent = store->loadRecent(userId);
    QList<GlimletEntry> recent = co_await std::move(loadingRecent);
    // Both lists are set together after this check, so the state never pairs new pinned entries
    // with old recent ones.
    if (!alive) co_return;
    GlimletEntriesState next = takeState();
    next.pinned = std::move(pinned);
    next.recent = std::move(recent);
    setState(std::move(next));
}

std::optional<GlimletEntry> GlimletEntriesController::entryForUrl(const QString& url) const {
    const std::optional<QString> host = glimletHostKey(url);
    if (!host) return std::nullopt;
    return state().entryFor(*host);
}

// Builds a complete entry from the arguments and the earlier entry of the host, lets the store put
// it at the head, and takes over the list the store returns. The pinned list is not touched. Text
// without a usable host records nothing.
QCoro::Task<void> GlimletEntriesController::recordOpened(QString url, QString name, QString iconUrl,
                                                         QString ownerAgentId) {
    if (m_userId.isEmpty()) co_return;
    const std::optional<QString> host = glimletHostKey(url);
    if (!host) co_return;
    const std::optional<GlimletEntry> prior = state().entryFor(*host);
    const qint64 now = m_scheduler->nowMs();
    GlimletEntry entry{
        .host = *host,
        .name = !name.isEmpty() ? name : prior ? prior->name : *host,
        .iconUrl = !iconUrl.isEmpty() ? iconUrl : prior ? prior->iconUrl : QString(),
        .lastUrl = url,
        .lastOpenedAtMs = now,
        .firstOpenedAtMs = prior ? prior->firstOpenedAtMs : now,
        .ownerAgentId = !ownerAgentId.isEmpty() ? ownerAgentId : prior ? prior->ownerAgentId : QString(),
        .resolvedName = prior ? prior->resolvedName : QString(),
        .resolvedIconUrl = prior ? prior->resolvedIconUrl : QString(),
    };
    const AliveToken alive = aliveToken();
    const std::shared_ptr<GlimletEntryStore> store = m_store;
    auto recording = store->recordOpened(m_userId, std::move(entry));
    QList<GlimletEntry> recent = co_await std::move(recording);
    if (!alive) co_return;
    GlimletEntriesState next = takeState();
    next.recent = std::move(recent);
    setState(std::move(next));
}

// Only the host of `entry` matters here; its other fields may be out of date.
QCoro::Task<void> GlimletEntriesController::remove(GlimletEntry entry) {
    if (m_userId.isEmpty()) co_return;
    const AliveToken alive = aliveToken();
    const std::shared_ptr<GlimletEntryStore> store = m_store;
    auto removing = store->removeByHost(m_userId, entry.host);
    co_await std::move(removing);
    if (!alive) co_return;
    // The state is taken after the wait, so changes made to it in the meantime are kept.
    GlimletEntriesState next = takeState();
    next.pinned = removePinnedByHost(next.pinned, entry.host);
    next.recent = removePinnedByHost(next.recent, entry.host);
    setState(std::move(next));
}

QCoro::Task<void> GlimletEntriesController::recordResolvedIdentity(QString host, QString name, QString iconUrl) {
    if (m_userId.isEmpty()) co_return;
    // A host the user has in neither list is ignored: a page's identity never creates an entry.
    std::optional<GlimletEntry> entry = state().entryFor(host.toLower());
    if (!entry) co_return;
    const QString resolvedName = name.isEmpty() ? entry->resolvedName : name;
    const QString resolvedIconUrl = iconUrl.isEmpty() ? entry->resolvedIconUrl : iconUrl;
    // Pages may report the same identity again; returning here saves a store write and a new
    // state. With "Docs" stored, a call with an empty name and an empty icon ends here.
    if (resolvedName == entry->resolvedName && resolvedIconUrl == entry->resolvedIconUrl) co_return;
    entry->resolvedName = resolvedName;
    entry->resolvedIconUrl = resolvedIconUrl;
    const AliveToken alive = aliveToken();
    const std::shared_ptr<GlimletEntryStore> store = m_store;
    auto updating = store->updateEntry(m_userId, *entry);
    co_await std::move(updating);
    if (!alive) co_return;
    // The whole entry is replaced in both lists, so a host that is pinned and recent shows the
    // same identity in either place.
    GlimletEntriesState next = takeState();
    next.pinned = replaceEntry(next.pinned, *entry);
    next.recent = replaceEntry(next.recent, *entry);
    setState(std::move(next));
}

// Shared tail of the two agent operations, which check the user id before calling it. Its locals
// keep the store, registry and windows alive, so the store removals and the closing run to the end
// even if the controller goes away; only the state update depends on the alive token.
QCoro::Task<void> GlimletEntriesController::removeHostsOf(QSet<QString> hosts, bool closeWindows) {
    const AliveToken alive = aliveToken();
    const std::shared_ptr<GlimletEntryStore> store = m_store;
    const std::shared_ptr<GlimletRuntimeRegistry> registry = m_registry;
    const std::shared_ptr<GlimletWindows> windows = m_windows;
    const QString userId = m_userId;
    for (const QString& host : hosts) {
        auto removing = store->removeByHost(userId, host);
        co_await std::move(removing);
    }
    if (closeWindows) {
        for (const QString& host : hosts) {
            if (registry) registry->evict(host);
            if (windows) windows->closeByHost(host);
        }
    }
    // Taking the state after the closing keeps any warm or active hosts that refreshRunningHosts
    // set during it.
    if (!alive) co_return;
    GlimletEntriesState next = takeState();
    next.pinned = removeHosts(next.pinned, hosts);
    next.recent = removeHosts(next.recent, hosts);
    setState(std::move(next));
}

QCoro::Task<void> GlimletEntriesController::removeOwnedByAgent(QString agentId, QStringList hosts) {
    QSet<QString> removed(hosts.begin(), hosts.end());
    // Entries without an owner have an empty ownerAgentId, so without this guard an empty agent id
    // would match and remove every one of them. The given hosts are removed in either case.
    if (!agentId.isEmpty()) {
        // Collecting into a set handles overlaps: an agent with "x" both pinned and recent, called
        // with hosts ["x", "y"], gives {x, y}. Nothing is awaited inside the loop, so the
        // references into the state stay valid.
        for (const QList<GlimletEntry>* list : {&state().pinned, &state().recent}) {
            for (const GlimletEntry& entry : *list) {
                if (entry.ownerAgentId == agentId) removed.insert(entry.host);
            }
        }
    }
    if (removed.isEmpty() || m_userId.isEmpty()) co_return;
    auto removing = removeHostsOf(std::move(removed), true);
    co_await std::move(removing);
}

// The host list given must be complete: each entry of the agent whose host is not in it is
// removed, and an empty list removes them all. Entries of other agents and unowned ones are left
// alone.
QCoro::Task<void> GlimletEntriesController::reconcileOwnedAgentGlimlet(QString agentId, QStringList currentHosts) {
    if (m_userId.isEmpty() || agentId.isEmpty()) co_return;
    const QSet<QString> current(currentHosts.begin(), currentHosts.end());
    QSet<QString> gone;
    for (const QList<GlimletEntry>* list : {&state().pinned, &state().recent}) {
        for (const GlimletEntry& entry : *list) {
            if (entry.ownerAgentId == agentId && !current.contains(entry.host)) gone.insert(entry.host);
        }
    }
    if (gone.isEmpty()) co_return;
    auto removing = removeHostsOf(std::move(gone), false);
    co_await std::move(removing);
}

// Sets no state itself; the warm and active hosts follow through the `changed` connections. It
// does not depend on a signed-in user, and the entries stay in the lists.
void GlimletEntriesController::closeAllRunning() {
    if (m_registry) m_registry->evictAll();
    if (m_windows) m_windows->closeAll();
}

GlimletDesktopOrder::GlimletDesktopOrder(Ref ref, std::shared_ptr<GlimletEntryStore> store, QString userId)
    : Notifier(std::move(ref)), m_store(std::move(store)), m_userId(std::move(userId)) {
    fireAndForget(load(), QStringLiteral("glimlet_desktop_order_load"));
}

QCoro::Task<void> GlimletDesktopOrder::load() {
    if (m_userId.isEmpty()) {
        setState({});
        co_return;
    }
    const AliveToken alive = aliveToken();
    const std::shared_ptr<GlimletEntryStore> store = m_store;
    auto loading = store->loadDesktopAgentOrder(m_userId);
    QStringList order = co_await std::move(loading);
    // The order is dropped if the notifier went away while the store was loading.
    if (alive) setState(std::move(order));
}

QCoro::Task<void> GlimletDesktopOrder::setOrder(QStringList order) {
    // The state gets a copy, so `order` can still be moved into the store below. With no signed-in
    // user the order lasts only as long as this notifier.
    setState(order);
    if (m_userId.isEmpty()) co_return;
    const std::shared_ptr<GlimletEntryStore> store = m_store;
    auto saving = store->saveDesktopAgentOrder(m_userId, std::move(order));
    // Nothing of the notifier is used after this wait, so no alive token is needed.
    co_await std::move(saving);
}

const Provider<std::shared_ptr<GlimletEntryStore>> glimletEntryStoreProvider{
    QStringLiteral("glimletEntryStoreProvider"), [](Ref& ref) -> std::shared_ptr<GlimletEntryStore> {
        return std::make_shared<SharedPreferencesGlimletEntryStore>(*ref.watch(preferencesStoreProvider),
                                                                    *ref.watch(schedulerProvider));
    }};

// The controller's user id is set only in its constructor, so following a change of user takes a
// new controller; watching the id here brings that about.
const NotifierProvider<GlimletEntriesController> glimletEntriesControllerProvider{
    QStringLiteral("glimletEntriesControllerProvider"), [](Ref& ref) {
        return std::make_unique<GlimletEntriesController>(
            ref, *ref.watch(glimletEntryStoreProvider), *ref.watch(glimletRuntimeRegistryProvider),
            *ref.watch(glimletWindowsProvider), *ref.watch(schedulerProvider), *ref.watch(currentUserIdProvider));
    }};

const NotifierProvider<GlimletDesktopOrder> glimletDesktopOrderProvider{
    QStringLiteral("glimletDesktopOrderProvider"), [](Ref& ref) {
        return std::make_unique<GlimletDesktopOrder>(ref, *ref.watch(glimletEntryStoreProvider),
                                                     *ref.watch(currentUserIdProvider));
    }};

}  // namespace ostrel
