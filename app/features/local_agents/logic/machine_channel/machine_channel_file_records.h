#pragma once

// The local agents' view of the machine channel's files: the declared services and the label
// identities, read from the signed-in user's machine channel folder. The machine channel's
// providers install it as machineChannelRecordsProvider's value.
#include "app/features/local_agents/logic/machine_channel_records.h"

#include <QString>
#include <memory>

namespace ostrel {

class SecureStore;

class MachineChannelFileRecords final : public MachineChannelRecords {
public:
    MachineChannelFileRecords(QString folder, std::shared_ptr<SecureStore> secrets);

    QCoro::Task<QList<MachineServiceDeclaration>> declaredServices() override;
    QCoro::Task<QHash<QString, MachineChannelCreds>> labelIdentities() override;

private:
    QString m_folder;
    std::shared_ptr<SecureStore> m_secrets;
};

}  // namespace ostrel
