#pragma once

// The signed-in user's agent accounts for the whole application: the settings window's agent list,
// the local agents board and the manage page read and reload it.
#include "app/features/agent/data/agent_repository.h"
#include "app/framework/state/async_value.h"
#include "app/framework/state/notifier.h"
#include "app/framework/state/notifier_provider.h"

#include <QList>
#include <memory>

namespace ostrel {

using MyAgentsState = AsyncValue<QList<AgentInfo>>;

class MyAgentsNotifier final : public Notifier<MyAgentsState> {
public:
    /// `repository` is null while nobody is signed in; the state then stays loading.
    MyAgentsNotifier(Ref ref, std::shared_ptr<AgentRepository> repository);

    /// Reloads the list; a list already shown stays until the answer comes, a failure replaces it
    /// by the error. When loads overlap, the one started last decides the state: an answer to an
    /// older load is dropped, so a list fetched before a deletion cannot bring the agent back.
    /// Never throws.
    QCoro::Task<void> load();

private:
    static QCoro::Task<void> fetch(MyAgentsNotifier* self, AliveToken alive, std::shared_ptr<AgentRepository> repository,
                                   quint64 generation);

    std::shared_ptr<AgentRepository> m_repository;
    quint64 m_generation = 0;
};

/// Rebuilt with a new repository or sign-in; starts its first load when someone is signed in.
extern const NotifierProvider<MyAgentsNotifier> myAgentsProvider;

}  // namespace ostrel
