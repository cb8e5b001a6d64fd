#pragma once

#include <QStringList>

namespace ostrel::service {

/// The tables behind agent accounts: one-time connect codes, the apps an agent registered, and the
/// profile texts of accounts (bio; an agent's platform and behavior).
QStringList agentSchemaStatements();

/// The life of an agent account past its pairing: the plug-in it reports, where it runs from
/// ("self" or "platform"), its deletion, platform instances of shared agent images, the values of
/// a platform agent's settings form, and the clients' usage events.
QStringList agentLifecycleSchemaStatements();

}  // namespace ostrel::service
