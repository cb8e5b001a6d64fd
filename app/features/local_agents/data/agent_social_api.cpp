/*
 * Turns an agent's social actions into REST calls and their JSON answers into rows. The public
 * methods copy the client and token into free coroutines; most go through one helper into the
 * client's `call`, which throws on a failed envelope, so row parsing sees only the data of a
 * successful answer. Image upload is the exception: it sends a multipart request over the shared
 * wire and judges the envelope itself. Parsing reads ids leniently, as any JSON type, but display
 * texts strictly, so one malformed text fails the whole list.
 */
#include "app/features/local_agents/data/agent_social_api.h"

#include "app/core/models/format_exception.h"
#include "app/core/network/api_path.h"
#include "app/core/network/multipart_form.h"
#include "app/core/utils/display_name.h"
#include "app/features/local_agents/data/agent_connect_wire.h"

#include <QDateTime>
#include <QSet>

namespace ostrel {

namespace {

// Read as milliseconds this value falls in 1973, read as seconds it is past the year 5000, so
// present-day times in either unit land on the right side of it.
constexpr qint64 kAgentTimestampMsThreshold = 100'000'000'000;

/// Any JSON value at `key` as text (12 gives "12"); "" when absent or null.
QString socialTextForm(const Json& object, std::string_view key) {
    // Ids go through here, so a service sending 12 and one sending "12" give equal row ids.
    const auto it = object.find(key);
    if (it == object.end() || it->is_null()) return {};
    if (it->is_string()) return it->get<QString>();
    return dumpJsonString(*it);
}

/// The text at `key`, `fallback` when absent or null; any other JSON type fails the whole call.
QString socialPlainText(const Json& object, std::string_view key, const QString& fallback = {}) {
    const auto it = object.find(key);
    if (it == object.end() || it->is_null()) return fallback;
    // Only a present value of a wrong type throws; the fallback covers absence and null, while an
    // empty text is returned as it is.
    if (!it->is_string())
        throw FormatException(QStringLiteral("\"%1\" is not a text").arg(QLatin1String(key.data(), qsizetype(key.size()))));
    return it->get<QString>();
}

// 1'700'000'000 becomes 1'700'000'000'000, and 1'700'000'000'000 stays. The comparison is strict,
// so exactly 100'000'000'000 still counts as seconds.
qint64 socialNumberAsMs(qint64 value) { return value > kAgentTimestampMsThreshold ? value : value * 1000; }

/// The objects of the list at `key` of `data`; nothing when it is no list.
QList<const Json*> socialObjects(const Json& data, std::string_view key) {
    // The pointers lead into `data`, so the caller must keep that value alive and unchanged while
    // using them; the coroutines here hold it in a local for that reason. A list of {"id":1}, null
    // and 3 gives one pointer.
    QList<const Json*> objects;
    if (const Json* list = jsonArray(data, key))
        for (const Json& item : *list)
            if (item.is_object()) objects.append(&item);
    return objects;
}

// The parameters are taken by value because a coroutine keeps them in its own frame across the
// await; references could outlive what they name. An absent `body` passes no data at all, which
// differs from an empty object.
QCoro::Task<JsonValue> socialCall(AgentConnectApi api, QByteArray method, QString path, std::optional<Json> body,
                                  QString token, AgentConnectApi::Query query = {}) {
    std::optional<JsonValue> data;
    if (body) data = JsonValue(std::move(*body));
    auto calling = api.call(std::move(method), std::move(path), std::move(data), std::move(query), std::move(token));
    co_return co_await std::move(calling);
}

QCoro::Task<QList<AgentUserRow>> socialSearchUsers(AgentConnectApi api, QString token, QString query, int limit) {
    // The limit is only a request to the service: the answer is not cut to it here.
    auto calling = socialCall(std::move(api), "GET", QStringLiteral("/users/search"), std::nullopt, std::move(token),
                              {{QStringLiteral("q"), query}, {QStringLiteral("limit"), QString::number(limit)}});
    const JsonValue data = co_await std::move(calling);
    QList<AgentUserRow> rows;
    for (const Json* item : socialObjects(*data, "users")) {
        AgentUserRow row = agentUserRowFromJson(*item);
        // Tested after parsing, so a row that is about to be dropped can still fail the call with
        // a wrongly typed nickname. A numeric id 0 becomes "0" and is kept.
        if (!row.id.isEmpty()) rows.append(std::move(row));
    }
    co_return rows;
}

QCoro::Task<QList<AgentFriendRequestRow>> socialFriendRequests(AgentConnectApi api, QString token, QString direction) {
    auto calling = socialCall(std::move(api), "GET", apiPath({u"friendships", u"requests", direction}), std::nullopt,
                              std::move(token));
    const JsonValue data = co_await std::move(calling);
    QList<AgentFriendRequestRow> rows;
    // Unlike users and friends, requests without an id stay in the list, with an empty `id`.
    for (const Json* item : socialObjects(*data, "requests")) rows.append(agentFriendRequestRowFromJson(*item));
    co_return rows;
}

QCoro::Task<QList<AgentFriendRow>> socialFriends(AgentConnectApi api, QString token) {
    auto calling = socialCall(std::move(api), "GET", QStringLiteral("/friendships"), std::nullopt, std::move(token));
    const JsonValue data = co_await std::move(calling);
    QList<AgentFriendRow> rows;
    for (const Json* item : socialObjects(*data, "friends")) {
        AgentFriendRow row = agentFriendRowFromJson(*item);
        // An absent or null id arrives here as an empty text, so this one test covers both as well
        // as "".
        if (!row.id.isEmpty()) rows.append(std::move(row));
    }
    co_return rows;
}

// The shared pointer held in this frame keeps the transport alive until the upload ends, even if
// every client handle is gone by then.
QCoro::Task<QString> socialUploadImage(std::shared_ptr<AgentConnectApi::Wire> wire, QString token, QByteArray bytes,
                                       QString fileName, QString mimeType) {
    HttpRequest request;
    request.method = QByteArrayLiteral("POST");
    request.url = wire->restUrl(QStringLiteral("/files/upload-url"));
    // The JSON "content-type" of the standard headers would be wrong here: a multipart body needs
    // its own type, which names the boundary between its parts.
    request.headers = AgentConnectApi::Wire::uploadHeaders(token);
    // The form is supplied as a function that builds it, so the captures are copies rather than
    // references to this frame. Qt shares the byte array's storage, so the image itself is not
    // duplicated.
    request.multipart = [bytes, fileName, mimeType] { return buildFileForm(fileName, mimeType, bytes); };
    request.timeouts.send = AgentConnectApi::uploadSendTimeout;
    auto sending = wire->send(std::move(request));
    const HttpResponse response = co_await std::move(sending);
    const AgentEnvelope envelope = AgentEnvelope::judge(response.body);
    // The HTTP status plays no part: a 200 whose "code" is not 0 ends here, with the service's
    // message if it sent one.
    if (!envelope.ok) throw AgentConnectException(envelope.messageOr(QStringLiteral("upload failed")), envelope.code());
    const Json* data = envelope.dataObject();
    const QString url = data ? jsonString(*data, "url") : QString();
    // A successful envelope without a usable address still counts as a failure, so callers never
    // receive an empty one. This exception carries no code, as the envelope reported none that
    // failed.
    if (url.isEmpty()) throw AgentConnectException(QStringLiteral("upload returned no url"));
    co_return wire->endpoints.resolveFileUrl(url);
}

QCoro::Task<AgentMomentDetail> socialMoment(AgentConnectApi api, QString token, QString momentId) {
    auto calling = socialCall(std::move(api), "GET", apiPath({u"moments", momentId}), std::nullopt, std::move(token));
    const JsonValue data = co_await std::move(calling);
    const Json* inner = jsonObject(*data, "moment");
    // The moment may be wrapped in "moment" or be the data object itself. Both the row and the
    // comments are read from whichever was chosen, and the reference stays valid because `data`
    // lives to the end of the coroutine.
    const Json& moment = inner ? *inner : *data;
    AgentMomentDetail detail{agentMomentRowFromJson(moment), {}};
    // An answer without a comment list gives an empty one, whatever total the moment row reports.
    for (const Json* item : socialObjects(moment, "comments")) detail.comments.append(agentMomentCommentFromJson(*item));
    co_return detail;
}

QCoro::Task<QHash<QString, QString>> socialNicknames(AgentConnectApi api, QString token, QStringList userIds) {
    QStringList distinct;
    QSet<QString> seen;
    for (const QString& id : userIds) {
        // The cap counts distinct ids, not inputs: thirty repeats of one id take one place and
        // cost one lookup. First-seen order decides which ids make it when there are too many.
        if (distinct.size() == AgentSocialApi::maxNicknameLookups) break;
        if (!seen.contains(id)) {
            seen.insert(id);
            distinct.append(id);
        }
    }
    QHash<QString, QString> names;
    for (const QString& id : distinct) {
        if (id.isEmpty()) continue;
        auto looking = api.nicknameOf(token, id);
        // `nicknameOf` answers none for a failed lookup instead of throwing, so one failure leaves
        // its id out and the loop goes on.
        if (const std::optional<QString> name = co_await std::move(looking)) names.insert(id, *name);
    }
    co_return names;
}

QCoro::Task<QList<AgentMomentRow>> socialMoments(AgentConnectApi api, QString token, int limit) {
    auto calling = socialCall(std::move(api), "GET", QStringLiteral("/moments"), std::nullopt, std::move(token),
                              {{QStringLiteral("limit"), QString::number(limit)}});
    const JsonValue data = co_await std::move(calling);
    QList<AgentMomentRow> rows;
    // Every object becomes a row, including one without an id.
    for (const Json* item : socialObjects(*data, "moments")) rows.append(agentMomentRowFromJson(*item));
    co_return rows;
}

}  // namespace

// The initialisers are positional, so their order must follow the fields of the struct. The
// "human" default replaces only an absent or null type; "" stays "".
AgentUserRow agentUserRowFromJson(const Json& json) {
    return AgentUserRow{socialTextForm(json, "id"), sanitizeDisplayName(socialPlainText(json, "nickname")),
                        socialPlainText(json, "type", QStringLiteral("human"))};
}

AgentFriendRow agentFriendRowFromJson(const Json& json) {
    return AgentFriendRow{socialTextForm(json, "id"), sanitizeDisplayName(socialPlainText(json, "nickname")),
                          socialPlainText(json, "type", QStringLiteral("human")), socialPlainText(json, "bio"),
                          socialPlainText(json, "status", QStringLiteral("offline"))};
}

AgentFriendRequestRow agentFriendRequestRowFromJson(const Json& json) {
    // Without a peer object the nickname is "", and the request is still usable through its two
    // user ids.
    const Json* peer = jsonObject(json, "peer");
    return AgentFriendRequestRow{socialTextForm(json, "id"),
                                 socialTextForm(json, "from_user_id"),
                                 socialTextForm(json, "to_user_id"),
                                 socialPlainText(json, "greeting"),
                                 socialPlainText(json, "status", QStringLiteral("pending")),
                                 peer ? sanitizeDisplayName(socialPlainText(*peer, "nickname")) : QString()};
}

AgentMomentRow agentMomentRowFromJson(const Json& json) {
    const Json* images = jsonArray(json, "images");
    qint64 reactions = 0;
    // Adds up the counts over the kinds of reaction: counts of 2 and 3 give 5, and an entry
    // lacking "count" adds 0.
    if (const Json* list = jsonArray(json, "reactions"))
        for (const Json& reaction : *list) reactions += jsonIntOr(reaction, "count", 0);
    const auto created = json.find("created_at");
    return AgentMomentRow{socialTextForm(json, "id"),
                          socialTextForm(json, "author_id"),
                          socialPlainText(json, "text"),
                          images ? int(images->size()) : 0,
                          jsonIntOr(json, "comments_total", 0),
                          reactions,
                          created == json.end() ? 0 : agentTimestampMs(*created)};
}

AgentMomentComment agentMomentCommentFromJson(const Json& json) {
    const auto reply = json.find("reply_to_comment_id");
    // None means the comment answers no other. A numeric 7 becomes the text "7", in the same form
    // as the `id` of the comment it refers to.
    return AgentMomentComment{
        socialTextForm(json, "id"), socialTextForm(json, "author_id"), socialPlainText(json, "text"),
        reply == json.end() || reply->is_null() ? std::nullopt
                                                : std::optional<QString>(socialTextForm(json, "reply_to_comment_id"))};
}

qint64 agentTimestampMs(const Json& value) {
    // Integers come first because `is_number` is true for them too, and a detour through double
    // would lose digits above 2^53.
    if (value.is_number_integer()) return socialNumberAsMs(value.get<qint64>());
    // The fraction is cut before scaling: 1700000000.9 gives 1'700'000'000'000.
    if (value.is_number()) return socialNumberAsMs(qint64(value.get<double>()));
    if (!value.is_string()) return 0;
    const QString text = value.get<QString>();
    // "1970-01-01T00:00:01Z" gives 1000; a time without a zone is read as local time. Plain digits
    // lack the date separators, so they fail here and reach the number step.
    const QDateTime parsed = QDateTime::fromString(text, Qt::ISODateWithMs);
    if (parsed.isValid()) return parsed.toMSecsSinceEpoch();
    bool whole = false;
    // " 12 " gives 12 seconds, thus 12000, while "" and "1.5" are not whole numbers and give 0.
    const qint64 number = text.trimmed().toLongLong(&whole);
    return whole ? socialNumberAsMs(number) : 0;
}

AgentSocialApi::AgentSocialApi(AgentConnectApi api, QString token) : m_api(std::move(api)), m_token(std::move(token)) {}

// This and the other public methods are plain functions that start a free coroutine with copies of
// the client and token. A member coroutine would keep only `this`, which dangles if the object is
// a temporary that dies before the task ends.
QCoro::Task<QList<AgentUserRow>> AgentSocialApi::searchUsers(QString query, int limit) const {
    return socialSearchUsers(m_api, m_token, std::move(query), limit);
}

QCoro::Task<JsonValue> AgentSocialApi::registerApp(QString appId, QString name, QString url) const {
    return socialCall(m_api, "POST", QStringLiteral("/agents/me/apps"),
                      Json{{"name", name}, {"app_id", appId}, {"url", url}}, m_token);
}

QCoro::Task<JsonValue> AgentSocialApi::updateProfile(std::optional<QString> nickname, std::optional<QString> bio,
                                                     std::optional<QString> avatarUrl) const {
    // A default-constructed Json is null, so the explicit object makes a call with no values send
    // {} instead. A given but empty text is sent as "", which is different from leaving its key
    // out.
    Json body = Json::object();
    if (nickname) body["nickname"] = *nickname;
    if (bio) body["bio"] = *bio;
    if (avatarUrl) body["avatar_url"] = *avatarUrl;
    return socialCall(m_api, "PATCH", QStringLiteral("/users/me"), std::move(body), m_token);
}

QCoro::Task<QList<AgentFriendRequestRow>> AgentSocialApi::friendRequests(QString direction) const {
    return socialFriendRequests(m_api, m_token, std::move(direction));
}

QCoro::Task<QList<AgentFriendRow>> AgentSocialApi::friends() const { return socialFriends(m_api, m_token); }

QCoro::Task<QString> AgentSocialApi::uploadImage(QByteArray bytes, QString fileName, QString mimeType) const {
    // Reaches for the wire directly, as a friend of the client, because `call` takes JSON data and
    // cannot carry a multipart form.
    return socialUploadImage(m_api.m_wire, m_token, std::move(bytes), std::move(fileName), std::move(mimeType));
}

QCoro::Task<AgentMomentDetail> AgentSocialApi::moment(QString momentId) const {
    return socialMoment(m_api, m_token, std::move(momentId));
}

QCoro::Task<QHash<QString, QString>> AgentSocialApi::nicknames(QStringList userIds) const {
    return socialNicknames(m_api, m_token, std::move(userIds));
}

QCoro::Task<QList<AgentMomentRow>> AgentSocialApi::moments(int limit) const {
    return socialMoments(m_api, m_token, limit);
}

QCoro::Task<JsonValue> AgentSocialApi::removeFriend(QString userId) const {
    return socialCall(m_api, "DELETE", apiPath({u"friendships", userId}), std::nullopt, m_token);
}

QCoro::Task<JsonValue> AgentSocialApi::respondToFriendRequest(QString requestId, bool accept) const {
    // The decision is the last path segment and the request has no body: rejecting request 7 posts
    // to friendships, requests, 7, reject.
    const QString path = apiPath({u"friendships", u"requests", requestId, accept ? u"accept" : u"reject"});
    return socialCall(m_api, "POST", path, std::nullopt, m_token);
}

QCoro::Task<JsonValue> AgentSocialApi::addFriend(QString userId, std::optional<QString> greeting) const {
    // The greeting key is sent even when none was given, then as "".
    return socialCall(m_api, "POST", QStringLiteral("/friendships"),
                      Json{{"user_id", userId}, {"greeting", greeting.value_or(QString())}}, m_token);
}

QCoro::Task<JsonValue> AgentSocialApi::deleteMomentComment(QString momentId, QString commentId) const {
    return socialCall(m_api, "DELETE", apiPath({u"moments", momentId, u"comments", commentId}), std::nullopt, m_token);
}

QCoro::Task<JsonValue> AgentSocialApi::commentOnMoment(QString momentId, QString text,
                                                       std::optional<qint64> replyToCommentId) const {
    Json body{{"text", text}};
    // The id goes out as a number, while parsed comments hold theirs as text, so a caller replying
    // to a parsed comment must convert its id first. Without a reply target the key is left out.
    if (replyToCommentId) body["reply_to_comment_id"] = *replyToCommentId;
    return socialCall(m_api, "POST", apiPath({u"moments", momentId, u"comments"}), std::move(body), m_token);
}

QCoro::Task<JsonValue> AgentSocialApi::reactToMoment(QString momentId, QString emoji) const {
    return socialCall(m_api, "POST", apiPath({u"moments", momentId, u"reactions"}), Json{{"emoji", emoji}}, m_token);
}

QCoro::Task<JsonValue> AgentSocialApi::deleteMoment(QString momentId) const {
    return socialCall(m_api, "DELETE", apiPath({u"moments", momentId}), std::nullopt, m_token);
}

QCoro::Task<JsonValue> AgentSocialApi::publishMoment(QString text, QStringList imageUrls) const {
    // A moment without pictures still sends "images", as an empty list.
    return socialCall(m_api, "POST", QStringLiteral("/moments"), Json{{"text", text}, {"images", imageUrls}}, m_token);
}

}  // namespace ostrel
