/*
 * Picks at most one phone and one e-mail identity, trying the profile first and the last sign-in
 * credential when the profile has no value.
 */
#include "app/features/settings/logic/account_identity.h"

#include "app/core/models/user.h"

namespace ostrel {

QList<AccountIdentity> resolveAccountIdentities(const std::optional<User>& user,
                                                const std::optional<AuthCredential>& lastCredential) {
    QList<AccountIdentity> identities;
    QString phone = user ? user->phone : QString();
    // A credential has a single kind, so it can fill in the phone here or the e-mail below, but
    // not both.
    if (phone.isEmpty() && lastCredential && lastCredential->kind == AuthCredentialKind::phone) phone = lastCredential->value;
    if (!phone.isEmpty()) identities.append(AccountIdentity{phone, AuthCredentialKind::phone});
    if (user && !user->email.isEmpty()) {
        identities.append(AccountIdentity{user->email, AuthCredentialKind::email});
    } else if (lastCredential && lastCredential->kind == AuthCredentialKind::email) {
        identities.append(AccountIdentity{lastCredential->value, AuthCredentialKind::email});
    }
    return identities;
}

}  // namespace ostrel
