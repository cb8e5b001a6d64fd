#pragma once

// Which sign-in identity the account page shows: the account's e-mail address once it has one,
// else whatever the user last signed in with on this device.
#include "app/features/auth/data/auth_credential.h"

#include <QString>
#include <optional>

namespace ostrel {

struct User;

struct AccountIdentity {
    QString value;
    AuthCredentialKind kind = AuthCredentialKind::phone;
    friend bool operator==(const AccountIdentity&, const AccountIdentity&) = default;
};

/// The user's non-empty e-mail address as `email`; otherwise the last sign-in credential's value
/// and kind; otherwise none.
std::optional<AccountIdentity> resolveAccountIdentity(const std::optional<User>& user,
                                                      const std::optional<AuthCredential>& lastCredential);

}  // namespace ostrel
