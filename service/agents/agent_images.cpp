/*
 * Turns a share code into an agent account in two timed stages, and keeps the settings form of
 * such agents. Creating an instance just stores a row. Its state and pairing time are computed
 * from created_at plus the delays in the settings, and both reads first call settleImageInstances,
 * which makes the account, chat and friendship for rows that are due. A filled agent_user_id marks
 * a row as paired. The form is fixed in code, and the store holds the values that override its
 * defaults.
 */
#include "service/agents/agent_images.h"

#include "app/framework/json/json.h"
#include "service/accounts/dev_accounts.h"
#include "service/agents/agent_accounts.h"
#include "service/realtime/realtime_hub.h"
#include "service/service.h"
#include "service/social/friendship_store.h"
#include "service/social/social_request.h"
#include "service/store/ordered_id.h"
#include "service/store/service_store.h"

#include <QFile>

namespace ostrel::service {

namespace {

constexpr qint64 kImageNotFoundCode = 10031;
constexpr qint64 kImageServiceUnavailableCode = 10030;
constexpr qsizetype kMaxShareCodeLength = 128;
constexpr qsizetype kMaxDisplayNameLength = 64;
constexpr qsizetype kMaxTimeZoneLength = 64;

// Searches in list order, so of two images with the same share code the first one wins.
std::optional<AgentImageSetting> findImage(Service& service, const QString& shareCode) {
    for (const AgentImageSetting& image : service.settings().devAgentImages)
        if (image.shareCode == shareCode) return image;
    return std::nullopt;
}

// Times are milliseconds on the service's clock. With created_at 1000, a run delay of 2000 and a
// pair delay of 3000, the instance runs from 3000 and may pair from 6000, because pairsAt adds its
// delay to runsAt and not to created_at.
qint64 runsAt(Service& service, const QVariantMap& row) {
    return row.value(QStringLiteral("created_at")).toLongLong() + service.settings().agentImageRunDelay.count();
}

qint64 pairsAt(Service& service, const QVariantMap& row) {
    return runsAt(service, row) + service.settings().agentImagePairDelay.count();
}

/// The owner's instance named in the path; code 404 for any other.
QVariantMap ownedInstance(Service& service, const ServiceRequest& r) {
    // The owner is part of the condition, so another user's instance and a name that does not
    // exist get the same answer.
    const auto rows = service.store().query(
        QStringLiteral("SELECT * FROM agent_image_instances WHERE name = ? AND owner_id = ?"),
        {r.param(QStringLiteral("name")), r.auth->userId});
    // The HTTP status stays 200 and 404 is the code in the envelope. refuseRequest must leave by
    // throwing, since first() below needs a row.
    if (rows.isEmpty()) refuseRequest(200, 404, QStringLiteral("instance not found"));
    return rows.first();
}

// The row's agent_user_id must still be null: nothing here checks it, and a second call would
// create another agent for the same instance.
void pairInstance(Service& service, const QVariantMap& row) {
    const QString ownerId = row.value(QStringLiteral("owner_id")).toString();
    const QString shareCode = row.value(QStringLiteral("share_code")).toString();
    // The image is looked up again because the settings may have changed since the instance was
    // created. If it is gone, bio and avatar are stored empty, and an instance without a display
    // name is called "Agent".
    const std::optional<AgentImageSetting> image = findImage(service, shareCode);
    QString nickname = row.value(QStringLiteral("display_name")).toString();
    if (nickname.isEmpty() && image) nickname = image->name;
    if (nickname.isEmpty()) nickname = QStringLiteral("Agent");
    const DevAccount agent = createDevAgent(service, ownerId, nickname);
    // platformAgentConfig tests for source 'platform', while the column's default is 'self', so
    // the settings form depends on this update.
    service.store().exec(QStringLiteral("UPDATE users SET source = 'platform', platform = 'platform', bio = ?,"
                                        " avatar_url = ? WHERE id = ?"),
                         {boundText(image ? image->summary : QString()), boundText(image ? image->avatarUrl : QString()),
                          agent.userId});
    const QString chatId = service.realtime().ensureDirectChat(ownerId, agent.userId);
    makeFriends(service, ownerId, agent.userId);
    // Filling agent_user_id takes the row out of the query in settleImageInstances, so later polls
    // do not pair it again.
    service.store().exec(
        QStringLiteral("UPDATE agent_image_instances SET agent_user_id = ?, conversation_id = ? WHERE name = ?"),
        {agent.userId, chatId, row.value(QStringLiteral("name"))});
}

Json instanceJson(Service& service, const QVariantMap& row) {
    // The state is worked out at each read and is not stored. It stays "running" after pairing,
    // which readImagePairing reports separately.
    const bool running = service.clock().nowMs() >= runsAt(service, row);
    return Json{{"name", row.value(QStringLiteral("name")).toString()},
                {"current_state", running ? "running" : "starting"}};
}

/// The form every platform agent publishes, in the settings form's document format.
Json platformAgentForm() {
    // The values here are the defaults. An item's id is also its item_key in agent_config_values,
    // so after renaming one, values stored under the old id are no longer shown.
    return Json{{"sections",
                 Json::array({Json{{"title", "Replies"},
                                   {"items", Json::array({Json{{"id", "reply_style"},
                                                               {"type", "select"},
                                                               {"label", "Reply style"},
                                                               {"options", Json::array({"brief", "detailed"})},
                                                               {"value", "brief"}},
                                                          Json{{"id", "proactive_updates"},
                                                               {"type", "toggle"},
                                                               {"label", "Proactive updates"},
                                                               {"description", "Message you when something changes"},
                                                               {"value", false}}})}}})}};
}

}  // namespace

void settleImageInstances(Service& service, const QString& ownerId) {
    const qint64 now = service.clock().nowMs();
    // Oldest first, with the name breaking ties, so that agents due at the same poll are created
    // in a repeatable order.
    const auto rows = service.store().query(
        QStringLiteral("SELECT * FROM agent_image_instances WHERE owner_id = ? AND agent_user_id IS NULL"
                       " ORDER BY created_at, name"),
        {ownerId});
    for (const QVariantMap& row : rows)
        if (now >= pairsAt(service, row)) pairInstance(service, row);
}

HttpReply createImageInstance(Service& service, const ServiceRequest& r) {
    if (isAgentAccount(service, r.auth->userId)) refuseRequest(403, 403, QStringLiteral("agents cannot do this"));
    // The texts are checked before availability and the image lookup, so a malformed body gets its
    // own error whatever the settings say.
    const QString shareCode = requiredBodyText(r, "share_code", kMaxShareCodeLength);
    const QString displayName = optionalBodyText(r, "display_name", kMaxDisplayNameLength).value_or(QString());
    const QString timeZone = optionalBodyText(r, "time_zone", kMaxTimeZoneLength).value_or(QString());
    if (service.settings().agentImagesUnavailable)
        refuseRequest(200, kImageServiceUnavailableCode, QStringLiteral("the agent service is unavailable"));
    // An unknown code has to be refused here, because pairInstance does not refuse one: it would
    // go on and create an agent without the image's data.
    if (!findImage(service, shareCode)) refuseRequest(200, kImageNotFoundCode, QStringLiteral("agent image not found"));
    const QString name = QStringLiteral("inst_") + orderedUlid(service.clock()).toLower();
    // An omitted display name or time zone is a null QString at this point, and both columns are
    // NOT NULL, so the two go through boundText.
    service.store().exec(QStringLiteral("INSERT INTO agent_image_instances (name, owner_id, share_code, display_name,"
                                        " time_zone, created_at) VALUES (?, ?, ?, ?, ?, ?)"),
                         {name, r.auth->userId, shareCode, boundText(displayName), boundText(timeZone),
                          service.clock().nowMs()});
    return okReply(Json{{"name", name}, {"current_state", "starting"}});
}

HttpReply readImageInstance(Service& service, const ServiceRequest& r) {
    settleImageInstances(service, r.auth->userId);
    return okReply(instanceJson(service, ownedInstance(service, r)));
}

HttpReply readImagePairing(Service& service, const ServiceRequest& r) {
    // Settling must come before the row is read. A row fetched earlier would still lack its
    // agent_user_id, and this poll would answer "paired": false for an instance it had just
    // paired.
    settleImageInstances(service, r.auth->userId);
    const QVariantMap row = ownedInstance(service, r);
    const QString agentUserId = row.value(QStringLiteral("agent_user_id")).toString();
    if (agentUserId.isEmpty()) return okReply(Json{{"paired", false}, {"agent_id", nullptr}, {"conversation_id", nullptr}});
    const std::optional<QVariantMap> agent = findAgentRow(service, agentUserId);
    // "agent_id" comes from the agent's users row, not from the instance. It is null when
    // findAgentRow finds no such agent, while "paired" stays true.
    return okReply(Json{{"paired", true},
                        {"agent_id", agent ? Json(agent->value(QStringLiteral("agent_id")).toString()) : Json(nullptr)},
                        {"conversation_id", row.value(QStringLiteral("conversation_id")).toString()}});
}

std::optional<Json> platformAgentConfig(Service& service, const QString& agentUserId) {
    const std::optional<QVariantMap> agent = findAgentRow(service, agentUserId);
    if (!agent || agent->value(QStringLiteral("source")).toString() != QLatin1String("platform")) return std::nullopt;
    QHash<QString, Json> stored;
    for (const QVariantMap& row : service.store().query(
             QStringLiteral("SELECT item_key, value_json FROM agent_config_values WHERE agent_user_id = ?"),
             {agentUserId})) {
        // A stored text that does not parse is skipped, so its item keeps the default.
        if (std::optional<Json> value = parseJson(row.value(QStringLiteral("value_json")).toString().toUtf8()))
            stored.insert(row.value(QStringLiteral("item_key")).toString(), std::move(*value));
    }
    Json form = platformAgentForm();
    // Walks the form and not the stored values, so a stored key that the form lacks has no effect.
    // With just reply_style stored as "detailed", that item shows "detailed" and proactive_updates
    // stays false.
    for (Json& section : form["sections"])
        for (Json& item : section["items"])
            if (const auto it = stored.constFind(item["id"].get<QString>()); it != stored.constEnd())
                item["value"] = *it;
    return form;
}

bool storePlatformAgentConfigValue(Service& service, const QString& agentUserId, const QString& key,
                                   const Json& value) {
    // Building the form first covers two refusals: an account that is not a platform agent has no
    // form, and a key must match one of the form's item ids.
    const std::optional<Json> form = platformAgentConfig(service, agentUserId);
    if (!form) return false;
    bool known = false;
    for (const Json& section : (*form)["sections"])
        for (const Json& item : section["items"])
            if (item["id"].get<QString>() == key) known = true;
    if (!known) return false;
    // The table's primary key is the agent and the item together, so a new value replaces the
    // earlier one.
    service.store().exec(QStringLiteral("INSERT OR REPLACE INTO agent_config_values (agent_user_id, item_key,"
                                        " value_json) VALUES (?, ?, ?)"),
                         {agentUserId, key, dumpJsonString(value)});
    return true;
}

std::optional<QList<AgentImageSetting>> readAgentImageSettings(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
    const std::optional<Json> parsed = parseJson(file.readAll());
    if (!parsed || !parsed->is_array()) return std::nullopt;
    QList<AgentImageSetting> images;
    // One entry that is no object or has no share code rejects the whole file, so the caller does
    // not get a partial list. An empty array is valid and gives an empty list, not nullopt.
    for (const Json& entry : *parsed) {
        if (!entry.is_object()) return std::nullopt;
        AgentImageSetting image{.shareCode = jsonString(entry, "share_code"),
                                .name = jsonString(entry, "name"),
                                .summary = jsonString(entry, "summary"),
                                .description = jsonString(entry, "description"),
                                .avatarUrl = jsonString(entry, "avatar_url")};
        if (image.shareCode.isEmpty()) return std::nullopt;
        images.append(image);
    }
    return images;
}

}  // namespace ostrel::service
