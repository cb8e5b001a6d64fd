/*
 * Decides whether an agent's request runs now, is refused, or waits for its owner. guard looks up
 * the stored state; for "ask" it hands the action to raise, which keeps it in m_requests and shows
 * the owner a card. decide later finds that entry by its request id, closes it, runs the action if
 * allowed and has postResult report the outcome to both sides. States live in the store, but open
 * requests and their actions live in memory and do not outlast this object.
 */
#include "service/agents/agent_permission_gate.h"

#include "app/core/utils/secure_random.h"
#include "app/framework/json/json.h"
#include "service/agents/agent_accounts.h"
#include "service/realtime/realtime_frames.h"
#include "service/realtime/realtime_hub.h"
#include "service/service.h"
#include "service/social/social_request.h"
#include "service/store/service_store.h"

namespace ostrel::service {

namespace {

// Sent with HTTP 409 when a decision arrives for a request that is already answered or has
// expired.
constexpr qint64 kPermissionSettledCode = 10050;
// The one key whose value is a list and not a state; patch picks its check by it.
const QString kMomentVisibilityKey = QStringLiteral("moment.visibility");

// Twelve random bytes become 24 hex digits, so a "prq_" id is 28 characters long.
QString newGateWireId(const char* prefix) {
    return QString::fromLatin1(prefix) + QString::fromLatin1(secureRandomBytes(12).toHex());
}

QStringList gateUserDevices(Service& service, const QString& userId) { return service.realtime().devicesOf(userId); }

/// A numberless frame to every online device of `userId`: these events are not recorded by the
/// client, so they may not be queued.
void gateDeliverLive(Service& service, const QString& userId, const Envelope& frame) {
    for (const QString& device : gateUserDevices(service, userId)) service.realtime().deliverLive(userId, device, frame);
}

// The frame is addressed to the chat, not to a user: "to" repeats the chat id, and the caller
// chooses whose devices receive it.
Envelope gateDirectFrame(const QString& event, qint64 now, const QString& chatId, Json payload) {
    Json json = serviceFrame(event, now, payload);
    json["chat_id"] = chatId;
    json["chat_type"] = "direct";
    json["to"] = Json{{"id", chatId}, {"type", "direct"}};
    return Envelope::fromJson(std::move(json));
}

// The comparison is exact, so "Allow", true and null are all refused.
bool isPermissionState(const Json& value) {
    return value.is_string() && (value == "allow" || value == "deny" || value == "ask");
}

/// The envelope's code of a reply; 0 for a success.
qint64 gateReplyCode(const HttpReply& reply) {
    // Without a JSON object in the body the HTTP status decides: 204 gives 0 and 502 gives 502.
    // With one, its "code" counts, because refusals can travel with HTTP status 200.
    const std::optional<Json> body = parseJsonObject(reply.body);
    if (!body) return reply.status >= 200 && reply.status < 300 ? 0 : reply.status;
    return jsonIntOr(*body, "code", 0);
}

QString gateReplyMessage(const HttpReply& reply) {
    const std::optional<Json> body = parseJsonObject(reply.body);
    return body ? jsonString(*body, "msg") : QString();
}

}  // namespace

QStringList agentPermissionSchemaStatements() {
    return {
        // One row per agent and key; the value is JSON: a state text, or the visibility list.
        QStringLiteral("CREATE TABLE agent_permissions ("
                       " agent_user_id TEXT NOT NULL,"
                       " key TEXT NOT NULL,"
                       " value_json TEXT NOT NULL,"
                       " PRIMARY KEY (agent_user_id, key)) WITHOUT ROWID"),
    };
}

AgentPermissionGate::AgentPermissionGate(Service& service) : m_service(service) {}

QString AgentPermissionGate::stateOf(const QString& agentUserId, const QString& operation) const {
    const auto rows = m_service.store().query(
        QStringLiteral("SELECT value_json FROM agent_permissions WHERE agent_user_id = ? AND key = ?"), {agentUserId, operation});
    // A missing entry, a text that does not parse and a value that is no state, such as the
    // visibility list, all come out as "ask", so the owner is consulted in doubt.
    if (rows.isEmpty()) return QStringLiteral("ask");
    const std::optional<Json> value = parseJson(rows.first().value(QStringLiteral("value_json")).toString().toUtf8());
    return value && isPermissionState(*value) ? value->get<QString>() : QStringLiteral("ask");
}

Json AgentPermissionGate::permissionsJson(const QString& agentUserId) const {
    Json data = Json::object();
    for (const QVariantMap& row : m_service.store().query(
             QStringLiteral("SELECT key, value_json FROM agent_permissions WHERE agent_user_id = ? ORDER BY key"), {agentUserId})) {
        if (const std::optional<Json> value = parseJson(row.value(QStringLiteral("value_json")).toString().toUtf8()))
            data[row.value(QStringLiteral("key")).toString().toStdString()] = *value;
    }
    return data;
}

void AgentPermissionGate::patch(const QString& agentUserId, const Json& changes) {
    if (!changes.is_object()) refuseRequest(400, 400, QStringLiteral("a JSON object is required"));
    // All entries are checked before the first is written, so one bad value leaves the stored
    // permissions as they were. Null is refused too; to return an operation to its default, "ask"
    // has to be stored.
    for (auto it = changes.begin(); it != changes.end(); ++it) {
        const bool visibility = QString::fromStdString(it.key()) == kMomentVisibilityKey;
        const bool valid = visibility ? it->is_array() : isPermissionState(*it);
        if (!valid)
            refuseRequest(400, 400, QStringLiteral("%1 must be %2").arg(QString::fromStdString(it.key()),
                                                                         visibility ? QStringLiteral("a list")
                                                                                    : QStringLiteral("allow, deny or ask")));
    }
    // One transaction, so that the entries of a body are stored together or not at all.
    m_service.store().transaction([&] {
        for (auto it = changes.begin(); it != changes.end(); ++it)
            m_service.store().exec(QStringLiteral("INSERT OR REPLACE INTO agent_permissions (agent_user_id, key, value_json)"
                                                  " VALUES (?, ?, ?)"),
                                   {agentUserId, QString::fromStdString(it.key()), QString::fromUtf8(dumpJson(*it))});
    });
}

HttpReply AgentPermissionGate::guard(const ServiceRequest& request, const QString& operation, const QString& target,
                                     Action action) {
    const std::optional<QVariantMap> agent = findAgentRow(m_service, request.auth->userId);
    // An account without an agent row is a person, whose request is not subject to any state.
    if (!agent) return action();
    const QString state = stateOf(agent->value(QStringLiteral("id")).toString(), operation);
    if (state == QLatin1String("allow")) return action();
    if (state == QLatin1String("deny"))
        return errorReply(200, QStringLiteral("forbidden by the owner's permission settings"), kPermissionForbiddenCode);
    // The action is moved into the request and does not run during this call. The agent gets the
    // held code with the request id, and the same id later appears in the metadata of the result
    // message.
    const Raised raised = raise(*agent, operation, target, std::nullopt, defaultTtlSeconds, std::move(action));
    return errorReply(200, QStringLiteral("waiting for the owner's approval"), kPermissionHeldCode,
                      Json{{"request_id", raised.requestId}, {"expires_at", raised.expiresAt}});
}

AgentPermissionGate::Raised AgentPermissionGate::raise(const QVariantMap& agentRow, const QString& operation,
                                                       const std::optional<QString>& label,
                                                       const std::optional<QString>& hint, qint64 ttlSeconds, Action held) {
    const QString agentUserId = agentRow.value(QStringLiteral("id")).toString();
    const QString ownerId = agentRow.value(QStringLiteral("owner_id")).toString();
    const QString agentId = jsonString(agentJson(agentRow), "id");
    const qint64 now = m_service.clock().nowMs();
    // The expiry is in milliseconds: with now at 1000000 and the default of 300 seconds, the
    // request closes at 1300000. An empty `held` is allowed, and then an approval is reported
    // without running anything.
    OpenRequest request{.agentId = agentId,
                        .agentUserId = agentUserId,
                        .ownerId = ownerId,
                        .chatId = m_service.realtime().ensureDirectChat(ownerId, agentUserId),
                        .operation = operation,
                        .expiresAt = now + ttlSeconds * 1000,
                        .settled = false,
                        .held = std::move(held)};
    const QString requestId = newGateWireId("prq_");
    // Recorded before the frame goes out, so that an answer to the card finds its request.
    m_requests.insert(requestId, request);

    Json target = Json::object();
    if (label) target["label"] = *label;
    if (hint) target["hint"] = *hint;
    gateDeliverLive(m_service, ownerId,
                    gateDirectFrame(QStringLiteral("permission.request"), now, request.chatId,
                                    Json{{"request_id", requestId},
                                         {"agent_id", agentId},
                                         {"operation", operation},
                                         {"target", std::move(target)},
                                         {"expires_at", request.expiresAt}}));
    return Raised{requestId, request.chatId, request.expiresAt};
}

HttpReply AgentPermissionGate::decide(const ServiceRequest& r) {
    const std::optional<QVariantMap> agent = findAgentRow(m_service, r.param(QStringLiteral("id")));
    const auto it = m_requests.find(r.param(QStringLiteral("request_id")));
    // An unknown request, one of another owner and one of a different agent than the path names
    // get the same 404, so the answer does not reveal which of them it was.
    if (!agent || it == m_requests.end() || it->ownerId != r.auth->userId ||
        it->agentUserId != agent->value(QStringLiteral("id")).toString())
        refuseRequest(200, 404, QStringLiteral("permission request not found"));
    // A missing or unknown decision leaves the request open, and the owner can answer again.
    const QString decision = requiredBodyText(r, "decision", 32);
    if (decision != QLatin1String("allow_once") && decision != QLatin1String("allow_always") &&
        decision != QLatin1String("deny_once"))
        return badRequest(QStringLiteral("decision must be allow_once, allow_always or deny_once"));
    const qint64 now = m_service.clock().nowMs();
    // A request is closed from the very millisecond of its expiry. Settled entries stay in the
    // hash, which is why a second answer gets this 409 and not the 404 above.
    if (it->settled || it->expiresAt <= now)
        return errorReply(409, QStringLiteral("the permission request is no longer open"), kPermissionSettledCode);
    // Settled before anything else runs, so an answer that arrives while the action is running
    // cannot start it twice.
    it->settled = true;
    const QString requestId = it.key();
    // Work goes on with a copy, because the held action may raise another request, and inserting
    // into the hash can invalidate `it`. The stored entry then drops its action, which frees what
    // the action captured once the copy is gone.
    const OpenRequest request = *it;
    it->held = {};

    gateDeliverLive(m_service, request.ownerId,
                    gateDirectFrame(QStringLiteral("permission.resolved"), now, request.chatId, Json{{"request_id", requestId}}));

    const bool allowed = decision != QLatin1String("deny_once");
    // Stored before the action runs, so "allow" remains in force for later requests even if this
    // one fails.
    if (decision == QLatin1String("allow_always"))
        patch(request.agentUserId, Json{{request.operation.toStdString(), "allow"}});
    QString outcome = allowed ? QStringLiteral("approved") : QStringLiteral("denied");
    QString reason = allowed ? QString() : QStringLiteral("the owner declined");
    if (allowed && request.held) {
        HttpReply reply;
        // A held action may refuse by throwing HttpError as well as by returning an error. The
        // owner's own call has succeeded either way, so the refusal goes into the result message
        // and decide still replies with success.
        try {
            reply = request.held();
        } catch (const HttpError& refused) {
            reply = refused.reply();
        }
        // For example, an HTTP 200 reply with code 10031 turns "approved" into "failed", with the
        // reply's "msg" as the reason.
        if (gateReplyCode(reply) != 0) {
            outcome = QStringLiteral("failed");
            reason = gateReplyMessage(reply);
        }
    }
    postResult(request, requestId, outcome, reason, agent->value(QStringLiteral("nickname")).toString());
    return okReply();
}

// For an agent nicknamed Nova and the operation "x.y", an approval reads "Nova — Permission
// approved: x.y". The metadata carries the same facts as separate fields, so a receiver need not
// parse the text.
void AgentPermissionGate::postResult(const OpenRequest& request, const QString& requestId, const QString& outcome,
                                     const QString& reason, const QString& agentNickname) {
    const qint64 now = m_service.clock().nowMs();
    QString text = QStringLiteral("Permission ") + outcome + QStringLiteral(": ") + request.operation;
    if (!agentNickname.isEmpty()) text = agentNickname + QStringLiteral(" — ") + text;
    Envelope result = gateDirectFrame(
        QStringLiteral("message.send"), now, request.chatId,
        Json{{"message_id", newGateWireId("msg_")},
             {"message", {{"body", {{"fragments", Json::array({{{"kind", "text"}, {"text", text}}})}}}}},
             {"metadata",
              {{"kind", "permission_result"},
               {"request_id", requestId},
               {"operation", request.operation},
               {"outcome", outcome},
               {"reason", reason}}}});
    result.sender = Sender{.id = QStringLiteral("system"), .type = QStringLiteral("system"), .nickName = std::nullopt};
    // The owner sees the receipt; the agent takes it as the answer it was told to wait for.
    for (const QString& userId : {request.ownerId, request.agentUserId}) {
        for (const QString& device : gateUserDevices(m_service, userId)) m_service.realtime().enqueue(userId, device, {result});
    }
}

}  // namespace ostrel::service
