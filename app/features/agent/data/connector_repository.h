#pragma once

// The connector catalogue over the signed-in user's REST client, cached as the raw list in the
// preferences so that a change of language can parse it again without a request.
#include "app/features/agent/data/agent_connector.h"

#include <memory>

namespace ostrel {

class ApiClient;
class Preferences;

class ConnectorRepository final : public ConnectorCatalogRepo {
public:
    static inline const QString cacheKey = QStringLiteral("agent_connector_catalog_raw_v1");

    /// `api` may be null (nobody signed in): fetching then fails.
    ConnectorRepository(std::shared_ptr<ApiClient> api, std::shared_ptr<Preferences> preferences);

    /// GET "/agents/connectors": "data.connectors" must be a list; ApiException code -1 otherwise.
    QCoro::Task<JsonValue> fetchRaw() override;
    QCoro::Task<std::optional<JsonValue>> readCached() override;
    void writeCache(const JsonValue& rawList) override;

private:
    std::shared_ptr<ApiClient> m_api;
    std::shared_ptr<Preferences> m_preferences;
};

}  // namespace ostrel
