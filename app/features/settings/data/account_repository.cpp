/*
 * Deletes the signed-in account through the shared REST client, and provides the repository that
 * does so, which is null while there is no client.
 */
#include "app/features/settings/data/account_repository.h"

#include "app/core/network/api_client.h"
#include "app/core/providers/api_client_provider.h"
#include "app/framework/json/json.h"

namespace ostrel {

namespace {

// Takes the client by value, so the coroutine keeps it alive until the reply arrives even when the
// repository is destroyed in between.
QCoro::Task<void> deleteMeTask(std::shared_ptr<ApiClient> api) {
    auto request = api->deleteResource(QStringLiteral("/users/me"));
    co_await std::move(request);
}

}  // namespace

RestAccountRepository::RestAccountRepository(std::shared_ptr<ApiClient> api) : m_api(std::move(api)) {}

QCoro::Task<void> RestAccountRepository::deleteMe() { return deleteMeTask(m_api); }

const Provider<std::shared_ptr<AccountRepository>> accountRepositoryProvider{
    QStringLiteral("accountRepositoryProvider"), [](Ref& ref) -> std::shared_ptr<AccountRepository> {
        std::shared_ptr<ApiClient> api = *ref.watch(apiClientProvider);
        if (!api) return nullptr;
        return std::make_shared<RestAccountRepository>(std::move(api));
    }};

}  // namespace ostrel
