#include "service/routes/block_routes.h"

#include "app/framework/json/json.h"
#include "service/http/router.h"
#include "service/http/wire_id.h"
#include "service/service.h"
#include "service/store/service_store.h"

namespace ostrel::service {

namespace {

HttpReply listBlocks(Service& service, const ServiceRequest& request) {
    const auto rows = service.store().query(
        QStringLiteral("SELECT blocked_id FROM user_blocks WHERE user_id = ? ORDER BY blocked_at, blocked_id"),
        {request.auth->userId});
    Json ids = Json::array();
    for (const QVariantMap& row : rows) ids.push_back(row.value(QStringLiteral("blocked_id")).toString());
    return okReply(Json{{"ids", std::move(ids)}});
}

HttpReply changeBlocks(Service& service, const ServiceRequest& request) {
    if (!request.json.is_object()) return badRequest(QStringLiteral("a JSON object is required"));
    const auto add = wireIdList(request.json, "add");
    const auto remove = wireIdList(request.json, "remove");
    if (!add || !remove) return badRequest(QStringLiteral("add and remove must be lists of ids"));
    const QString& userId = request.auth->userId;
    const qint64 now = service.clock().nowMs();
    service.store().transaction([&] {
        for (const QString& id : *add)
            service.store().exec(
                QStringLiteral("INSERT OR IGNORE INTO user_blocks (user_id, blocked_id, blocked_at) VALUES (?, ?, ?)"),
                {userId, id, now});
        for (const QString& id : *remove)
            service.store().exec(QStringLiteral("DELETE FROM user_blocks WHERE user_id = ? AND blocked_id = ?"),
                                 {userId, id});
    });
    return listBlocks(service, request);
}

}  // namespace

void registerBlockRoutes(Service& service) {
    using M = Router::Method;
    Router& router = service.router();
    Service* s = &service;
    const RouteOptions signedIn{.access = Access::user};
    router.add(M::Get, QStringLiteral("/v1/blocks"), [s](const ServiceRequest& r) { return listBlocks(*s, r); },
               signedIn);
    router.add(M::Post, QStringLiteral("/v1/blocks"), [s](const ServiceRequest& r) { return changeBlocks(*s, r); },
               signedIn);
}

}  // namespace ostrel::service
