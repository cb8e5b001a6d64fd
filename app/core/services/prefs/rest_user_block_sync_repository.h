#pragma once

// The block list on the service: GET "/blocks" and POST "/blocks" {"add", "remove"}, both
// answering {"ids": [...]} in "data". Errors of the REST client pass to the caller unchanged.
#include "app/core/services/prefs/chat_local_prefs.h"
#include "app/framework/json/json_fwd.h"
#include "app/framework/state/provider.h"

#include <memory>

namespace ostrel {

class ApiClient;

class RestUserBlockSyncRepository final : public UserBlockSyncRepository {
public:
    explicit RestUserBlockSyncRepository(std::shared_ptr<ApiClient> api);

    QCoro::Task<QSet<QString>> fetch() override;
    QCoro::Task<QSet<QString>> push(const QSet<QString>& add, const QSet<QString>& remove = {}) override;

    /// The blocked ids of a reply's "data": its "ids" list's strings; anything else gives none.
    static QSet<QString> blockedIdsFrom(const Json& data);

private:
    std::shared_ptr<ApiClient> m_api;
};

/// The block sync over the current REST client.
extern const Provider<std::shared_ptr<UserBlockSyncRepository>> userBlockSyncRepositoryProvider;

}  // namespace ostrel
