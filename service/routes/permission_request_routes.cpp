#include "service/routes/permission_request_routes.h"

#include "app/core/utils/secure_random.h"
#include "app/framework/json/json.h"
#include "service/agents/agent_accounts.h"
#include "service/http/router.h"
#include "service/realtime/realtime_frames.h"
#include "service/realtime/realtime_hub.h"
#include "service/service.h"
#include "service/social/social_request.h"
#include "service/store/service_store.h"

#include <QHash>
#include <memory>

namespace ostrel::service {

namespace {

constexpr qint64 kDefaultPermissionTtlSeconds = 300;
constexpr qint64 kMaxPermissionTtlSeconds = 24 * 3600;
constexpr qsizetype kMaxPermissionTextLength = 500;
constexpr qint64 kPermissionSettledCode = 10050;

struct OpenPermissionRequest {
    QString agentId;
    QString agentUserId;
    QString ownerId;
    QString chatId;
    QString operation;
    qint64 expiresAt = 0;
    bool settled = false;
};

using PermissionRequestBook = QHash<QString, OpenPermissionRequest>;

QString newPermissionWireId(const char* prefix) {
    return QString::fromLatin1(prefix) + QString::fromLatin1(secureRandomBytes(12).toHex());
}

QStringList permissionOwnerDevices(Service& service, const QString& userId) {
    QStringList devices;
    for (const QVariantMap& row : service.store().query(
             QStringLiteral("SELECT device_id FROM ws_devices WHERE user_id = ? ORDER BY first_seen_at, device_id"), {userId}))
        devices.push_back(row.value(QStringLiteral("device_id")).toString());
    return devices;
}

/// Sends a numberless frame to every online device of `userId`: these events are not recorded by
/// the client, so they may not be queued.
void deliverToOwnerLive(Service& service, const QString& userId, const Envelope& frame) {
    for (const QString& device : permissionOwnerDevices(service, userId)) service.realtime().deliverLive(userId, device, frame);
}

Json directChatFields(const QString& chatId) {
    return Json{{"chat_id", chatId}, {"chat_type", "direct"}, {"to", Json{{"id", chatId}, {"type", "direct"}}}};
}

Envelope permissionFrame(const QString& event, qint64 now, const QString& chatId, Json payload) {
    Json json = serviceFrame(event, now, payload);
    const Json fields = directChatFields(chatId);
    for (auto it = fields.begin(); it != fields.end(); ++it) json[it.key()] = it.value();
    return Envelope::fromJson(std::move(json));
}

HttpReply raisePermissionRequest(Service& service, PermissionRequestBook& book, const ServiceRequest& r) {
    const std::optional<QVariantMap> row = findAgentRow(service, r.param(QStringLiteral("id")));
    const QString callerId = r.auth->userId;
    if (!row || (row->value(QStringLiteral("owner_id")).toString() != callerId &&
                 row->value(QStringLiteral("id")).toString() != callerId))
        refuseRequest(200, 404, QStringLiteral("agent not found"));
    const QString operation = requiredBodyText(r, "operation", kMaxPermissionTextLength);
    const std::optional<QString> label = optionalBodyText(r, "label", kMaxPermissionTextLength);
    const std::optional<QString> hint = optionalBodyText(r, "hint", kMaxPermissionTextLength);
    qint64 ttlSeconds = kDefaultPermissionTtlSeconds;
    if (const auto it = r.json.find("ttl_seconds"); r.json.is_object() && it != r.json.end()) {
        if (!it->is_number_integer() || it->get<qint64>() < 1 || it->get<qint64>() > kMaxPermissionTtlSeconds)
            return badRequest(QStringLiteral("ttl_seconds must be a whole number of seconds up to a day"));
        ttlSeconds = it->get<qint64>();
    }

    const QString agentUserId = row->value(QStringLiteral("id")).toString();
    const QString ownerId = row->value(QStringLiteral("owner_id")).toString();
    const QString agentId = jsonString(agentJson(*row), "id");
    const qint64 now = service.clock().nowMs();
    OpenPermissionRequest request{.agentId = agentId,
                                  .agentUserId = agentUserId,
                                  .ownerId = ownerId,
                                  .chatId = service.realtime().ensureDirectChat(ownerId, agentUserId),
                                  .operation = operation,
                                  .expiresAt = now + ttlSeconds * 1000};
    const QString requestId = newPermissionWireId("prq_");
    book.insert(requestId, request);

    Json target = Json::object();
    if (label) target["label"] = *label;
    if (hint) target["hint"] = *hint;
    deliverToOwnerLive(service, ownerId,
                       permissionFrame(QStringLiteral("permission.request"), now, request.chatId,
                                       Json{{"request_id", requestId},
                                            {"agent_id", agentId},
                                            {"operation", operation},
                                            {"target", std::move(target)},
                                            {"expires_at", request.expiresAt}}));
    return okReply(Json{{"request_id", requestId}, {"conversation_id", request.chatId}, {"expires_at", request.expiresAt}});
}

HttpReply decidePermissionRequest(Service& service, PermissionRequestBook& book, const ServiceRequest& r) {
    const std::optional<QVariantMap> agent = findAgentRow(service, r.param(QStringLiteral("id")));
    const auto it = book.find(r.param(QStringLiteral("request_id")));
    if (!agent || it == book.end() || it->ownerId != r.auth->userId ||
        it->agentUserId != agent->value(QStringLiteral("id")).toString())
        refuseRequest(200, 404, QStringLiteral("permission request not found"));
    const QString decision = requiredBodyText(r, "decision", 32);
    if (decision != QLatin1String("allow_once") && decision != QLatin1String("allow_always") &&
        decision != QLatin1String("deny_once"))
        return badRequest(QStringLiteral("decision must be allow_once, allow_always or deny_once"));
    const qint64 now = service.clock().nowMs();
    if (it->settled || it->expiresAt <= now)
        return errorReply(409, QStringLiteral("the permission request is no longer open"), kPermissionSettledCode);
    it->settled = true;
    const QString requestId = it.key();
    const OpenPermissionRequest request = *it;

    deliverToOwnerLive(service, request.ownerId,
                       permissionFrame(QStringLiteral("permission.resolved"), now, request.chatId, Json{{"request_id", requestId}}));

    Sender sender{.id = request.agentUserId, .type = QStringLiteral("agent"), .nickName = std::nullopt};
    const QString nickname = agent->value(QStringLiteral("nickname")).toString();
    if (!nickname.isEmpty()) sender.nickName = nickname;
    Envelope result = permissionFrame(
        QStringLiteral("message.send"), now, request.chatId,
        Json{{"message_id", newPermissionWireId("msg_")},
             {"message", {{"body", {{"fragments", Json::array({{{"kind", "text"}, {"text", "Permission " + decision.toStdString()}}})}}}}},
             {"metadata",
              {{"kind", "permission_result"}, {"outcome", decision}, {"operation", request.operation}, {"request_id", requestId}}}});
    result.sender = sender;
    for (const QString& device : permissionOwnerDevices(service, request.ownerId))
        service.realtime().enqueue(request.ownerId, device, {result});
    return okReply();
}

}  // namespace

void registerPermissionRequestRoutes(Service& service) {
    using M = Router::Method;
    Router& router = service.router();
    Service* s = &service;
    const auto book = std::make_shared<PermissionRequestBook>();
    const RouteOptions signedIn{.access = Access::user};
    router.add(
        M::Post, QStringLiteral("/v1/agents/{id}/permission-requests/{request_id}/decision"),
        [s, book](const ServiceRequest& r) { return decidePermissionRequest(*s, *book, r); }, signedIn);
    if (service.settings().devPermissionRequests) {
        router.add(
            M::Post, QStringLiteral("/v1/dev/agents/{id}/permission-requests"),
            [s, book](const ServiceRequest& r) { return raisePermissionRequest(*s, *book, r); }, signedIn);
    }
}

}  // namespace ostrel::service
