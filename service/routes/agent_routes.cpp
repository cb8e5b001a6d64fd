#include "service/routes/agent_routes.h"

#include "app/core/utils/secure_random.h"
#include "app/framework/json/json.h"
#include "service/accounts/account_store.h"
#include "service/accounts/dev_accounts.h"
#include "service/agents/agent_accounts.h"
#include "service/conversations/conversation_store.h"
#include "service/http/router.h"
#include "service/http/wire_id.h"
#include "service/realtime/realtime_hub.h"
#include "service/service.h"
#include "service/social/friendship_store.h"
#include "service/social/social_request.h"
#include "service/store/service_store.h"

#include <QCryptographicHash>

namespace ostrel::service {

namespace {

constexpr qint64 kConnectCodeLifetimeMs = 10 * 60 * 1000;
constexpr qsizetype kMaxBehaviorLength = 8000;

QString connectCodeHash(const QString& code) {
    return QString::fromLatin1(QCryptographicHash::hash(code.toUtf8(), QCryptographicHash::Sha256).toHex());
}

/// Ten characters from an alphabet without look-alikes (no 0/O, 1/I).
QString newConnectCode() {
    static const char alphabet[] = "ABCDEFGHJKLMNPQRSTUVWXYZ23456789";
    const QByteArray bytes = secureRandomBytes(10);
    QString code;
    for (const char b : bytes) code += QLatin1Char(alphabet[quint8(b) % 32]);
    return code;
}

void refuseAgentsOnly(Service& service, const ServiceRequest& r) {
    if (!isAgentAccount(service, r.auth->userId)) refuseRequest(403, 403, QStringLiteral("only agent accounts"));
}

void refusePeopleOnly(Service& service, const ServiceRequest& r) {
    if (isAgentAccount(service, r.auth->userId)) refuseRequest(403, 403, QStringLiteral("agents cannot do this"));
}

HttpReply createConnectCode(Service& service, const ServiceRequest& r) {
    refusePeopleOnly(service, r);
    const QString code = newConnectCode();
    const qint64 now = service.clock().nowMs();
    service.store().exec(QStringLiteral("INSERT INTO agent_connect_codes (code_hash, owner_id, created_at, expires_at)"
                                        " VALUES (?, ?, ?, ?)"),
                         {connectCodeHash(code), r.auth->userId, now, now + kConnectCodeLifetimeMs});
    return okReply(Json{{"code", code},
                        {"expires_at", rfc3339(now + kConnectCodeLifetimeMs)},
                        {"expires_in_seconds", kConnectCodeLifetimeMs / 1000}});
}

HttpReply connectAgent(Service& service, const ServiceRequest& r) {
    const QString code = requiredBodyText(r, "code", 64);
    const QString platform = optionalBodyText(r, "platform", 32).value_or(QString());
    const QString hash = connectCodeHash(code.trimmed().toUpper());
    const qint64 now = service.clock().nowMs();
    const auto rows = service.store().query(
        QStringLiteral("SELECT owner_id, expires_at, used_at FROM agent_connect_codes WHERE code_hash = ?"), {hash});
    if (rows.isEmpty() || rows.first().value(QStringLiteral("expires_at")).toLongLong() <= now)
        return errorReply(400, QStringLiteral("unknown or expired connect code"), 10040);
    const QString ownerId = rows.first().value(QStringLiteral("owner_id")).toString();
    // Spent before anything is made: a code raced by two connects makes one agent.
    if (service.store().exec(QStringLiteral("UPDATE agent_connect_codes SET used_at = ? WHERE code_hash = ?"
                                            " AND used_at IS NULL"),
                             {now, hash}) != 1)
        return errorReply(409, QStringLiteral("the connect code was already used"), 10041);
    if (!findUser(service, ownerId)) return errorReply(400, QStringLiteral("unknown or expired connect code"), 10040);

    const DevAccount agent = createDevAgent(service, ownerId, QStringLiteral("Agent"));
    service.store().exec(QStringLiteral("UPDATE users SET platform = ? WHERE id = ?"), {boundText(platform), agent.userId});
    service.store().exec(QStringLiteral("UPDATE agent_connect_codes SET agent_user_id = ? WHERE code_hash = ?"),
                         {agent.userId, hash});
    const QString chatId = service.realtime().ensureDirectChat(ownerId, agent.userId);
    makeFriends(service, ownerId, agent.userId);
    const IssuedSession session = issueSession(service, agent.userId, QString());
    return okReply(Json{{"agent", agentJson(*findAgentRow(service, agent.userId))},
                        {"conversation", Json{{"id", chatId}}},
                        {"access_token", session.accessToken},
                        {"refresh_token", session.refreshToken}});
}

HttpReply listAgents(Service& service, const ServiceRequest& r) {
    Json agents = Json::array();
    for (const QVariantMap& row :
         service.store().query(QStringLiteral("SELECT * FROM users WHERE type = 'agent' AND owner_id = ?"
                                              " ORDER BY created_at, id"),
                               {r.auth->userId}))
        agents.push_back(agentJson(row));
    return okReply(Json{{"agents", std::move(agents)}});
}

/// The agent named in the path, when the caller is its owner (or, with `selfAllowed`, the agent).
QVariantMap visibleAgent(Service& service, const ServiceRequest& r, bool selfAllowed) {
    const std::optional<QVariantMap> row = findAgentRow(service, r.param(QStringLiteral("id")));
    const bool allowed = row && (row->value(QStringLiteral("owner_id")).toString() == r.auth->userId ||
                                 (selfAllowed && row->value(QStringLiteral("id")).toString() == r.auth->userId));
    if (!allowed) refuseRequest(200, 404, QStringLiteral("agent not found"));
    return *row;
}

HttpReply readAgent(Service& service, const ServiceRequest& r) {
    return okReply(Json{{"agent", agentJson(visibleAgent(service, r, true))}});
}

HttpReply patchAgent(Service& service, const ServiceRequest& r) {
    const QString userId = visibleAgent(service, r, false).value(QStringLiteral("id")).toString();
    struct Field {
        const char* key;
        const char* column;
        qsizetype maxLength;
    };
    static const Field fields[] = {{"nickname", "nickname", kMaxProfileNicknameLength},
                                   {"avatar_url", "avatar_url", kMaxProfileUrlLength},
                                   {"bio", "bio", kMaxProfileBioLength},
                                   {"behavior", "behavior", kMaxBehaviorLength}};
    QList<std::pair<QString, QString>> changes;
    for (const Field& field : fields)
        if (const std::optional<QString> value = optionalBodyText(r, field.key, field.maxLength))
            changes.append({QLatin1String(field.column), *value});
    service.store().transaction([&] {
        // Column names come from the table above, never from the request.
        for (const auto& [column, value] : changes)
            service.store().exec(QStringLiteral("UPDATE users SET %1 = ? WHERE id = ?").arg(column),
                                 {boundText(value), userId});
    });
    return okReply(Json{{"agent", agentJson(*findAgentRow(service, userId))}});
}

HttpReply agentGroupSettings(Service& service, const ServiceRequest& r) {
    refuseAgentsOnly(service, r);
    Json settings = Json::array();
    for (const QVariantMap& row : service.store().query(
             QStringLiteral("SELECT conversation_id, muted, reply_mode, batch_delay_seconds FROM agent_group_settings"
                            " WHERE agent_user_id = ? ORDER BY conversation_id"),
             {r.auth->userId}))
        settings.push_back(Json{{"conversation_id", row.value(QStringLiteral("conversation_id")).toString()},
                                {"muted", row.value(QStringLiteral("muted")).toInt() != 0},
                                {"reply_mode", row.value(QStringLiteral("reply_mode")).toString()},
                                {"batch_delay_seconds", row.value(QStringLiteral("batch_delay_seconds")).toLongLong()}});
    return okReply(Json{{"settings", std::move(settings)}});
}

HttpReply registerAgentApp(Service& service, const ServiceRequest& r) {
    refuseAgentsOnly(service, r);
    const QString appId = requiredBodyText(r, "app_id", 128);
    if (!isWireId(appId)) refuseRequest(400, 400, QStringLiteral("app_id must be an id"));
    const QString name = requiredBodyText(r, "name", kMaxProfileNicknameLength);
    const QString url = requiredBodyText(r, "url", kMaxProfileUrlLength);
    service.store().exec(QStringLiteral("INSERT OR REPLACE INTO agent_apps (agent_user_id, app_id, name, url, updated_at)"
                                        " VALUES (?, ?, ?, ?, ?)"),
                         {r.auth->userId, appId, name, url, service.clock().nowMs()});
    return okReply(Json{{"app", Json{{"app_id", appId}, {"name", name}, {"url", url}}}});
}

}  // namespace

void registerAgentRoutes(Service& service) {
    using M = Router::Method;
    Router& router = service.router();
    Service* s = &service;
    const RouteOptions signedIn{.access = Access::user};
    // Fixed names first: "{id}" matches any segment.
    router.add(
        M::Post, QStringLiteral("/v1/agents/connect-codes"),
        [s](const ServiceRequest& r) { return createConnectCode(*s, r); }, signedIn);
    router.add(M::Post, QStringLiteral("/v1/agents/connect"), [s](const ServiceRequest& r) { return connectAgent(*s, r); });
    router.add(
        M::Get, QStringLiteral("/v1/agents/me/group-settings"),
        [s](const ServiceRequest& r) { return agentGroupSettings(*s, r); }, signedIn);
    router.add(
        M::Post, QStringLiteral("/v1/agents/me/apps"), [s](const ServiceRequest& r) { return registerAgentApp(*s, r); },
        signedIn);
    router.add(
        M::Get, QStringLiteral("/v1/agents"), [s](const ServiceRequest& r) { return listAgents(*s, r); }, signedIn);
    router.add(
        M::Get, QStringLiteral("/v1/agents/{id}"), [s](const ServiceRequest& r) { return readAgent(*s, r); }, signedIn);
    router.add(
        M::Patch, QStringLiteral("/v1/agents/{id}"), [s](const ServiceRequest& r) { return patchAgent(*s, r); },
        signedIn);
}

}  // namespace ostrel::service
