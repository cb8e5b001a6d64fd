/*
 * Fetches and changes the block list over the REST client, with a null repository while there is
 * no client. The public methods only start a coroutine, and both coroutines read the reply through
 * idsOfReply and blockedIdsFrom, so fetch and push answer in the same form.
 */
#include "app/core/services/prefs/rest_user_block_sync_repository.h"

#include "app/core/network/api_client.h"
#include "app/core/network/api_envelope.h"
#include "app/core/providers/api_client_provider.h"
#include "app/framework/json/json.h"

namespace ostrel {

namespace {

const QString kBlocksPath = QStringLiteral("/blocks");

QSet<QString> idsOfReply(const JsonValue& reply) {
    return RestUserBlockSyncRepository::blockedIdsFrom(envelopeData(*reply));
}

Json idList(const QSet<QString>& ids) {
    Json list = Json::array();
    for (const QString& id : ids) list.push_back(id);
    return list;
}

// Takes the client as its own shared pointer, so the request can finish after the repository is
// gone.
QCoro::Task<QSet<QString>> fetchBlocks(std::shared_ptr<ApiClient> api) {
    auto request = api->get(kBlocksPath);
    co_return idsOfReply(co_await std::move(request));
}

// The sets are copies because push receives references that may end before the request does.
QCoro::Task<QSet<QString>> pushBlocks(std::shared_ptr<ApiClient> api, QSet<QString> add, QSet<QString> remove) {
    if (add.isEmpty() && remove.isEmpty()) co_return {};
    // Both keys are sent even if one set is empty: adding "u1" alone posts {"add": ["u1"],
    // "remove": []}.
    auto request = api->post(kBlocksPath, Json{{"add", idList(add)}, {"remove", idList(remove)}});
    co_return idsOfReply(co_await std::move(request));
}

}  // namespace

RestUserBlockSyncRepository::RestUserBlockSyncRepository(std::shared_ptr<ApiClient> api) : m_api(std::move(api)) {}

QCoro::Task<QSet<QString>> RestUserBlockSyncRepository::fetch() { return fetchBlocks(m_api); }

QCoro::Task<QSet<QString>> RestUserBlockSyncRepository::push(const QSet<QString>& add, const QSet<QString>& remove) {
    return pushBlocks(m_api, add, remove);
}

QSet<QString> RestUserBlockSyncRepository::blockedIdsFrom(const Json& data) {
    const Json* ids = data.is_object() ? jsonArray(data, "ids") : nullptr;
    if (!ids) return {};
    QSet<QString> blocked;
    for (const Json& id : *ids) {
        // An entry that is not a string is skipped and the rest still count: ["u1", 7, "u2"] gives
        // u1 and u2.
        if (id.is_string()) blocked.insert(id.get<QString>());
    }
    return blocked;
}

const Provider<std::shared_ptr<UserBlockSyncRepository>> userBlockSyncRepositoryProvider{
    QStringLiteral("userBlockSyncRepositoryProvider"), [](Ref& ref) -> std::shared_ptr<UserBlockSyncRepository> {
        // Signed out there is no client, and so nothing to sync with.
        std::shared_ptr<ApiClient> api = *ref.watch(apiClientProvider);
        // Users of this provider have to check for null before calling fetch or push.
        if (!api) return nullptr;
        return std::make_shared<RestUserBlockSyncRepository>(std::move(api));
    }};

}  // namespace ostrel
