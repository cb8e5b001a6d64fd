#include "app/features/local_agents/logic/machine_channel_records.h"

namespace ostrel {

QCoro::Task<QList<MachineServiceDeclaration>> MachineChannelRecords::declaredServices() { co_return {}; }

QCoro::Task<QHash<QString, MachineChannelCreds>> MachineChannelRecords::labelIdentities() { co_return {}; }

QCoro::Task<bool> MachineChannelInbound::routeInboundForHost(QString, QString, QString) { co_return false; }

void MachineChannelInbound::retainInbound(const QString&, const QString&, const QString&) {}

// The providers of both live with the machine channel's providers.

}  // namespace ostrel
