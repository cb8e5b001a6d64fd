#include "app/features/local_agents/logic/machine_channel_records.h"

namespace ostrel {

QCoro::Task<QList<MachineServiceDeclaration>> MachineChannelRecords::declaredServices() { co_return {}; }

QCoro::Task<QHash<QString, MachineChannelCreds>> MachineChannelRecords::labelIdentities() { co_return {}; }

QCoro::Task<bool> MachineChannelInbound::routeInboundForHost(QString, QString, QString) { co_return false; }

void MachineChannelInbound::retainInbound(const QString&, const QString&, const QString&) {}

const Provider<std::shared_ptr<MachineChannelRecords>> machineChannelRecordsProvider{
    QStringLiteral("machineChannelRecordsProvider"), [](Ref&) { return std::make_shared<MachineChannelRecords>(); }};

const Provider<std::shared_ptr<MachineChannelInbound>> machineChannelInboundProvider{
    QStringLiteral("machineChannelInboundProvider"), [](Ref&) { return std::make_shared<MachineChannelInbound>(); }};

}  // namespace ostrel
