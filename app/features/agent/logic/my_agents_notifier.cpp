/*
 * Loads the agents of the signed-in user into an AsyncValue state. load() passes its inputs and a
 * fresh generation number to the static coroutine fetch(), which writes the state only while the
 * notifier is alive and no later load has begun. The provider leaves out the repository when the
 * user id is empty, and otherwise starts the first load itself.
 */
#include "app/features/agent/logic/my_agents_notifier.h"

#include "app/core/providers/current_user_id_provider.h"
#include "app/core/providers/shell_service_providers.h"
#include "app/framework/async/fire_and_forget.h"
#include "app/framework/errors/app_exception.h"
#include "app/framework/state/providers.h"

#include <QDebug>

namespace ostrel {

MyAgentsNotifier::MyAgentsNotifier(Ref ref, std::shared_ptr<AgentRepository> repository)
    : Notifier(std::move(ref), MyAgentsState::loading()), m_repository(std::move(repository)) {}

QCoro::Task<void> MyAgentsNotifier::load() {
    if (!m_repository) return []() -> QCoro::Task<void> { co_return; }();
    // An error goes back to loading on a retry; a list in hand is left in place.
    if (!state().hasValue() && !state().isLoading()) setState(MyAgentsState::loading());
    // Counted up before the request is sent: with loads 1 and 2 under way, the answer to 1 finds
    // m_generation at 2 and is dropped.
    return fetch(this, aliveToken(), m_repository, ++m_generation);
}

QCoro::Task<void> MyAgentsNotifier::fetch(MyAgentsNotifier* self, AliveToken alive,
                                          std::shared_ptr<AgentRepository> repository, quint64 generation) {
    QList<AgentInfo> agents;
    try {
        auto fetching = repository->fetchAgents();
        agents = co_await std::move(fetching);
    } catch (...) {
        const std::exception_ptr error = std::current_exception();
        // `alive` is tested first, since `self` must not be read once the notifier is gone.
        if (!alive || generation != self->m_generation) co_return;
        qDebug().noquote() << QStringLiteral("[agents] list load failed: %1").arg(describeException(error));
        self->setState(MyAgentsState::error(error));
        co_return;
    }
    // A load started later was sent after this one and may already reflect a change (a deletion)
    // this answer predates.
    if (!alive || generation != self->m_generation) co_return;
    self->setState(MyAgentsState::data(std::move(agents)));
}

const NotifierProvider<MyAgentsNotifier> myAgentsProvider{
    QStringLiteral("myAgentsProvider"), [](Ref& ref) {
        std::shared_ptr<AgentRepository> repository = *ref.watch(agentRepositoryProvider);
        if (ref.watch(currentUserIdProvider)->isEmpty()) repository = nullptr;
        auto notifier = std::make_unique<MyAgentsNotifier>(ref, repository);
        if (repository) fireAndForget(notifier->load(), QStringLiteral("my agents load"));
        return notifier;
    }};

}  // namespace ostrel
