#pragma once

#include "app/features/local_agents/logic/machine_channel_records.h"

#include <QString>
#include <functional>
#include <qcoro/qcorotask.h>

namespace ostrel {

class AgentConnectApi;

/// A one-time agent connect code of the owner ("code" of the owner's connect-code answer).
using MachineConnectCodeSource = std::function<QCoro::Task<QString>()>;

/// The platform every machine-channel account is activated for.
inline const QString machineChannelPlatform = QStringLiteral("claudecode");

/// Mints a new agent account for a label or a pipe: a connect code, its activation, then the
/// nickname (a refused nickname keeps the account). Throws AgentConnectException "server returned
/// no connect code" for an empty code; the code's and the activation's failures propagate.
QCoro::Task<MachineChannelCreds> createMachineIdentity(const AgentConnectApi& api, MachineConnectCodeSource codeOf,
                                                       QString nickname);

}  // namespace ostrel
