#pragma once

#include <QStringList>

namespace ostrel::service {

/// The tables behind agent accounts: one-time connect codes, the apps an agent registered, and the
/// profile texts of accounts (bio; an agent's platform and behavior).
QStringList agentSchemaStatements();

}  // namespace ostrel::service
