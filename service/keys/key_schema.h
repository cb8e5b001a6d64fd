#pragma once

#include <QStringList>

namespace ostrel::service {

/// The published encryption keys of each device (identity, its Ed25519 signing key, the signed
/// prekey with its signature), the one-time prekeys not yet handed out, and each user's
/// encryption switch.
QStringList keySchemaStatements();

}  // namespace ostrel::service
