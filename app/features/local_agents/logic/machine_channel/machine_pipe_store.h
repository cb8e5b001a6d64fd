#pragma once

// "machine_channel_pipes.json": the pipes by their agent id, owner-only. The tokens live in the
// secure store under the keys of the local agent bindings, never in the file; a file that still
// holds tokens has them moved to the secure store and is written again without them. A file that
// does not parse is set aside before anything is written over it.
#include "app/features/local_agents/logic/machine_channel/machine_pipe.h"
#include "app/features/local_agents/logic/machine_channel/machine_secret_file.h"

#include <QMap>
#include <QString>
#include <memory>
#include <qcoro/qcorotask.h>

namespace ostrel {

class SecureStore;

class MachinePipeStore {
public:
    /// The file lies in `folder` (the signed-in user's folder of the runtime).
    MachinePipeStore(const QString& folder, std::shared_ptr<SecureStore> secrets);

    QString path() const;

    /// The pipes by agent id, with their tokens; empty when the file is missing, unreadable or not
    /// an object.
    QCoro::Task<QMap<QString, MachinePipe>> loadAll();
    /// Writes the whole file (0600 in a 0700 folder) and the tokens that changed since this store
    /// last read or wrote them. Throws when the file cannot be written.
    QCoro::Task<void> saveAll(QMap<QString, MachinePipe> pipes);
    /// Loads, puts the pipe under its agent id and saves, as one step of the file's write queue.
    QCoro::Task<void> saveOne(MachinePipe pipe);
    /// Loads, removes the pipe and saves when something was removed.
    QCoro::Task<void> remove(QString agentId);

private:
    MachineSecretFile<QMap<QString, MachinePipe>> m_file;
};

}  // namespace ostrel
