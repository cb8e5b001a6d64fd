/*
 * Answers both queries by building a store over the folder at the time of the call, so this object
 * keeps no loaded records of its own.
 */
#include "app/features/local_agents/logic/machine_channel/machine_channel_file_records.h"

#include "app/features/local_agents/logic/machine_channel/machine_channel_store.h"
#include "app/features/local_agents/logic/machine_channel/machine_service_declaration.h"

namespace ostrel {

MachineChannelFileRecords::MachineChannelFileRecords(QString folder, std::shared_ptr<SecureStore> secrets)
    : m_folder(std::move(folder)), m_secrets(std::move(secrets)) {}

QCoro::Task<QList<MachineServiceDeclaration>> MachineChannelFileRecords::declaredServices() {
    co_return MachineServiceDeclarationStore(m_folder).loadAll().values();
}

QCoro::Task<QHash<QString, MachineChannelCreds>> MachineChannelFileRecords::labelIdentities() {
    // The store lives in the coroutine's frame, which keeps it alive until the awaited load has
    // finished.
    MachineChannelStore store(m_folder, m_secrets);
    auto loading = store.loadAll();
    co_return co_await std::move(loading);
}

}  // namespace ostrel
