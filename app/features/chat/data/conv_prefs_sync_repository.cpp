/*
 * Keeps one id set in step with the service, the path given at construction deciding which one.
 * Both fetch and push run in free coroutines holding copies of the client and the path, and both
 * read the answer through idSetFrom. The result of a push is therefore the set the service
 * reports, not one computed here from the changes.
 */
#include "app/features/chat/data/conv_prefs_sync_repository.h"

#include "app/core/network/api_client.h"
#include "app/features/chat/data/conversation_details.h"
#include "app/core/network/api_envelope.h"
#include "app/framework/json/json.h"

#include <algorithm>

namespace ostrel {

namespace {

// A QSet has no defined order; sorting gives equal sets the same request body. The order is that
// of text, so "10" comes before "9".
Json sortedIdList(const QSet<QString>& ids) {
    QStringList sorted(ids.begin(), ids.end());
    std::sort(sorted.begin(), sorted.end());
    Json list = Json::array();
    for (const QString& id : sorted) list.push_back(id);
    return list;
}

QCoro::Task<QSet<QString>> fetchSet(std::shared_ptr<ApiClient> api, QString path) {
    auto request = api->get(path);
    const JsonValue reply = co_await std::move(request);
    co_return RestConvPrefsSyncRepository::idSetFrom(envelopeData(*reply));
}

QCoro::Task<QSet<QString>> pushSet(std::shared_ptr<ApiClient> api, QString path, QSet<QString> add,
                                   QSet<QString> remove) {
    auto request = api->post(path, Json{{"add", sortedIdList(add)}, {"remove", sortedIdList(remove)}});
    const JsonValue reply = co_await std::move(request);
    co_return RestConvPrefsSyncRepository::idSetFrom(envelopeData(*reply));
}

}  // namespace

RestConvPrefsSyncRepository::RestConvPrefsSyncRepository(std::shared_ptr<ApiClient> api, QString setPath)
    : m_api(std::move(api)), m_setPath(std::move(setPath)) {}

QCoro::Task<QSet<QString>> RestConvPrefsSyncRepository::fetch() { return fetchSet(m_api, m_setPath); }

QCoro::Task<QSet<QString>> RestConvPrefsSyncRepository::push(QSet<QString> add, QSet<QString> remove) {
    return pushSet(m_api, m_setPath, std::move(add), std::move(remove));
}

QSet<QString> RestConvPrefsSyncRepository::idSetFrom(const Json& data) {
    const Json* ids = jsonArray(data, "ids");
    if (!ids) return {};
    QSet<QString> set;
    for (const Json& id : *ids) {
        // jsonTextForm reads a member by key, so the bare element is wrapped in an object first.
        // The number 42 and the string "42" both give "42" and end up as one entry; a null gives
        // empty text and is dropped.
        const QString text = jsonTextForm(Json{{"v", id}}, "v");
        if (!text.isEmpty()) set.insert(text);
    }
    return set;
}

}  // namespace ostrel
