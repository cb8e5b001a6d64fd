#pragma once

#include <QStringList>

namespace ostrel::service {

/// The tables behind sign-in and the account routes: pending sign-in codes, issued refresh tokens
/// (by hash, for rotation and revocation), registered devices, and uploaded files.
QStringList accountSchemaStatements();
/// Devices removed from an account: access tokens the device got up to the removal are refused.
QStringList deviceRevocationSchemaStatements();

}  // namespace ostrel::service
