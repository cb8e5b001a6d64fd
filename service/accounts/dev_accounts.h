#pragma once

// Development and test accounts: people, and agent accounts owned by one of them, made without a
// sign-in. Tests call these directly; the setting ServiceSettings::devAccounts makes them at start.
#include "service/service_settings.h"

#include <QString>
#include <optional>

namespace ostrel::service {

class Service;

struct DevAccount {
    QString userId;
    /// "agt_" + ULID for agent accounts; empty for people.
    QString agentId;
};

/// A person named `nickname`. With `userId` the account gets that id, and an existing account of
/// that id is kept as it is. Throws ServiceError for an id outside [A-Za-z0-9._:-]{1,128}.
DevAccount createDevUser(Service& service, const QString& nickname,
                         const std::optional<QString>& userId = std::nullopt);

/// An agent account owned by `ownerId` (who must exist), of type "agent". Throws ServiceError for
/// an unknown owner or a malformed id.
DevAccount createDevAgent(Service& service, const QString& ownerId, const QString& nickname,
                          const std::optional<QString>& userId = std::nullopt);

/// Makes every account of the setting, in order (owners before their agents).
void createDevAccounts(Service& service);

/// Reads the setting's text form: "usr_a=Alice,usr_b=Bob,usr_h=Helper@usr_a" (an "@owner" suffix
/// makes an agent account of that owner). nullopt when any item is malformed.
std::optional<QList<DevAccountSetting>> parseDevAccounts(const QString& text);

}  // namespace ostrel::service
