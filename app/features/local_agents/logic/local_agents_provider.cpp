/*
 * Keeps the published list of local agent bindings in step with its file. load and the three edits
 * all take a turn on m_edits, so each one starts from the result of the one before it. An edit
 * builds a new list, writes it to the file and publishes it only after the write succeeded. Every
 * coroutine checks its alive token after a wait before it touches the notifier again. The
 * providers at the end build the notifier and start its first load when local agents are enabled.
 */
#include "app/features/local_agents/logic/local_agents_provider.h"

#include "app/core/providers/local_agent_prefs_providers.h"
#include "app/core/providers/shell_service_providers.h"
#include "app/framework/async/fire_and_forget.h"

#include <QCoreApplication>
#include <exception>

namespace ostrel {

namespace {

// Forwards each call to the store, which it keeps alive through shared ownership.
class StoreBindingsFile final : public LocalAgentBindingsFile {
public:
    explicit StoreBindingsFile(std::shared_ptr<LocalAgentStore> store) : m_store(std::move(store)) {}
    QCoro::Task<QList<LocalAgentBinding>> load() override { return m_store->load(); }
    QCoro::Task<void> save(QList<LocalAgentBinding> bindings) override { return m_store->save(std::move(bindings)); }
    QCoro::Task<void> deleteAll() override { return m_store->deleteAll(); }

private:
    std::shared_ptr<LocalAgentStore> m_store;
};

}  // namespace

std::shared_ptr<LocalAgentBindingsFile> bindingsFileOf(std::shared_ptr<LocalAgentStore> store) {
    return std::make_shared<StoreBindingsFile>(std::move(store));
}

LocalAgentsNotifier::LocalAgentsNotifier(std::shared_ptr<LocalAgentBindingsFile> file, bool enabled)
    : Notifier(enabled ? AsyncValue<LocalAgentBindings>::loading() : AsyncValue<LocalAgentBindings>::data({})),
      m_file(std::move(file)),
      m_enabled(enabled),
      // Waiters are resumed by the application, not by this holder: an edit queued behind one that
      // outlives the holder still completes (without publishing) for its caller.
      m_edits(QCoreApplication::instance()) {}

std::optional<LocalAgentBindings> LocalAgentsNotifier::currentList() const {
    // A reload also sets the loading state, so callers get no list during it even if one was
    // published before.
    if (state().isLoading() || !state().hasValue()) return std::nullopt;
    return state().value();
}

std::optional<LocalAgentBinding> LocalAgentsNotifier::bindingForWorkdir(const QString& workdir) const {
    const std::optional<LocalAgentBindings> list = currentList();
    if (!list) return std::nullopt;
    for (const LocalAgentBinding& binding : *list) {
        if (binding.workdir == workdir) return binding;
    }
    return std::nullopt;
}

QCoro::Task<void> LocalAgentsNotifier::load() {
    const AliveToken alive = aliveToken();
    // The queue handle is copied into the coroutine, so waiting and giving back the turn do not
    // reach through a notifier that may be destroyed meanwhile.
    TurnQueue queue = m_edits;
    auto waiting = queue.wait();
    co_await waiting;
    // The turn is held until the coroutine ends, through the read and the publishing, so no edit
    // can slip between them.
    const TurnQueue::Turn turn(queue);
    if (!alive || !m_enabled) co_return;
    setState(AsyncValue<LocalAgentBindings>::loading());
    // This local copy keeps the file object alive during the read even if the notifier goes away.
    const std::shared_ptr<LocalAgentBindingsFile> file = m_file;
    std::exception_ptr failure;
    LocalAgentBindings list;
    try {
        list = co_await file->load();
    } catch (...) {
        failure = std::current_exception();
    }
    if (!alive) co_return;
    if (failure) {
        // The runtime reads an error without a list as "nothing to run"; staying "loading" would
        // hide the failure from the page as well.
        setState(AsyncValue<LocalAgentBindings>::error(failure));
        // The error is published before it is thrown, so the page sees it even when the caller
        // ignores the failure.
        std::rethrow_exception(failure);
    }
    setState(AsyncValue<LocalAgentBindings>::data(std::move(list)));
}

QCoro::Task<void> LocalAgentsNotifier::add(LocalAgentBinding binding) { return edit(EditKind::add, std::move(binding)); }

QCoro::Task<void> LocalAgentsNotifier::replace(LocalAgentBinding binding) {
    return edit(EditKind::replace, std::move(binding));
}

QCoro::Task<void> LocalAgentsNotifier::remove(QString agentId) {
    // Only the agent id is filled in, because the remove branch of edit compares nothing else.
    LocalAgentBinding key;
    key.agentId = std::move(agentId);
    return edit(EditKind::remove, std::move(key));
}

QCoro::Task<void> LocalAgentsNotifier::edit(EditKind kind, LocalAgentBinding binding) {
    const AliveToken alive = aliveToken();
    TurnQueue queue = m_edits;
    auto waiting = queue.wait();
    co_await waiting;
    const TurnQueue::Turn turn(queue);
    if (!alive) co_return;

    LocalAgentBindings list;
    // The list is read only after the turn has come. Read before the wait, it would miss the edits
    // queued ahead and the save would undo them.
    if (const auto current = state().valueOrNull(); current && !state().isLoading()) list = *current;
    bool found = false;
    switch (kind) {
    case EditKind::add:
        list.append(binding);
        break;
    case EditKind::replace:
        for (LocalAgentBinding& existing : list) {
            if (existing.agentId != binding.agentId) continue;
            existing = binding;
            found = true;
            break;
        }
        // Leaving here skips both the write and the publishing, so listeners see no change.
        if (!found) co_return;
        break;
    case EditKind::remove:
        list.removeIf([&binding](const LocalAgentBinding& existing) { return existing.agentId == binding.agentId; });
        break;
    }

    const std::shared_ptr<LocalAgentBindingsFile> file = m_file;
    // Only a removal can end with an empty list: add has just appended one entry, and replace
    // needs a match to get here.
    if (kind == EditKind::remove && list.isEmpty()) {
        co_await file->deleteAll();
    } else {
        // A failed write throws from here, so the published list stays as it was.
        co_await file->save(list);
    }
    if (!alive) co_return;
    setState(AsyncValue<LocalAgentBindings>::data(std::move(list)));
}

const Provider<std::shared_ptr<LocalAgentBindingsFile>> localAgentBindingsFileProvider{
    QStringLiteral("localAgentBindingsFileProvider"),
    [](Ref& ref) { return bindingsFileOf(*ref.watch(localAgentStoreProvider)); }};

const NotifierProvider<LocalAgentsNotifier> localAgentsProvider{
    QStringLiteral("localAgentsProvider"), [](Ref& ref) {
        // Watching the switch makes a change of it build a new notifier, and edits still queued on
        // the old one then end without publishing.
        const bool enabled = ref.watch(localAgentsEnabledProvider).state();
        auto notifier = std::make_unique<LocalAgentsNotifier>(*ref.watch(localAgentBindingsFileProvider), enabled);
        if (enabled) fireAndForget(notifier->load(), QStringLiteral("local_agents.load"));
        return notifier;
    }};

}  // namespace ostrel
