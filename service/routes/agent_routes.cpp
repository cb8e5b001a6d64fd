/*
 * Serves the HTTP routes by which people pair, list, change and delete their agents, and by which
 * agents read group settings and register apps. Pairing takes two calls that share one
 * agent_connect_codes row: a signed-in owner is given a short-lived code, then the agent, which
 * has no account yet, trades it for an account, a direct chat and a session. The owner can follow
 * that row through the status route. Routes with an agent id pass through visibleAgent, which
 * settles who may see or change the agent before anything else happens. The handlers count on
 * refuseRequest not returning: the code after it uses values that the check has just required.
 */
#include "service/routes/agent_routes.h"

#include "app/core/utils/secure_random.h"
#include "app/framework/json/json.h"
#include "service/accounts/account_store.h"
#include "service/accounts/dev_accounts.h"
#include "service/agents/agent_accounts.h"
#include "service/agents/agent_images.h"
#include "service/conversations/conversation_store.h"
#include "service/http/router.h"
#include "service/http/wire_id.h"
#include "service/realtime/realtime_hub.h"
#include "service/service.h"
#include "service/social/friendship_store.h"
#include "service/social/social_request.h"
#include "service/store/service_store.h"

#include <QCryptographicHash>
#include <QFile>
#include <QRegularExpression>

namespace ostrel::service {

namespace {

// 600,000 ms, which createConnectCode reports to the client as expires_in_seconds 600.
constexpr qint64 kConnectCodeLifetimeMs = 10 * 60 * 1000;
constexpr qsizetype kMaxBehaviorLength = 8000;
constexpr qsizetype kMaxPluginTextLength = 64;
constexpr qsizetype kMaxEventTextLength = 64;
constexpr qsizetype kMaxConfigKeyLength = 64;

// The table stores this digest in place of the code, and a code typed in later is found by hashing
// it again. The digest depends on letter case and spaces, so callers must normalise typed input
// first.
QString connectCodeHash(const QString& code) {
    return QString::fromLatin1(QCryptographicHash::hash(code.toUtf8(), QCryptographicHash::Sha256).toHex());
}

/// Ten characters from an alphabet without look-alikes (no 0/O, 1/I).
QString newConnectCode() {
    // The alphabet has exactly 32 characters, and 256 is a multiple of 32, so each character comes
    // from 8 byte values and none is favoured. Changing its length means changing the 32 below and
    // would break that evenness unless the new length also divides 256.
    static const char alphabet[] = "ABCDEFGHJKLMNPQRSTUVWXYZ23456789";
    const QByteArray bytes = secureRandomBytes(10);
    QString code;
    // char may be signed, and without the cast a byte above 127 could give a negative index. Byte
    // 200 gives 200 % 32 = 8, the letter J.
    for (const char b : bytes) code += QLatin1Char(alphabet[quint8(b) % 32]);
    return code;
}

// Reads r.auth without a check, as refusePeopleOnly does, so both may be used only on routes that
// require a signed-in user.
void refuseAgentsOnly(Service& service, const ServiceRequest& r) {
    if (!isAgentAccount(service, r.auth->userId)) refuseRequest(403, 403, QStringLiteral("only agent accounts"));
}

void refusePeopleOnly(Service& service, const ServiceRequest& r) {
    if (isAgentAccount(service, r.auth->userId)) refuseRequest(403, 403, QStringLiteral("agents cannot do this"));
}

// Without "force", earlier unused codes of the same owner stay valid until they run out, so
// several can be open at once. With it they are marked used but get no agent, which
// connectCodeStatus reports as "expired".
HttpReply createConnectCode(Service& service, const ServiceRequest& r) {
    refusePeopleOnly(service, r);
    const bool force = optionalBodyBool(r, "force").value_or(false);
    const QString code = newConnectCode();
    const qint64 now = service.clock().nowMs();
    // A renewal on request of the user: whatever code was shown before must no longer pair.
    if (force)
        service.store().exec(QStringLiteral("UPDATE agent_connect_codes SET used_at = ? WHERE owner_id = ?"
                                            " AND used_at IS NULL"),
                             {now, r.auth->userId});
    service.store().exec(QStringLiteral("INSERT INTO agent_connect_codes (code_hash, owner_id, created_at, expires_at)"
                                        " VALUES (?, ?, ?, ?)"),
                         {connectCodeHash(code), r.auth->userId, now, now + kConnectCodeLifetimeMs});
    // The only answer that carries the code in clear. The row holds just the hash, so a lost code
    // cannot be shown again and a new one has to be made.
    return okReply(Json{{"code", code},
                        {"expires_at", rfc3339(now + kConnectCodeLifetimeMs)},
                        {"expires_in_seconds", kConnectCodeLifetimeMs / 1000}});
}

// Runs without a signed-in user: the code is what proves the owner's consent, and the owner is
// read from its row. The order is check, spend, create the account and chat, link them to the
// code, then issue the session.
HttpReply connectAgent(Service& service, const ServiceRequest& r) {
    const QString code = requiredBodyText(r, "code", 64);
    const QString platform = optionalBodyText(r, "platform", 32).value_or(QString());
    // Codes are made in upper case without spaces, so " abcdefghjk" typed by hand still finds
    // ABCDEFGHJK.
    const QString hash = connectCodeHash(code.trimmed().toUpper());
    const qint64 now = service.clock().nowMs();
    const auto rows = service.store().query(
        QStringLiteral("SELECT owner_id, expires_at, used_at FROM agent_connect_codes WHERE code_hash = ?"), {hash});
    // The end time itself no longer counts: a code with expires_at equal to now is refused, the
    // same limit connectCodeStatus applies. Unknown and expired codes get one answer.
    if (rows.isEmpty() || rows.first().value(QStringLiteral("expires_at")).toLongLong() <= now)
        return errorReply(400, QStringLiteral("unknown or expired connect code"), 10040);
    const QString ownerId = rows.first().value(QStringLiteral("owner_id")).toString();
    // Spent before anything is made: a code raced by two connects makes one agent.
    if (service.store().exec(QStringLiteral("UPDATE agent_connect_codes SET used_at = ? WHERE code_hash = ?"
                                            " AND used_at IS NULL"),
                             {now, hash}) != 1)
        return errorReply(409, QStringLiteral("the connect code was already used"), 10041);
    // The owner's account may have gone since the code was made. The code is already spent here,
    // so it cannot be tried again.
    if (!findUser(service, ownerId)) return errorReply(400, QStringLiteral("unknown or expired connect code"), 10040);

    const std::optional<QString> pluginVersion = optionalBodyText(r, "plugin_version", kMaxPluginTextLength);
    const std::optional<QString> runtimeName = optionalBodyText(r, "plugin_runtime_name", kMaxPluginTextLength);
    const std::optional<QString> runtimeVersion = optionalBodyText(r, "plugin_runtime_version", kMaxPluginTextLength);
    const std::optional<QString> agentVersion = optionalBodyText(r, "agent_version", kMaxPluginTextLength);
    // A missing text becomes SQL NULL, which keeps "not reported" apart from a reported value.
    // agentPluginUpdate reads a NULL version as no version and makes no offer.
    const auto nullable = [](const std::optional<QString>& text) { return text ? QVariant(*text) : QVariant(); };

    const DevAccount agent = createDevAgent(service, ownerId, QStringLiteral("Agent"));
    // plugin_last_report_at is set only when a plug-in version came with the request; otherwise it
    // is written as NULL.
    service.store().exec(QStringLiteral("UPDATE users SET platform = ?, plugin_version = ?, plugin_runtime_name = ?,"
                                        " plugin_runtime_version = ?, plugin_last_report_at = ?, agent_version = ?"
                                        " WHERE id = ?"),
                         {boundText(platform), nullable(pluginVersion), nullable(runtimeName), nullable(runtimeVersion),
                          pluginVersion ? QVariant(now) : QVariant(), nullable(agentVersion), agent.userId});
    // The chat is made before the code row is linked, because the row takes its id together with
    // the agent's. An owner who sees "paired" can therefore open the conversation at once.
    const QString chatId = service.realtime().ensureDirectChat(ownerId, agent.userId);
    service.store().exec(
        QStringLiteral("UPDATE agent_connect_codes SET agent_user_id = ?, conversation_id = ? WHERE code_hash = ?"),
        {agent.userId, chatId, hash});
    makeFriends(service, ownerId, agent.userId);
    // The session is issued for the new agent account, not for the owner, so the tokens in the
    // answer act as the agent.
    const IssuedSession session = issueSession(service, agent.userId, QString());
    return okReply(Json{{"agent", agentJson(*findAgentRow(service, agent.userId))},
                        {"conversation", Json{{"id", chatId}}},
                        {"access_token", session.accessToken},
                        {"refresh_token", session.refreshToken}});
}

/// GET "/v1/agents/connect-codes/{code}" (its owner): where the pairing of a code stands.
HttpReply connectCodeStatus(Service& service, const ServiceRequest& r) {
    // Must normalise the code exactly as connectAgent does, or the same code would hash to another
    // row.
    const QString hash = connectCodeHash(r.param(QStringLiteral("code")).trimmed().toUpper());
    // The owner is part of the condition, so another person's code looks the same as one that
    // never existed.
    const auto rows = service.store().query(
        QStringLiteral("SELECT expires_at, used_at, agent_user_id, conversation_id FROM agent_connect_codes"
                       " WHERE code_hash = ? AND owner_id = ?"),
        {hash, r.auth->userId});
    if (rows.isEmpty()) refuseRequest(200, 404, QStringLiteral("connect code not found"));
    const QVariantMap& row = rows.first();
    const qint64 expiresAt = row.value(QStringLiteral("expires_at")).toLongLong();
    Json answer{{"status", "pending"}, {"agent_id", nullptr}, {"conversation_id", nullptr},
                {"expires_at", rfc3339(expiresAt)}};
    // Pairing is tested before time: a code used in its ninth minute still reads "paired" an hour
    // later. Only a code without an agent can become "expired", either because its time ran out or
    // because used_at was set, for instance by a forced renewal.
    if (const QString agentUserId = row.value(QStringLiteral("agent_user_id")).toString(); !agentUserId.isEmpty()) {
        answer["status"] = "paired";
        // agent_id is a column of its own, separate from the users.id stored in the code row. It
        // stays null in the answer when the account row is not found.
        const auto agent = service.store().query(QStringLiteral("SELECT agent_id FROM users WHERE id = ?"), {agentUserId});
        if (!agent.isEmpty()) answer["agent_id"] = agent.first().value(QStringLiteral("agent_id")).toString();
        answer["conversation_id"] = row.value(QStringLiteral("conversation_id")).toString();
    } else if (!row.value(QStringLiteral("used_at")).isNull() || expiresAt <= service.clock().nowMs()) {
        answer["status"] = "expired";
    }
    return okReply(answer);
}

HttpReply listAgents(Service& service, const ServiceRequest& r) {
    settleImageInstances(service, r.auth->userId);
    Json agents = Json::array();
    // Accounts with deleted_at set keep their row, so they must be filtered out here. The id in
    // the ordering keeps agents created in the same millisecond in a steady order.
    for (const QVariantMap& row :
         service.store().query(QStringLiteral("SELECT * FROM users WHERE type = 'agent' AND owner_id = ?"
                                              " AND deleted_at IS NULL ORDER BY created_at, id"),
                               {r.auth->userId}))
        agents.push_back(agentJson(row));
    return okReply(Json{{"agents", std::move(agents)}});
}

/// The agent named in the path, when the caller is its owner (or, with `selfAllowed`, the agent).
QVariantMap visibleAgent(Service& service, const ServiceRequest& r, bool selfAllowed) {
    // Callers go on with the "id" column of the returned row rather than the text from the path,
    // so their writes use the key of the users table.
    const std::optional<QVariantMap> row = findAgentRow(service, r.param(QStringLiteral("id")));
    const bool allowed = row && (row->value(QStringLiteral("owner_id")).toString() == r.auth->userId ||
                                 (selfAllowed && row->value(QStringLiteral("id")).toString() == r.auth->userId));
    // A missing agent and someone else's agent give the same answer, so a caller cannot find out
    // which ids exist. Past this line row is set, which makes the dereference below valid.
    if (!allowed) refuseRequest(200, 404, QStringLiteral("agent not found"));
    return *row;
}

// The agent may read its own record, while patchAgent and deleteAgent pass false and leave changes
// to the owner.
HttpReply readAgent(Service& service, const ServiceRequest& r) {
    return okReply(Json{{"agent", agentJson(visibleAgent(service, r, true))}});
}

// A partial update: a key left out of the body keeps its column as it is, so {"bio": "x"} leads to
// one UPDATE and an empty body to none.
HttpReply patchAgent(Service& service, const ServiceRequest& r) {
    const QString userId = visibleAgent(service, r, false).value(QStringLiteral("id")).toString();
    struct Field {
        const char* key;
        const char* column;
        qsizetype maxLength;
    };
    // Each entry opens one column of users to the owner. The key is looked up in the body and the
    // column is put into the SQL text, so a new entry must be a fixed name with its own length
    // limit.
    static const Field fields[] = {{"nickname", "nickname", kMaxProfileNicknameLength},
                                   {"avatar_url", "avatar_url", kMaxProfileUrlLength},
                                   {"bio", "bio", kMaxProfileBioLength},
                                   {"behavior", "behavior", kMaxBehaviorLength}};
    // The body is read to the end before the first write, so a request refused while reading
    // leaves the agent untouched.
    QList<std::pair<QString, QString>> changes;
    for (const Field& field : fields)
        if (const std::optional<QString> value = optionalBodyText(r, field.key, field.maxLength))
            changes.append({QLatin1String(field.column), *value});
    // One UPDATE runs per field; the transaction keeps a failure halfway from leaving some fields
    // changed and others not.
    service.store().transaction([&] {
        // Column names come from the table above, never from the request.
        for (const auto& [column, value] : changes)
            service.store().exec(QStringLiteral("UPDATE users SET %1 = ? WHERE id = ?").arg(column),
                                 {boundText(value), userId});
    });
    // The row is read again so that the answer shows what is stored, including the fields this
    // request did not touch.
    return okReply(Json{{"agent", agentJson(*findAgentRow(service, userId))}});
}

HttpReply deleteAgent(Service& service, const ServiceRequest& r) {
    // The argument is evaluated first, so the ownership check is over before the deletion starts.
    deleteAgentAccount(service, visibleAgent(service, r, false).value(QStringLiteral("id")).toString());
    return okReply();
}

/// Parts of a plug-in version ("v1.2.3-4" gives 1, 2, 3, 4); none when it is no version.
std::optional<QList<quint64>> versionParts(const QString& text) {
    QString version = text.trimmed();
    // At most one leading v is dropped, so "vv1.2" is no version.
    if (version.startsWith(u'v') || version.startsWith(u'V')) version.remove(0, 1);
    QList<quint64> parts;
    // Empty pieces are kept by the split and fail to parse as numbers. So "", "1..2" and "1.2-"
    // give none, as does "1.2.3-beta".
    for (const QString& part : version.split(QRegularExpression(QStringLiteral("[.-]")))) {
        bool ok = false;
        parts.append(part.toULongLong(&ok));
        if (!ok) return std::nullopt;
    }
    return parts;
}

// Compares part by part as numbers, not as text: 1.9 is older than 1.10 because 9 < 10. Missing
// parts count as 0, so 1.2 equals 1.2.0, and 1.2.3 is older than 1.2.3-4. If either side is no
// version the answer is false, so nothing is offered on a guess.
bool olderVersion(const QString& current, const QString& latest) {
    const auto a = versionParts(current);
    const auto b = versionParts(latest);
    if (!a || !b) return false;
    for (qsizetype i = 0; i < std::max(a->size(), b->size()); ++i) {
        const quint64 x = i < a->size() ? a->at(i) : 0;
        const quint64 y = i < b->size() ? b->at(i) : 0;
        if (x != y) return x < y;
    }
    return false;
}

/// GET "/v1/agents/{id}/plugin-update" (its owner): the offer against the latest-version setting;
/// null for an agent that reports no plug-in version, or when no latest version is set.
HttpReply agentPluginUpdate(Service& service, const ServiceRequest& r) {
    const QVariantMap agent = visibleAgent(service, r, false);
    const QString current = agent.value(QStringLiteral("plugin_version")).toString();
    const QString latest = service.settings().agentPluginLatestVersion;
    // The local agents report "ostrel-app", which is no version to compare: they get no offer.
    if (!versionParts(current) || latest.isEmpty()) return okReply(Json{{"plugin_update", nullptr}});
    // Also reached when the agent is up to date: the offer is then present with "available" false.
    // The same happens when the configured latest version is set but cannot be parsed.
    return okReply(Json{
        {"plugin_update",
         Json{{"available", olderVersion(current, latest)},
              {"current_version", current},
              {"latest_version", latest},
              {"prompt", QStringLiteral("Update the Ostrel plugin to version %1, then restart yourself.").arg(latest)},
              {"description", QStringLiteral("Version %1 of the Ostrel plugin is available.").arg(latest)}}}});
}

/// GET "/v1/agents/{id}/glimlet" (its owner or the agent): the apps the agent registered.
HttpReply agentGlimlet(Service& service, const ServiceRequest& r) {
    const QString userId = visibleAgent(service, r, true).value(QStringLiteral("id")).toString();
    Json apps = Json::array();
    // registerAgentApp writes a fresh updated_at each time, so an app that is registered again
    // moves to the end of this list.
    for (const QVariantMap& row : service.store().query(
             QStringLiteral("SELECT app_id, name, url FROM agent_apps WHERE agent_user_id = ? ORDER BY updated_at, app_id"),
             {userId}))
        apps.push_back(Json{{"id", row.value(QStringLiteral("app_id")).toString()},
                            {"name", row.value(QStringLiteral("name")).toString()},
                            {"subtitle", nullptr},
                            {"icon_url", ""},
                            {"url", row.value(QStringLiteral("url")).toString()}});
    return okReply(Json{{"glimlet", std::move(apps)}});
}

HttpReply agentConfig(Service& service, const ServiceRequest& r) {
    const QString userId = visibleAgent(service, r, false).value(QStringLiteral("id")).toString();
    // An agent without a settings form is answered with "config" null, not with an error.
    const std::optional<Json> form = platformAgentConfig(service, userId);
    return okReply(Json{{"config", form ? *form : Json(nullptr)}});
}

HttpReply updateAgentConfig(Service& service, const ServiceRequest& r) {
    const QString userId = visibleAgent(service, r, false).value(QStringLiteral("id")).toString();
    const QString key = r.param(QStringLiteral("key"));
    // The value is looked up below in a const body, which cannot add a missing key, so its
    // presence must be settled here. An explicit null counts as present and is passed on to
    // storePlatformAgentConfigValue.
    if (key.size() > kMaxConfigKeyLength || !r.json.is_object() || !r.json.contains("value"))
        return badRequest(QStringLiteral("a config change is {\"value\"} for one item of the form"));
    if (!storePlatformAgentConfigValue(service, userId, key, r.json["value"]))
        return badRequest(QStringLiteral("the agent's settings form has no such item"));
    return okReply();
}

/// The two official connectors, for a service without a catalogue file.
Json builtinConnectorList() {
    // Builds one entry from what differs between the connectors. "{code}" in the command goes out
    // as written; nothing here puts a real connect code in its place.
    const auto entry = [](const char* id, const char* repo, const char* name, const char* en, const char* zh) {
        return Json{{"id", id},
                    {"owner", "varnow"},
                    {"repo", repo},
                    {"official", true},
                    {"install_command",
                     "Strictly follow the instruction from https://plugins.ostrel.example/install.md to install and "
                     "activate ostrel plugin. The active code is {code}."},
                    {"agent_name", Json{{"en", name}, {"zh", name}}},
                    {"summary", Json{{"en", en}, {"zh", zh}}}};
    };
    return Json::array(
        {entry("openclaw-official", "ostrel-plugin-openclaw", "OpenClaw",
               "Bring Ostrel into OpenClaw so your Agent can reply to you right in the conversation.",
               "把 Ostrel 接入 OpenClaw，让你的 Agent 直接在对话里回复你。"),
         entry("hermes-official", "ostrel-plugin-hermes-agent", "Hermes Agent",
               "Bring Ostrel into Hermes Agent so your Agent can reply to you right in the conversation.",
               "把 Ostrel 接入 Hermes Agent，让你的 Agent 直接在对话里回复你。")});
}

/// GET "/v1/agents/connectors": the catalogue file's list (its "connectors", or the file itself
/// when it is a list), read at each request so the file can change while the service runs.
HttpReply listConnectors(Service& service, const ServiceRequest&) {
    const QString path = service.settings().agentConnectorsFile;
    // The built-in list serves only when no file is configured. A configured file that cannot be
    // opened or parsed is answered with an error, so a broken catalogue is noticed and not
    // silently replaced.
    if (path.isEmpty()) return okReply(Json{{"connectors", builtinConnectorList()}});
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return errorReply(500, QStringLiteral("the connector catalogue is unreadable"));
    const std::optional<Json> parsed = parseJson(file.readAll());
    // list points into parsed, so parsed has to stay alive until the answer has copied the array.
    // It remains null for invalid JSON, for an object without the array and for a bare value,
    // which all end in the error below.
    const Json* list = parsed && parsed->is_object() ? jsonArray(*parsed, "connectors") : nullptr;
    if (parsed && parsed->is_array()) list = &*parsed;
    if (!list) return errorReply(500, QStringLiteral("the connector catalogue is no list"));
    // Only the outer list is checked; its entries reach the client as they stand in the file.
    return okReply(Json{{"connectors", *list}});
}

/// POST "/v1/client-events" {"event", "properties"}: recorded as it came.
HttpReply recordClientEvent(Service& service, const ServiceRequest& r) {
    const QString event = requiredBodyText(r, "event", kMaxEventTextLength);
    const Json* properties = optionalBodyObject(r, "properties");
    // Missing properties are stored as "{}", so readers of the column find an object there and
    // need no separate case.
    service.store().exec(
        QStringLiteral("INSERT INTO client_events (user_id, event, properties, created_at) VALUES (?, ?, ?, ?)"),
        {r.auth->userId, event, properties ? dumpJsonString(*properties) : QStringLiteral("{}"),
         service.clock().nowMs()});
    return okReply();
}

// The agent is taken from the session and not from the path, so it can read only its own rows.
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
    // The length limit above does not cover the characters; isWireId also holds the id to its
    // permitted set.
    if (!isWireId(appId)) refuseRequest(400, 400, QStringLiteral("app_id must be an id"));
    const QString name = requiredBodyText(r, "name", kMaxProfileNicknameLength);
    const QString url = requiredBodyText(r, "url", kMaxProfileUrlLength);
    // A row that clashes with the table's unique key is replaced as a whole instead of failing, so
    // sending an app again changes its name and url.
    service.store().exec(QStringLiteral("INSERT OR REPLACE INTO agent_apps (agent_user_id, app_id, name, url, updated_at)"
                                        " VALUES (?, ?, ?, ?, ?)"),
                         {r.auth->userId, appId, name, url, service.clock().nowMs()});
    // The id is called "app_id" here but "id" in the list from agentGlimlet; clients see both
    // names for the same value.
    return okReply(Json{{"app", Json{{"app_id", appId}, {"name", name}, {"url", url}}}});
}

}  // namespace

// The handlers keep a plain pointer to the service, so it must outlive the router's use of them.
void registerAgentRoutes(Service& service) {
    using M = Router::Method;
    Router& router = service.router();
    Service* s = &service;
    // Handlers read r.auth->userId without testing r.auth, so a route whose handler does this must
    // be added with these options.
    const RouteOptions signedIn{.access = Access::user};
    // Fixed names first: "{id}" matches any segment.
    router.add(
        M::Post, QStringLiteral("/v1/agents/connect-codes"),
        [s](const ServiceRequest& r) { return createConnectCode(*s, r); }, signedIn);
    // Left open on purpose of the pairing: the agent has no account to sign in with until this
    // call succeeds, and connectAgent never touches r.auth.
    router.add(M::Post, QStringLiteral("/v1/agents/connect"), [s](const ServiceRequest& r) { return connectAgent(*s, r); });
    // "me" is a fixed word here, not an agent id; the handler takes the agent from the session.
    router.add(
        M::Get, QStringLiteral("/v1/agents/me/group-settings"),
        [s](const ServiceRequest& r) { return agentGroupSettings(*s, r); }, signedIn);
    router.add(
        M::Post, QStringLiteral("/v1/agents/me/apps"), [s](const ServiceRequest& r) { return registerAgentApp(*s, r); },
        signedIn);
    router.add(
        M::Get, QStringLiteral("/v1/agents/connect-codes/{code}"),
        [s](const ServiceRequest& r) { return connectCodeStatus(*s, r); }, signedIn);
    // This path would also fit "/v1/agents/{id}" with "connectors" as the id, so it has to stay
    // above readAgent.
    router.add(
        M::Get, QStringLiteral("/v1/agents/connectors"), [s](const ServiceRequest& r) { return listConnectors(*s, r); },
        signedIn);
    router.add(
        M::Post, QStringLiteral("/v1/agents/images"),
        [s](const ServiceRequest& r) { return createImageInstance(*s, r); }, signedIn);
    // An image called "config" gives a path that also fits "/v1/agents/{id}/config"; standing
    // first, this route keeps it.
    router.add(
        M::Get, QStringLiteral("/v1/agents/images/{name}"),
        [s](const ServiceRequest& r) { return readImageInstance(*s, r); }, signedIn);
    router.add(
        M::Get, QStringLiteral("/v1/agents/images/{name}/pairing"),
        [s](const ServiceRequest& r) { return readImagePairing(*s, r); }, signedIn);
    router.add(
        M::Post, QStringLiteral("/v1/client-events"), [s](const ServiceRequest& r) { return recordClientEvent(*s, r); },
        signedIn);
    router.add(
        M::Get, QStringLiteral("/v1/agents"), [s](const ServiceRequest& r) { return listAgents(*s, r); }, signedIn);
    router.add(
        M::Get, QStringLiteral("/v1/agents/{id}"), [s](const ServiceRequest& r) { return readAgent(*s, r); }, signedIn);
    router.add(
        M::Patch, QStringLiteral("/v1/agents/{id}"), [s](const ServiceRequest& r) { return patchAgent(*s, r); },
        signedIn);
    router.add(
        M::Delete, QStringLiteral("/v1/agents/{id}"), [s](const ServiceRequest& r) { return deleteAgent(*s, r); },
        signedIn);
    router.add(
        M::Get, QStringLiteral("/v1/agents/{id}/plugin-update"),
        [s](const ServiceRequest& r) { return agentPluginUpdate(*s, r); }, signedIn);
    router.add(
        M::Get, QStringLiteral("/v1/agents/{id}/glimlet"), [s](const ServiceRequest& r) { return agentGlimlet(*s, r); },
        signedIn);
    router.add(
        M::Get, QStringLiteral("/v1/agents/{id}/config"), [s](const ServiceRequest& r) { return agentConfig(*s, r); },
        signedIn);
    // Changes one item of the form per call, named by {key}; agentConfig above returns the whole
    // form under the same path without the key.
    router.add(
        M::Post, QStringLiteral("/v1/agents/{id}/config/{key}"),
        [s](const ServiceRequest& r) { return updateAgentConfig(*s, r); }, signedIn);
}

}  // namespace ostrel::service
