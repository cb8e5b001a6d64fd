/*
 * Fetches the connector catalogue and keeps a copy of the raw list as JSON text in the
 * preferences. fetchRaw throws when it cannot deliver a list, while readCached answers none for a
 * missing or unusable entry. The methods do not call one another: storing a fetched list and
 * falling back on the cache are up to the caller.
 */
#include "app/features/agent/data/connector_repository.h"

#include "app/core/network/api_client.h"
#include "app/core/network/api_envelope.h"
#include "app/core/network/api_exception.h"
#include "app/framework/json/json.h"
#include "app/framework/prefs/preferences.h"

#include <QDebug>

namespace ostrel {

namespace {

const QString kConnectorsPath = QStringLiteral("/agents/connectors");

}  // namespace

ConnectorRepository::ConnectorRepository(std::shared_ptr<ApiClient> api, std::shared_ptr<Preferences> preferences)
    : m_api(std::move(api)), m_preferences(std::move(preferences)) {}

QCoro::Task<JsonValue> ConnectorRepository::fetchRaw() {
    // The local copy keeps the client alive while the request is suspended, even if this
    // repository goes away meanwhile.
    const std::shared_ptr<ApiClient> api = m_api;
    if (!api) throw ApiException(-1, QStringLiteral("agents/connectors: not signed in"), kConnectorsPath);
    auto getting = api->get(kConnectorsPath);
    const JsonValue envelope = co_await std::move(getting);
    const Json* data = envelopeDataObject(*envelope);
    const Json* list = data ? jsonArray(*data, "connectors") : nullptr;
    if (!list)
        throw ApiException(-1, QStringLiteral("agents/connectors: malformed response (data.connectors missing)"),
                           kConnectorsPath);
    // The list is copied out because the pointer leads into the envelope, which ends with this
    // coroutine.
    co_return JsonValue(*list);
}

QCoro::Task<std::optional<JsonValue>> ConnectorRepository::readCached() {
    if (!m_preferences) co_return std::nullopt;
    const std::optional<QString> text = m_preferences->getString(cacheKey);
    if (!text) co_return std::nullopt;
    std::optional<Json> parsed = parseJson(text->toUtf8());
    // Text that no longer parses, or parses to something other than a list, counts as no cache.
    if (!parsed || !parsed->is_array()) co_return std::nullopt;
    co_return JsonValue(std::move(*parsed));
}

void ConnectorRepository::writeCache(const JsonValue& rawList) {
    if (!m_preferences) return;
    // The try covers serialising as well as storing, so a standard exception from either ends in
    // the log line.
    try {
        m_preferences->setString(cacheKey, dumpJsonString(*rawList));
    } catch (const std::exception& error) {
        qDebug().noquote() << QStringLiteral("[connectors] cache write failed: %1").arg(QString::fromUtf8(error.what()));
    }
}

}  // namespace ostrel
