#pragma once

// Which sign-in identities the account page shows: the account's phone number and e-mail address,
// with what the user last signed in with on this device standing in for one the profile lacks.
#include "app/features/auth/data/auth_credential.h"

#include <QList>
#include <QString>
#include <optional>

namespace ostrel {

struct User;

struct AccountIdentity {
    QString value;
    AuthCredentialKind kind = AuthCredentialKind::phone;
    friend bool operator==(const AccountIdentity&, const AccountIdentity&) = default;
};

/// Every sign-in identity the account holds, the phone number first: the profile's, else the last
/// sign-in's when it was by phone; then the profile's e-mail address, else the last sign-in's when
/// it was by e-mail. A phone user who added an address keeps seeing the number they can still
/// sign in with.
QList<AccountIdentity> resolveAccountIdentities(const std::optional<User>& user,
                                                const std::optional<AuthCredential>& lastCredential);

}  // namespace ostrel
