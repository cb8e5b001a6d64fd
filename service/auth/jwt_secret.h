#pragma once

#include <QByteArray>
#include <QString>
#include <optional>

namespace ostrel::service {

/// Name of the generated secret's file inside the data folder.
inline constexpr auto kJwtSecretFileName = "jwt_secret";
/// HS256 wants a key at least as long as its hash.
inline constexpr qsizetype kMinJwtSecretBytes = 32;

/// The token signing secret: `configured` when given (at least kMinJwtSecretBytes long), else the
/// 32 random bytes kept in `<dataDir>/jwt_secret`, generated into a new owner-only (0600) file the
/// first time. `dataDir` must exist. Throws ServiceError on a short configured secret or an
/// unusable secret file; an unusable file is never replaced, since that would void every token
/// issued so far.
QByteArray loadOrCreateJwtSecret(const QString& dataDir, const std::optional<QByteArray>& configured);

}  // namespace ostrel::service
