#include "app/features/settings/logic/account_identity.h"

#include "app/core/models/user.h"

namespace ostrel {

std::optional<AccountIdentity> resolveAccountIdentity(const std::optional<User>& user,
                                                      const std::optional<AuthCredential>& lastCredential) {
    if (user && !user->email.isEmpty()) return AccountIdentity{user->email, AuthCredentialKind::email};
    if (lastCredential) return AccountIdentity{lastCredential->value, lastCredential->kind};
    return std::nullopt;
}

}  // namespace ostrel
