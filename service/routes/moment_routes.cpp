/*
 * Keeps short posts in the store and serves them with their comments, reactions and each caller's
 * list of ignored authors. A handler for one existing moment first loads it through SQL that
 * carries the viewer's reading rule, then does its own checks and writes, and answers with JSON
 * built for that caller. Refusals leave through refuseRequest, and the code after such a call
 * relies on it not returning. New and deleted comments also signal the people concerned.
 * Publishing, deleting a moment, commenting and reacting go through the agent permission gate
 * first.
 */
#include "service/routes/moment_routes.h"

#include "app/framework/json/json.h"
#include "service/conversations/conversation_store.h"
#include "service/agents/agent_permission_gate.h"
#include "service/http/router.h"
#include "service/realtime/realtime_hub.h"
#include "service/service.h"
#include "service/social/social_request.h"
#include "service/store/service_store.h"

#include <QUuid>
#include <limits>

namespace ostrel::service {

namespace {

constexpr qsizetype kMaxMomentText = 2000;
constexpr qsizetype kMaxCommentText = 1000;
// One emoji can span several UTF-16 units: a thumb with a skin tone takes 4, a joined family of
// four takes 11.
constexpr qsizetype kMaxMomentEmojiLength = 16;
// Holds for image and file addresses alike, and is compared with QString::size(), so it counts
// UTF-16 units and not bytes.
constexpr qsizetype kMaxImageUrlLength = 2048;
constexpr qsizetype kMaxFileNameLength = 255;
// The refusal texts spell out the number 9 for images and for files, so a changed limit needs its
// message changed too.
constexpr std::size_t kMaxMomentImages = 9;
constexpr std::size_t kMaxMomentFiles = 9;
// Applies to "add" and "remove" separately, so one request may carry up to 1000 ids.
constexpr std::size_t kMaxIgnoredChange = 500;
/// A comment, reply or reaction refused because the person answered blocked the caller; the
/// app shows the message's own words.
constexpr qint64 kMomentBlockedCode = 403;

// A NULL or absent column comes back as an empty string. Where null must stay apart from empty, as
// in momentCommentJson, the QVariant is read directly.
QString momentColumn(const QVariantMap& row, const char* column) { return row.value(QLatin1String(column)).toString(); }

/// Whose moments a viewer reads: their own, their friends', their own agents', and those of their
/// friends' agents whose audience takes the owner's friends in (an agent that never set its
/// audience does); never those of someone the viewer blocked. The viewer's id binds to each of the
/// five placeholders.
const QString kViewerMayReadUnlessBlocked = QStringLiteral(
    "((author_id = ? OR author_id IN (SELECT friend_id FROM friendships WHERE user_id = ?)"
    " OR author_id IN (SELECT a.id FROM users a WHERE a.type = 'agent' AND a.deleted_at IS NULL AND"
    " (a.owner_id = ? OR (a.owner_id IN (SELECT friend_id FROM friendships WHERE user_id = ?) AND NOT EXISTS"
    " (SELECT 1 FROM agent_permissions p WHERE p.agent_user_id = a.id AND p.key = 'moment.visibility'"
    " AND p.value_json NOT LIKE '%\"owner_friends\"%')))))"
    " AND author_id NOT IN (SELECT blocked_id FROM user_blocks WHERE user_id = ?))");

/// The same, and never the moments of someone who blocked the viewer: six placeholders.
const QString kViewerMayRead = kViewerMayReadUnlessBlocked +
                               QStringLiteral(" AND author_id NOT IN (SELECT user_id FROM user_blocks WHERE blocked_id = ?)");

// Placeholders are positional, so the id is repeated once for each. This list goes with
// kViewerMayReadUnlessBlocked and fullViewerBindings with kViewerMayRead; swapping them leaves the
// number of values one off.
QVariantList viewerBindings(const QString& viewer) { return {viewer, viewer, viewer, viewer, viewer}; }
QVariantList fullViewerBindings(const QString& viewer) { return viewerBindings(viewer) << viewer; }

/// Whether `userId` blocked `otherId`.
bool hasBlocked(Service& service, const QString& userId, const QString& otherId) {
    // The direction matters: this asks whether the first person blocked the second, not the
    // reverse. An empty id counts as not blocked and costs no query.
    if (userId.isEmpty() || otherId.isEmpty()) return false;
    return !service.store()
                .query(QStringLiteral("SELECT 1 FROM user_blocks WHERE user_id = ? AND blocked_id = ?"), {userId, otherId})
                .isEmpty();
}

/// What a viewer is shown of the people around a moment leaves out those the viewer blocked.
const QString kNotBlockedByViewer = QStringLiteral("NOT IN (SELECT blocked_id FROM user_blocks WHERE user_id = ?)");

/// Moments and comments are numbered from 1 in their own sequences: clients page by the oldest
/// moment's number and name a reply target by the comment's, so both travel as decimal integers.
QString nextMomentNumber(Service& service, const char* table) {
    // A placeholder cannot stand for a table name, so it is pasted into the SQL; pass literals
    // here, never request data. The cast compares ids as numbers, so "10" ranks above "9". An
    // empty table gives 0 + 1 = 1, and a highest id of 41 gives 42.
    const auto rows = service.store().query(
        QStringLiteral("SELECT COALESCE(MAX(CAST(id AS INTEGER)), 0) + 1 AS next FROM %1").arg(QLatin1String(table)), {});
    // An aggregate without GROUP BY yields one row even for an empty table, which is why first()
    // needs no check. The number is not reserved, so the caller's INSERT has to follow directly.
    return QString::number(rows.first().value(QStringLiteral("next")).toLongLong());
}

// Groups the reactions by emoji, in the order in which each emoji was first used, with the emoji
// itself breaking ties. People the viewer blocked are dropped before counting: if three users sent
// the same emoji and the viewer blocked one of them, "count" is 2.
Json momentReactionsJson(Service& service, const QString& momentId, const QString& viewerId) {
    Json reactions = Json::array();
    // MAX(user_id = ?) is 1 as soon as one row of the group is the viewer's. The viewer binds
    // twice, around the moment's id: first for "mine", last for the block filter.
    for (const QVariantMap& row : service.store().query(
             QStringLiteral("SELECT emoji, COUNT(*) AS n, MAX(user_id = ?) AS mine, MIN(created_at) AS first"
                            " FROM moment_reactions WHERE moment_id = ? AND user_id ") +
                 kNotBlockedByViewer + QStringLiteral(" GROUP BY emoji ORDER BY first, emoji"),
             {viewerId, momentId, viewerId})) {
        const bool mine = row.value(QStringLiteral("mine")).toInt() != 0;
        // "reacted_by_me" is what the agents' client reads.
        reactions.push_back(Json{{"emoji", momentColumn(row, "emoji")},
                                 {"count", row.value(QStringLiteral("n")).toLongLong()},
                                 {"mine", mine},
                                 {"reacted_by_me", mine}});
    }
    return reactions;
}

// Expects a row of the join in momentCommentsJson, because "reply_to_author_id" is no column of
// the comment itself but comes from the comment it answers.
Json momentCommentJson(const QVariantMap& row) {
    // Kept as QVariant so that SQL NULL becomes JSON null; a QString would turn it into "".
    const QVariant replyTo = row.value(QStringLiteral("reply_to_comment_id"));
    const QVariant replyAuthor = row.value(QStringLiteral("reply_to_author_id"));
    return Json{{"id", momentColumn(row, "id")},
                {"moment_id", momentColumn(row, "moment_id")},
                {"author_id", momentColumn(row, "author_id")},
                {"text", momentColumn(row, "text")},
                {"reply_to_comment_id", replyTo.isNull() ? Json(nullptr) : Json(replyTo.toString())},
                {"reply_to_author_id", replyAuthor.isNull() ? Json(nullptr) : Json(replyAuthor.toString())},
                {"created_at", rfc3339(row.value(QStringLiteral("created_at")).toLongLong())}};
}

/// The comments of a moment that `viewerId` is shown, oldest first, each with the author of the
/// comment it answers (null once that comment was deleted).
Json momentCommentsJson(Service& service, const QString& momentId, const QString& viewerId, const QString& onlyId = {}) {
    Json comments = Json::array();
    QString sql = QStringLiteral(
        "SELECT c.*, r.author_id AS reply_to_author_id FROM moment_comments c"
        " LEFT JOIN moment_comments r ON r.id = c.reply_to_comment_id WHERE c.moment_id = ? AND c.author_id ") +
        kNotBlockedByViewer;
    // The values follow the order of the placeholders: the moment, the viewer for the block
    // filter, then the optional comment id.
    QVariantList args{momentId, viewerId};
    // Narrows the list to one comment, so that commentOnMoment can answer with the same JSON a
    // reader gets, the joined reply author included.
    if (!onlyId.isEmpty()) {
        sql += QStringLiteral(" AND c.id = ?");
        args.append(onlyId);
    }
    // Sorts by number, since as text "10" would come before "9".
    sql += QStringLiteral(" ORDER BY CAST(c.id AS INTEGER)");
    for (const QVariantMap& comment : service.store().query(sql, args)) comments.push_back(momentCommentJson(comment));
    return comments;
}

// Builds the full moment as one viewer sees it, with one query for comments and one for reactions.
// A page of 50 moments therefore runs 100 queries besides its own.
Json momentJson(Service& service, const QVariantMap& row, const QString& viewerId) {
    const QString id = momentColumn(row, "id");
    Json comments = momentCommentsJson(service, id, viewerId);
    // Taken before the list is moved into the answer below. It counts the comments this viewer is
    // shown, so it agrees with the length of "comments" and leaves out those of people the viewer
    // blocked.
    const auto total = qint64(comments.size());
    return Json{{"id", id},
                {"author_id", momentColumn(row, "author_id")},
                {"text", momentColumn(row, "text")},
                {"images", parseJson(momentColumn(row, "images_json").toUtf8()).value_or(Json::array())},
                {"files", parseJson(momentColumn(row, "files_json").toUtf8()).value_or(Json::array())},
                {"comments_total", total},
                {"comments", std::move(comments)},
                {"reactions", momentReactionsJson(service, id, viewerId)},
                {"created_at", rfc3339(row.value(QStringLiteral("created_at")).toLongLong())}};
}

/// The moment of the path when the caller may see it; code 404 otherwise.
QVariantMap visibleMoment(Service& service, const ServiceRequest& r) {
    // The path's id binds first because its placeholder stands before the six of the reading rule.
    const auto rows = service.store().query(QStringLiteral("SELECT * FROM moments WHERE id = ? AND ") + kViewerMayRead,
                                            QVariantList{r.param(QStringLiteral("id"))} + fullViewerBindings(r.auth->userId));
    // A moment that does not exist and one the caller may not read get the same answer, so the
    // reply does not tell them apart. It goes out with HTTP status 200 and the 404 as the code in
    // the body.
    if (rows.isEmpty()) refuseRequest(200, 404, QStringLiteral("moment not found"));
    return rows.first();
}

/// The moment of the path for a comment or a reaction. A caller whom the author blocked may still
/// hold the moment from before the block; they are told in words why it is refused, rather than
/// that it is gone.
QVariantMap momentToAnswer(Service& service, const ServiceRequest& r, const QString& refusal) {
    // Uses the rule without the check for authors who blocked the viewer, hence five bindings.
    // With the full rule such a moment would already be missing here and the refusal in words
    // could not be given.
    const auto rows =
        service.store().query(QStringLiteral("SELECT * FROM moments WHERE id = ? AND ") + kViewerMayReadUnlessBlocked,
                              QVariantList{r.param(QStringLiteral("id"))} + viewerBindings(r.auth->userId));
    // Comes before the block check: a caller who is outside the moment's audience, or who blocked
    // the author, gets 404 and hears nothing of a block.
    if (rows.isEmpty()) refuseRequest(200, 404, QStringLiteral("moment not found"));
    if (hasBlocked(service, momentColumn(rows.first(), "author_id"), r.auth->userId))
        refuseRequest(403, kMomentBlockedCode, refusal);
    return rows.first();
}

// A missing or null "images" means none. One bad entry refuses the whole request, so no moment is
// stored with part of its list.
Json momentImagesFromBody(const ServiceRequest& r) {
    Json images = Json::array();
    const auto list = r.json.find("images");
    if (list == r.json.end() || list->is_null()) return images;
    if (!list->is_array() || list->size() > kMaxMomentImages)
        refuseRequest(400, 400, QStringLiteral("images must be a list of at most 9 addresses"));
    for (const Json& url : *list) {
        // The order of the tests matters: get_ref throws on a value that is not a string, so
        // is_string comes first.
        if (!url.is_string() || url.get_ref<const std::string&>().empty() ||
            url.get<QString>().size() > kMaxImageUrlLength)
            refuseRequest(400, 400, QStringLiteral("images must be a list of addresses"));
        images.push_back(url);
    }
    return images;
}

/// Files come only from other clients (and tests): {"url", "name", "size", "mime"} each.
Json momentFilesFromBody(const ServiceRequest& r) {
    Json files = Json::array();
    const auto list = r.json.find("files");
    if (list == r.json.end() || list->is_null()) return files;
    if (!list->is_array() || list->size() > kMaxMomentFiles)
        refuseRequest(400, 400, QStringLiteral("files must be a list of at most 9 files"));
    for (const Json& file : *list) {
        // Gives an empty string for a missing key, a value that is not a string, or an entry that
        // is not an object. Such an entry thus ends up with an empty url and is refused below.
        const auto text = [&file](const char* key) {
            const auto it = file.is_object() ? file.find(key) : file.end();
            return it != file.end() && it->is_string() ? it->get<QString>() : QString();
        };
        const QString url = text("url");
        const QString name = text("name");
        const auto size = file.is_object() ? file.find("size") : file.end();
        // A missing size is accepted and stored as 0, but one that is present must be a whole
        // number from 0 up: null, -1 and 12.5 are refused. An unsigned number beyond the qint64
        // range turns negative in the conversion and is refused as well.
        if (url.isEmpty() || url.size() > kMaxImageUrlLength || name.size() > kMaxFileNameLength ||
            (size != file.end() && !(size->is_number_integer() && size->get<qint64>() >= 0)))
            refuseRequest(400, 400, QStringLiteral("files must be objects with a url, a name and a size"));
        const QString mime = text("mime");
        // Built afresh from four fields, so other keys the client sent are not stored. A missing
        // mime type falls back to the general binary type.
        files.push_back(Json{{"url", url},
                             {"name", name},
                             {"size", size != file.end() ? size->get<qint64>() : qint64(0)},
                             {"mime", mime.isEmpty() ? QStringLiteral("application/octet-stream") : mime}});
    }
    return files;
}

// Checks the whole body before writing, then stores the two lists as JSON text, which momentJson
// parses again on reading.
HttpReply publishMoment(Service& service, const ServiceRequest& r) {
    const QString text = optionalBodyText(r, "text", kMaxMomentText).value_or(QString());
    const Json images = momentImagesFromBody(r);
    const Json files = momentFilesFromBody(r);
    // The trimmed copy serves this test alone. Blank text with one image passes, and the text is
    // stored with its spaces.
    if (text.trimmed().isEmpty() && images.empty() && files.empty())
        refuseRequest(400, 400, QStringLiteral("a moment needs text, images or files"));
    const QString id = nextMomentNumber(service, "moments");
    service.store().exec(QStringLiteral("INSERT INTO moments (id, author_id, text, images_json, files_json, created_at)"
                                        " VALUES (?, ?, ?, ?, ?, ?)"),
                         {id, r.auth->userId, boundText(text), dumpJsonString(images), dumpJsonString(files),
                          service.clock().nowMs()});
    // Reads the row back so that the answer is built by momentJson like that of any later read.
    const auto rows = service.store().query(QStringLiteral("SELECT * FROM moments WHERE id = ?"), {id});
    return okReply(Json{{"moment", momentJson(service, rows.first(), r.auth->userId)}});
}

// Pages backwards by number. The comparison is strict, so a client passes the last number it got:
// after a page ending in 12, 11, 9 it asks with before=9 and does not see 9 again.
HttpReply listMoments(Service& service, const ServiceRequest& r) {
    const int limit = queryLimit(r, QStringLiteral("limit"), 20, 50);
    // Without a cursor the bound lies above the ids in use, so the first page starts at the newest
    // moment.
    qint64 before = std::numeric_limits<qint64>::max();
    if (const auto cursor = r.queryValue(QStringLiteral("before"))) {
        bool ok = false;
        // Text that is no decimal integer, or one too large for qint64, is refused. 0 is accepted
        // and gives an empty page, as numbering starts at 1.
        before = cursor->toLongLong(&ok);
        if (!ok) refuseRequest(400, 400, QStringLiteral("before must be a moment number"));
    }
    Json moments = Json::array();
    // The reading rule is applied before LIMIT, so hidden moments take no place in the page: it
    // comes up short only when no more readable moments are left.
    for (const QVariantMap& row : service.store().query(
             QStringLiteral("SELECT * FROM moments WHERE CAST(id AS INTEGER) < ? AND ") + kViewerMayRead +
                 QStringLiteral(" ORDER BY CAST(id AS INTEGER) DESC LIMIT ?"),
             QVariantList{before} + fullViewerBindings(r.auth->userId) + QVariantList{limit}))
        moments.push_back(momentJson(service, row, r.auth->userId));
    return okReply(Json{{"moments", std::move(moments)}});
}

HttpReply readMoment(Service& service, const ServiceRequest& r) {
    return okReply(Json{{"moment", momentJson(service, visibleMoment(service, r), r.auth->userId)}});
}

HttpReply deleteMoment(Service& service, const ServiceRequest& r) {
    // Loading under the reading rule first means that an outsider gets 404, while a friend who can
    // see the moment gets the 403 below. An owner does not pass for the author of their agent's
    // moment either.
    const QVariantMap row = visibleMoment(service, r);
    if (momentColumn(row, "author_id") != r.auth->userId)
        refuseRequest(403, 403, QStringLiteral("only the author deletes a moment"));
    service.store().exec(QStringLiteral("DELETE FROM moments WHERE id = ?"), {momentColumn(row, "id")});
    return okReply();
}

/// Tells a user's devices about a comment, as conversations tell agents about their events; nobody
/// is told about their own comment.
void signalMomentComment(Service& service, const QString& userId, const QString& commenterId, const char* type,
                         const QString& momentId) {
    // The block is checked from the receiver's side: someone who blocked the commenter is not
    // disturbed by them. An empty id covers a comment that answers no other, so callers need not
    // test for it.
    if (userId.isEmpty() || userId == commenterId || hasBlocked(service, userId, commenterId)) return;
    // Carries the moment's id but no comment text, so a client has to fetch the moment to show
    // what changed. The fresh event id tells two signals about the same moment apart.
    service.realtime().enqueueForAccounts({userId}, QStringLiteral("notify.signal"),
                                          Json{{"type", QString::fromLatin1(type)},
                                               {"entity_id", momentId},
                                               {"event_id", QUuid::createUuid().toString(QUuid::WithoutBraces)}});
}

// Checks the moment, the text and the reply target in that order, and stores nothing until all
// three hold. The signals go out after the insert, so a device that reacts at once finds the
// comment.
HttpReply commentOnMoment(Service& service, const ServiceRequest& r) {
    const QVariantMap moment = momentToAnswer(service, r, QStringLiteral("The author of this moment doesn't take comments from you."));
    const QString momentId = momentColumn(moment, "id");
    const QString text = requiredBodyText(r, "text", kMaxCommentText);
    // Left unset when the comment answers no other, which is stored as NULL.
    QVariant replyTo;
    QString replyAuthor;
    if (const auto reply = r.json.find("reply_to_comment_id"); reply != r.json.end() && !reply->is_null()) {
        // Accepts the number as text or as a JSON integer: 7 is dumped to "7" and finds the same
        // comment. Other values, such as true, are dumped too, match no id and end in the 400
        // below.
        const QString replyId = reply->is_string() ? reply->get<QString>() : dumpJsonString(*reply);
        // The moment's id is part of the condition, so a reply cannot point to a comment under
        // another moment.
        const auto target = service.store().query(
            QStringLiteral("SELECT author_id FROM moment_comments WHERE id = ? AND moment_id = ?"), {replyId, momentId});
        if (target.isEmpty())
            refuseRequest(400, 400, QStringLiteral("reply_to_comment_id names no comment of this moment"));
        replyAuthor = momentColumn(target.first(), "author_id");
        // The comment's author may be someone other than the moment's author, whose block
        // momentToAnswer has already checked.
        if (hasBlocked(service, replyAuthor, r.auth->userId))
            refuseRequest(403, kMomentBlockedCode, QStringLiteral("The author of this comment doesn't take replies from you."));
        replyTo = replyId;
    }
    const QString id = nextMomentNumber(service, "moment_comments");
    service.store().exec(QStringLiteral("INSERT INTO moment_comments (id, moment_id, author_id, text, reply_to_comment_id,"
                                        " created_at) VALUES (?, ?, ?, ?, ?, ?)"),
                         {id, momentId, r.auth->userId, text, replyTo, service.clock().nowMs()});
    signalMomentComment(service, momentColumn(moment, "author_id"), r.auth->userId, "moment.comment.created", momentId);
    // Spares the moment's author a second signal. If C answers B under A's moment, A gets
    // "created" and B gets "replied"; if C answers A's own comment, A gets "created" alone.
    if (replyAuthor != momentColumn(moment, "author_id"))
        signalMomentComment(service, replyAuthor, r.auth->userId, "moment.comment.replied", momentId);
    return okReply(Json{{"comment", momentCommentsJson(service, momentId, r.auth->userId, id).at(0)}});
}

HttpReply deleteMomentComment(Service& service, const ServiceRequest& r) {
    const QVariantMap moment = visibleMoment(service, r);
    // Both ids must match, so a comment is found only under its own moment. The caller must also
    // still be able to read that moment, even to take back their own comment.
    const auto rows = service.store().query(QStringLiteral("SELECT * FROM moment_comments WHERE id = ? AND moment_id = ?"),
                                            {r.param(QStringLiteral("cid")), momentColumn(moment, "id")});
    if (rows.isEmpty()) refuseRequest(200, 404, QStringLiteral("comment not found"));
    // Two people may delete a comment: the one who wrote it and the author of the moment it stands
    // under.
    if (momentColumn(rows.first(), "author_id") != r.auth->userId && momentColumn(moment, "author_id") != r.auth->userId)
        refuseRequest(403, 403, QStringLiteral("not allowed to delete this comment"));
    service.store().exec(QStringLiteral("DELETE FROM moment_comments WHERE id = ?"), {momentColumn(rows.first(), "id")});
    // The other party's screen drops the comment as it shows new ones: the moment's author hears
    // of a commenter taking theirs back, and a commenter of the author removing it.
    const QString momentId = momentColumn(moment, "id");
    // Both calls can be made whoever deletes, because signalMomentComment drops the one meant for
    // the caller. If A removes B's comment under A's moment, this call does nothing and the next
    // one tells B.
    signalMomentComment(service, momentColumn(moment, "author_id"), r.auth->userId, "moment.comment.deleted", momentId);
    if (momentColumn(rows.first(), "author_id") != momentColumn(moment, "author_id"))
        signalMomentComment(service, momentColumn(rows.first(), "author_id"), r.auth->userId, "moment.comment.deleted",
                            momentId);
    return okReply();
}

/// The same emoji again takes the caller's reaction back.
HttpReply reactToMoment(Service& service, const ServiceRequest& r) {
    const QString momentId =
        momentColumn(momentToAnswer(service, r, QStringLiteral("The author of this moment doesn't take reactions from you.")), "id");
    const QString emoji = requiredBodyText(r, "emoji", kMaxMomentEmojiLength);
    // Shared by the SELECT and the DELETE, whose placeholders stand in this same order.
    const QVariantList key{momentId, r.auth->userId, emoji};
    // The emoji is part of the lookup, so each one toggles by itself: a heart sent after a thumb
    // leaves both, and a second thumb then leaves the heart.
    const bool had = !service.store()
                          .query(QStringLiteral("SELECT 1 FROM moment_reactions WHERE moment_id = ? AND user_id = ?"
                                                " AND emoji = ?"),
                                 key)
                          .isEmpty();
    if (had) {
        service.store().exec(
            QStringLiteral("DELETE FROM moment_reactions WHERE moment_id = ? AND user_id = ? AND emoji = ?"), key);
    } else {
        service.store().exec(QStringLiteral("INSERT INTO moment_reactions (moment_id, user_id, emoji, created_at)"
                                            " VALUES (?, ?, ?, ?)"),
                             {momentId, r.auth->userId, emoji, service.clock().nowMs()});
    }
    // Answers with all the reactions the caller is shown, not just the changed one, so the client
    // can replace its list.
    return okReply(Json{{"reactions", momentReactionsJson(service, momentId, r.auth->userId)}});
}

// Lists the ids in the order they were added. The moment queries above do not consult this table,
// so an ignored author's moments still appear in listMoments.
Json ignoredAuthorsJson(Service& service, const QString& userId) {
    Json ids = Json::array();
    for (const QVariantMap& row : service.store().query(
             QStringLiteral("SELECT author_id FROM moment_ignored_authors WHERE user_id = ? ORDER BY added_at"),
             {userId}))
        ids.push_back(momentColumn(row, "author_id"));
    return Json{{"ids", std::move(ids)}};
}

// Reads one of the two lists of a change; a missing or null key means no ids. The key also goes
// into the refusal, so the client learns which list was wrong.
QStringList ignoredIdsFromBody(const ServiceRequest& r, const char* key) {
    QStringList ids;
    const auto list = r.json.find(key);
    if (list == r.json.end() || list->is_null()) return ids;
    if (!list->is_array() || list->size() > kMaxIgnoredChange)
        refuseRequest(400, 400, QStringLiteral("%1 must be a list of user ids").arg(QLatin1String(key)));
    for (const Json& id : *list) {
        if (!id.is_string() || id.get_ref<const std::string&>().empty() || id.get<QString>().size() > 128)
            refuseRequest(400, 400, QStringLiteral("%1 must be a list of user ids").arg(QLatin1String(key)));
        ids.append(id.get<QString>());
    }
    return ids;
}

HttpReply readIgnoredAuthors(Service& service, const ServiceRequest& r) {
    return okReply(ignoredAuthorsJson(service, r.auth->userId));
}

// Both lists are read before the first write, so a bad entry in either leaves the stored list as
// it was. Removals run first: an id named in both is taken out and then added again at the end.
HttpReply changeIgnoredAuthors(Service& service, const ServiceRequest& r) {
    const QStringList add = ignoredIdsFromBody(r, "add");
    const QStringList remove = ignoredIdsFromBody(r, "remove");
    for (const QString& id : remove)
        service.store().exec(QStringLiteral("DELETE FROM moment_ignored_authors WHERE user_id = ? AND author_id = ?"),
                             {r.auth->userId, id});
    for (const QString& id : add) {
        // "added_at" is a counter for each user and not a time. It is worked out anew for each id,
        // which keeps the order of the request: with 1 and 2 in use, two new ids get 3 and 4.
        const auto next = service.store().query(
            QStringLiteral("SELECT COALESCE(MAX(added_at), 0) + 1 AS next FROM moment_ignored_authors WHERE user_id = ?"),
            {r.auth->userId});
        // A row that would break a uniqueness rule of the table is skipped without an error, so
        // the rest of the list still goes in.
        service.store().exec(QStringLiteral("INSERT OR IGNORE INTO moment_ignored_authors (user_id, author_id, added_at)"
                                            " VALUES (?, ?, ?)"),
                             {r.auth->userId, id, next.first().value(QStringLiteral("next"))});
    }
    return okReply(ignoredAuthorsJson(service, r.auth->userId));
}

/// What the owner's card says the agent wants to do: the text or emoji it sends, else the moment.
QString momentGateHint(const ServiceRequest& r) {
    // Text is tried before the emoji. Runs of whitespace, line breaks included, shrink to one
    // space before the cut to 80, and blank text counts as none.
    for (const char* key : {"text", "emoji"}) {
        // The hint is made before the handler has checked the body, which may therefore still be
        // something other than an object.
        const QString value = r.json.is_object() ? jsonString(r.json, key).simplified() : QString();
        if (!value.isEmpty()) return value.left(80);
    }
    return r.param(QStringLiteral("id"));
}

}  // namespace

void registerMomentRoutes(Service& service) {
    using M = Router::Method;
    Router& router = service.router();
    // The route lambdas hold this pointer for later requests, so the service has to outlive the
    // router's use of them.
    Service* s = &service;
    const RouteOptions signedIn{.access = Access::user};
    // The outer lambda runs only during registration and may capture by reference. The inner one
    // is kept by the router, so it copies the service pointer and the handler, which would
    // otherwise dangle.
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
                // The inner call holds its own copy of the request, so it stays usable if the gate
                // runs it after this lambda has returned. The handler's checks of the moment and
                // the body take place when it runs, not when the gate is asked.
                return s->permissions().guard(r, op, momentGateHint(r), [s, handler, r] { return handler(*s, r); });
            },
            signedIn);
    };
    addGated(M::Post, "", "moment.publish", &publishMoment);
    add(M::Get, "", &listMoments);
    // Before "/{id}", which would take "ignored-authors" for a moment's id.
    add(M::Get, "/ignored-authors", &readIgnoredAuthors);
    // Not gated: the list belongs to the caller alone and changes nothing for others.
    add(M::Post, "/ignored-authors", &changeIgnoredAuthors);
    add(M::Get, "/{id}", &readMoment);
    addGated(M::Delete, "/{id}", "moment.delete", &deleteMoment);
    addGated(M::Post, "/{id}/comments", "moment.comment", &commentOnMoment);
    // Registered without the gate, so an agent that deletes a comment does not wait for its owner.
    add(M::Delete, "/{id}/comments/{cid}", &deleteMomentComment);
    addGated(M::Post, "/{id}/reactions", "moment.react", &reactToMoment);
}

}  // namespace ostrel::service
