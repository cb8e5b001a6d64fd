#include "service/routes/moment_routes.h"

#include "app/framework/json/json.h"
#include "service/conversations/conversation_store.h"
#include "service/agents/agent_permission_gate.h"
#include "service/http/router.h"
#include "service/service.h"
#include "service/social/friendship_store.h"
#include "service/social/social_request.h"
#include "service/store/ordered_id.h"
#include "service/store/service_store.h"

namespace ostrel::service {

namespace {

constexpr qsizetype kMaxMomentText = 2000;
constexpr qsizetype kMaxCommentText = 1000;
constexpr qsizetype kMaxMomentEmojiLength = 16;
constexpr qsizetype kMaxImageUrlLength = 2048;
constexpr std::size_t kMaxMomentImages = 9;

QString momentColumn(const QVariantMap& row, const char* column) { return row.value(QLatin1String(column)).toString(); }

Json momentReactionsJson(Service& service, const QString& momentId, const QString& viewerId) {
    Json reactions = Json::array();
    for (const QVariantMap& row : service.store().query(
             QStringLiteral("SELECT emoji, COUNT(*) AS n, MAX(user_id = ?) AS mine, MIN(created_at) AS first"
                            " FROM moment_reactions WHERE moment_id = ? GROUP BY emoji ORDER BY first, emoji"),
             {viewerId, momentId}))
        reactions.push_back(Json{{"emoji", momentColumn(row, "emoji")},
                                 {"count", row.value(QStringLiteral("n")).toLongLong()},
                                 {"reacted_by_me", row.value(QStringLiteral("mine")).toInt() != 0}});
    return reactions;
}

Json momentCommentJson(const QVariantMap& row) {
    const QVariant replyTo = row.value(QStringLiteral("reply_to_comment_id"));
    return Json{{"id", momentColumn(row, "id")},
                {"moment_id", momentColumn(row, "moment_id")},
                {"author_id", momentColumn(row, "author_id")},
                {"text", momentColumn(row, "text")},
                {"reply_to_comment_id", replyTo.isNull() ? Json(nullptr) : Json(replyTo.toString())},
                {"created_at", rfc3339(row.value(QStringLiteral("created_at")).toLongLong())}};
}

Json momentJson(Service& service, const QVariantMap& row, const QString& viewerId) {
    const QString id = momentColumn(row, "id");
    const qint64 comments =
        service.store()
            .query(QStringLiteral("SELECT COUNT(*) AS n FROM moment_comments WHERE moment_id = ?"), {id})
            .first()
            .value(QStringLiteral("n"))
            .toLongLong();
    return Json{{"id", id},
                {"author_id", momentColumn(row, "author_id")},
                {"text", momentColumn(row, "text")},
                {"images", parseJson(momentColumn(row, "images_json").toUtf8()).value_or(Json::array())},
                {"comments_total", comments},
                {"reactions", momentReactionsJson(service, id, viewerId)},
                {"created_at", rfc3339(row.value(QStringLiteral("created_at")).toLongLong())}};
}

/// The moment of the path when the caller may see it; code 404 otherwise.
QVariantMap visibleMoment(Service& service, const ServiceRequest& r) {
    const auto rows = service.store().query(QStringLiteral("SELECT * FROM moments WHERE id = ?"),
                                            {r.param(QStringLiteral("id"))});
    const QString viewer = r.auth->userId;
    if (rows.isEmpty()) refuseRequest(200, 404, QStringLiteral("moment not found"));
    const QString author = momentColumn(rows.first(), "author_id");
    if (author != viewer && !areFriends(service, viewer, author))
        refuseRequest(200, 404, QStringLiteral("moment not found"));
    return rows.first();
}

HttpReply publishMoment(Service& service, const ServiceRequest& r) {
    const QString text = optionalBodyText(r, "text", kMaxMomentText).value_or(QString());
    Json images = Json::array();
    if (const auto list = r.json.find("images"); list != r.json.end() && !list->is_null()) {
        if (!list->is_array() || list->size() > kMaxMomentImages)
            refuseRequest(400, 400, QStringLiteral("images must be a list of at most 9 addresses"));
        for (const Json& url : *list) {
            if (!url.is_string() || url.get_ref<const std::string&>().empty() ||
                url.get<QString>().size() > kMaxImageUrlLength)
                refuseRequest(400, 400, QStringLiteral("images must be a list of addresses"));
            images.push_back(url);
        }
    }
    if (text.trimmed().isEmpty() && images.empty()) refuseRequest(400, 400, QStringLiteral("a moment needs text or images"));
    const QString id = QStringLiteral("mom_") + orderedUlid(service.clock());
    service.store().exec(
        QStringLiteral("INSERT INTO moments (id, author_id, text, images_json, created_at) VALUES (?, ?, ?, ?, ?)"),
        {id, r.auth->userId, boundText(text), dumpJsonString(images), service.clock().nowMs()});
    const auto rows = service.store().query(QStringLiteral("SELECT * FROM moments WHERE id = ?"), {id});
    return okReply(Json{{"moment", momentJson(service, rows.first(), r.auth->userId)}});
}

HttpReply listMoments(Service& service, const ServiceRequest& r) {
    const int limit = queryLimit(r, QStringLiteral("limit"), 20, 50);
    Json moments = Json::array();
    for (const QVariantMap& row : service.store().query(
             QStringLiteral("SELECT * FROM moments WHERE author_id = ? OR author_id IN"
                            " (SELECT friend_id FROM friendships WHERE user_id = ?)"
                            " ORDER BY created_at DESC, id DESC LIMIT ?"),
             {r.auth->userId, r.auth->userId, limit}))
        moments.push_back(momentJson(service, row, r.auth->userId));
    return okReply(Json{{"moments", std::move(moments)}});
}

HttpReply readMoment(Service& service, const ServiceRequest& r) {
    const QVariantMap row = visibleMoment(service, r);
    Json moment = momentJson(service, row, r.auth->userId);
    Json comments = Json::array();
    for (const QVariantMap& comment : service.store().query(
             QStringLiteral("SELECT * FROM moment_comments WHERE moment_id = ? ORDER BY created_at, id"),
             {momentColumn(row, "id")}))
        comments.push_back(momentCommentJson(comment));
    moment["comments"] = std::move(comments);
    return okReply(Json{{"moment", std::move(moment)}});
}

HttpReply deleteMoment(Service& service, const ServiceRequest& r) {
    const QVariantMap row = visibleMoment(service, r);
    if (momentColumn(row, "author_id") != r.auth->userId)
        refuseRequest(403, 403, QStringLiteral("only the author deletes a moment"));
    service.store().exec(QStringLiteral("DELETE FROM moments WHERE id = ?"), {momentColumn(row, "id")});
    return okReply();
}

HttpReply commentOnMoment(Service& service, const ServiceRequest& r) {
    const QString momentId = momentColumn(visibleMoment(service, r), "id");
    const QString text = requiredBodyText(r, "text", kMaxCommentText);
    QVariant replyTo;
    if (const auto reply = r.json.find("reply_to_comment_id"); reply != r.json.end() && !reply->is_null()) {
        const QString replyId = reply->is_string() ? reply->get<QString>() : dumpJsonString(*reply);
        if (service.store()
                .query(QStringLiteral("SELECT 1 FROM moment_comments WHERE id = ? AND moment_id = ?"), {replyId, momentId})
                .isEmpty())
            refuseRequest(400, 400, QStringLiteral("reply_to_comment_id names no comment of this moment"));
        replyTo = replyId;
    }
    const QString id = QStringLiteral("mco_") + orderedUlid(service.clock());
    service.store().exec(QStringLiteral("INSERT INTO moment_comments (id, moment_id, author_id, text, reply_to_comment_id,"
                                        " created_at) VALUES (?, ?, ?, ?, ?, ?)"),
                         {id, momentId, r.auth->userId, text, replyTo, service.clock().nowMs()});
    const auto rows = service.store().query(QStringLiteral("SELECT * FROM moment_comments WHERE id = ?"), {id});
    return okReply(Json{{"comment", momentCommentJson(rows.first())}});
}

HttpReply deleteMomentComment(Service& service, const ServiceRequest& r) {
    const QVariantMap moment = visibleMoment(service, r);
    const auto rows = service.store().query(QStringLiteral("SELECT * FROM moment_comments WHERE id = ? AND moment_id = ?"),
                                            {r.param(QStringLiteral("cid")), momentColumn(moment, "id")});
    if (rows.isEmpty()) refuseRequest(200, 404, QStringLiteral("comment not found"));
    if (momentColumn(rows.first(), "author_id") != r.auth->userId && momentColumn(moment, "author_id") != r.auth->userId)
        refuseRequest(403, 403, QStringLiteral("not allowed to delete this comment"));
    service.store().exec(QStringLiteral("DELETE FROM moment_comments WHERE id = ?"), {momentColumn(rows.first(), "id")});
    return okReply();
}

HttpReply reactToMoment(Service& service, const ServiceRequest& r) {
    const QString momentId = momentColumn(visibleMoment(service, r), "id");
    const QString emoji = requiredBodyText(r, "emoji", kMaxMomentEmojiLength);
    service.store().exec(QStringLiteral("INSERT OR IGNORE INTO moment_reactions (moment_id, user_id, emoji, created_at)"
                                        " VALUES (?, ?, ?, ?)"),
                         {momentId, r.auth->userId, emoji, service.clock().nowMs()});
    return okReply(Json{{"reactions", momentReactionsJson(service, momentId, r.auth->userId)}});
}

/// What the owner's card says the agent wants to do: the text or emoji it sends, else the moment.
QString momentGateHint(const ServiceRequest& r) {
    for (const char* key : {"text", "emoji"}) {
        const QString value = r.json.is_object() ? jsonString(r.json, key).simplified() : QString();
        if (!value.isEmpty()) return value.left(80);
    }
    return r.param(QStringLiteral("id"));
}

}  // namespace

void registerMomentRoutes(Service& service) {
    using M = Router::Method;
    Router& router = service.router();
    Service* s = &service;
    const RouteOptions signedIn{.access = Access::user};
    const auto add = [&](M method, const char* pattern, HttpReply (*handler)(Service&, const ServiceRequest&)) {
        router.add(
            method, QStringLiteral("/v1/moments") + QLatin1String(pattern),
            [s, handler](const ServiceRequest& r) { return handler(*s, r); }, signedIn);
    };
    // What changes an agent's standing waits for its owner's say.
    const auto addGated = [&](M method, const char* pattern, const char* operation,
                              HttpReply (*handler)(Service&, const ServiceRequest&)) {
        const QString op = QLatin1String(operation);
        router.add(
            method, QStringLiteral("/v1/moments") + QLatin1String(pattern),
            [s, handler, op](const ServiceRequest& r) {
                return s->permissions().guard(r, op, momentGateHint(r), [s, handler, r] { return handler(*s, r); });
            },
            signedIn);
    };
    addGated(M::Post, "", "moment.publish", &publishMoment);
    add(M::Get, "", &listMoments);
    add(M::Get, "/{id}", &readMoment);
    addGated(M::Delete, "/{id}", "moment.delete", &deleteMoment);
    addGated(M::Post, "/{id}/comments", "moment.comment", &commentOnMoment);
    add(M::Delete, "/{id}/comments/{cid}", &deleteMomentComment);
    addGated(M::Post, "/{id}/reactions", "moment.react", &reactToMoment);
}

}  // namespace ostrel::service
