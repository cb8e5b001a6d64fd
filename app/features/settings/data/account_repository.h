#pragma once

// The signed-in account itself: deleting it.
#include "app/framework/state/provider.h"

#include <memory>
#include <qcoro/qcorotask.h>

namespace ostrel {

class ApiClient;

class AccountRepository {
public:
    virtual ~AccountRepository() = default;
    /// DELETE "/users/me": the account and everything it owns; failures propagate.
    virtual QCoro::Task<void> deleteMe() = 0;
};

class RestAccountRepository final : public AccountRepository {
public:
    explicit RestAccountRepository(std::shared_ptr<ApiClient> api);
    QCoro::Task<void> deleteMe() override;

private:
    std::shared_ptr<ApiClient> m_api;
};

/// Over the signed-in user's REST client; null without one.
extern const Provider<std::shared_ptr<AccountRepository>> accountRepositoryProvider;

}  // namespace ostrel
