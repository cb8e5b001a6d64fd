#pragma once

// The local agent bindings in memory, for the agents page and the runtime. Every edit is persisted
// through the bindings file, one edit at a time and in the order asked.
#include "app/core/services/local_agent/local_agent_store.h"
#include "app/framework/async/turn_queue.h"
#include "app/framework/state/async_value.h"
#include "app/framework/state/notifier.h"
#include "app/framework/state/notifier_provider.h"
#include "app/framework/state/provider.h"

#include <QList>
#include <QString>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>

namespace ostrel {

/// Where the list is read and written: the bindings store, or a stand-in in tests.
class LocalAgentBindingsFile {
public:
    virtual ~LocalAgentBindingsFile() = default;
    virtual QCoro::Task<QList<LocalAgentBinding>> load() = 0;
    virtual QCoro::Task<void> save(QList<LocalAgentBinding> bindings) = 0;
    virtual QCoro::Task<void> deleteAll() = 0;
};

/// The bindings file over the app's LocalAgentStore.
std::shared_ptr<LocalAgentBindingsFile> bindingsFileOf(std::shared_ptr<LocalAgentStore> store);

using LocalAgentBindings = QList<LocalAgentBinding>;

class LocalAgentsNotifier final : public Notifier<AsyncValue<LocalAgentBindings>> {
public:
    /// Disabled: the list is empty and never loaded. Enabled: loading until `load` ends.
    LocalAgentsNotifier(std::shared_ptr<LocalAgentBindingsFile> file, bool enabled);

    /// Reads the file; a failed read leaves the error state (and fails for the caller).
    QCoro::Task<void> load();
    /// Appends the binding (no duplicate check) and saves the list.
    QCoro::Task<void> add(LocalAgentBinding binding);
    /// Replaces the binding with the same agent id, keeping the order; writes nothing when none has it.
    QCoro::Task<void> replace(LocalAgentBinding binding);
    /// Drops every binding of the agent; deletes the file when none is left.
    QCoro::Task<void> remove(QString agentId);

    /// The first published binding working in exactly this folder; none while loading.
    std::optional<LocalAgentBinding> bindingForWorkdir(const QString& workdir) const;
    /// The published list, or none while loading or after a failed load.
    std::optional<LocalAgentBindings> currentList() const;

private:
    enum class EditKind { add, replace, remove };
    QCoro::Task<void> edit(EditKind kind, LocalAgentBinding binding);

    std::shared_ptr<LocalAgentBindingsFile> m_file;
    bool m_enabled;
    TurnQueue m_edits;
};

/// The bindings file the list works on; follows localAgentStoreProvider.
extern const Provider<std::shared_ptr<LocalAgentBindingsFile>> localAgentBindingsFileProvider;

/// Rebuilt (and loaded again when enabled) whenever local agents are switched on or off.
extern const NotifierProvider<LocalAgentsNotifier> localAgentsProvider;

}  // namespace ostrel
