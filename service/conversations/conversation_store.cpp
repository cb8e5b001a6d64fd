/*
 * Reads and writes conversations, their members, announcements, agent settings and per-user lists
 * through the shared SQL store, and shapes the results as JSON for clients. The value clients see
 * as "updated_at" is an activity time computed in SQL from the creation, the last change and the
 * latest message, and the same value orders and pages the list. Writes that change a conversation
 * therefore also stamp its updated_at, through touch or in the same statement. Steps that belong
 * together run in one transaction, while small helpers such as deleteMember and
 * bumpAnnouncementRevision open none, so that callers can combine them.
 */
#include "service/conversations/conversation_store.h"

#include "app/framework/json/json.h"
#include "app/framework/time/clock.h"
#include "service/store/ordered_id.h"
#include "service/store/service_store.h"

#include <QDateTime>

namespace ostrel::service {

namespace {

// The later of the conversation's own change and its latest message.
const QString kActivity = QStringLiteral(
    "MAX(c.created_at, c.updated_at,"
    " COALESCE((SELECT MAX(m.created_at) FROM ws_message_ids m WHERE m.chat_id = c.id), 0))");

// The query behind the row must select kActivity under the name "activity", because updatedAt is
// filled from that and not from the stored updated_at column. Without it the field would quietly
// become 0, as a missing map entry converts to zero.
ConversationRow rowOf(const QVariantMap& r) {
    const auto text = [&](const char* key) { return r.value(QString::fromLatin1(key)).toString(); };
    return ConversationRow{
        .id = text("id"),
        .type = text("type"),
        .title = text("title"),
        .avatarUrl = text("avatar_url"),
        .description = text("description"),
        .creatorId = text("creator_id"),
        .memberAddPolicy = text("member_add_policy"),
        .announcementRevision = r.value(QStringLiteral("announcement_revision")).toLongLong(),
        .createdAt = r.value(QStringLiteral("created_at")).toLongLong(),
        .updatedAt = r.value(QStringLiteral("activity")).toLongLong(),
    };
}

Json announcementJson(const QVariantMap& r) {
    return Json{{"id", r.value(QStringLiteral("id")).toString()},
                {"conversation_id", r.value(QStringLiteral("conversation_id")).toString()},
                {"content", r.value(QStringLiteral("content")).toString()},
                {"author_id", r.value(QStringLiteral("author_id")).toString()},
                {"created_at", rfc3339(r.value(QStringLiteral("created_at")).toLongLong())},
                {"updated_at", rfc3339(r.value(QStringLiteral("updated_at")).toLongLong())}};
}

Json settingsJson(const QVariantMap& r) {
    // The version column is NOT NULL, so a null here means the LEFT JOIN found no settings row.
    // The values then given must stay equal to the column defaults in the schema, or an agent's
    // settings would seem to change when its row is first created.
    const bool known = !r.value(QStringLiteral("version")).isNull();
    return Json{{"muted", known && r.value(QStringLiteral("muted")).toLongLong() != 0},
                {"reply_mode", known ? r.value(QStringLiteral("reply_mode")).toString() : QStringLiteral("all")},
                {"batch_delay_seconds", known ? r.value(QStringLiteral("batch_delay_seconds")).toLongLong() : 10},
                {"version", known ? r.value(QStringLiteral("version")).toLongLong() : 0}};
}

/// Text columns are NOT NULL, and the SQL driver binds a null QString as NULL.
QString notNull(const QString& text) { return text.isNull() ? QStringLiteral("") : text; }

// Reads back the "<activity>:<id>" text that listPage hands out: "1700:cnv_a" gives 1700 and
// "cnv_a". Text with no colon, with nothing before it, or with a non-number there gives nullopt.
// Only the first colon splits, so the id may hold others.
std::optional<std::pair<qint64, QString>> parseCursor(const QString& cursor) {
    const qsizetype colon = cursor.indexOf(QLatin1Char(':'));
    if (colon <= 0) return std::nullopt;
    bool ok = false;
    const qint64 activity = cursor.left(colon).toLongLong(&ok);
    if (!ok) return std::nullopt;
    return std::make_pair(activity, cursor.mid(colon + 1));
}

}  // namespace

// Formats in UTC, so the text ends in "Z" and keeps its milliseconds: 1500 becomes
// "1970-01-01T00:00:01.500Z".
QString rfc3339(qint64 ms) {
    return QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC).toString(Qt::ISODateWithMs);
}

ConversationStore::ConversationStore(ServiceStore& store, const Clock& clock) : m_store(store), m_clock(clock) {}

std::optional<ConversationRow> ConversationStore::find(const QString& conversationId) {
    const auto rows =
        m_store.query(QStringLiteral("SELECT c.*, %1 AS activity FROM conversations c WHERE c.id = ?").arg(kActivity),
                      {conversationId});
    if (rows.isEmpty()) return std::nullopt;
    return rowOf(rows.first());
}

// Ordered by joining time, with the user id settling ties, so the order is stable between calls.
// The leave method relies on it: the first entry is the longest-standing member.
QList<ConversationMember> ConversationStore::members(const QString& conversationId) {
    QList<ConversationMember> result;
    const auto rows = m_store.query(QStringLiteral("SELECT user_id, role, group_nickname, joined_at"
                                                   " FROM conversation_members WHERE conversation_id = ?"
                                                   " ORDER BY joined_at, user_id"),
                                    {conversationId});
    for (const QVariantMap& r : rows)
        result.append(ConversationMember{.userId = r.value(QStringLiteral("user_id")).toString(),
                                         .role = r.value(QStringLiteral("role")).toString(),
                                         .groupNickname = r.value(QStringLiteral("group_nickname")).toString(),
                                         .joinedAt = r.value(QStringLiteral("joined_at")).toLongLong()});
    return result;
}

// Loads the whole member list and scans it, so a caller that needs several members does better to
// call members once.
std::optional<ConversationMember> ConversationStore::member(const QString& conversationId, const QString& userId) {
    for (const ConversationMember& m : members(conversationId)) {
        if (m.userId == userId) return m;
    }
    return std::nullopt;
}

// Looks only for a row, so an account with deleted_at set still counts as existing.
bool ConversationStore::userExists(const QString& userId) {
    return !m_store.query(QStringLiteral("SELECT 1 FROM users WHERE id = ?"), {userId}).isEmpty();
}

// The result depends on the viewer: in a direct chat each side sees the other as "peer". Each call
// reads the member list, and a direct chat reads the peer's user row too, so a page of
// conversations costs at least one more query per row.
Json ConversationStore::toJson(const ConversationRow& row, const QString& viewerId, bool withParticipants) {
    Json json{{"id", row.id}, {"type", row.type}, {"title", row.title}};
    const QList<ConversationMember> all = members(row.id);
    if (row.type == QLatin1String("direct")) {
        for (const ConversationMember& m : all) {
            // The first member who is not the viewer is the peer, and the loop stops there. If the
            // viewer is the only member left, the JSON has no "peer" key at all.
            if (m.userId == viewerId) continue;
            const auto users = m_store.query(
                QStringLiteral("SELECT nickname, avatar_url, type FROM users WHERE id = ?"), {m.userId});
            // These values stay when the peer's user row is gone, so the client still gets every
            // key. Any stored type other than "agent" is also reported as "user".
            Json peer{{"id", m.userId}, {"nickname", ""}, {"avatar_url", ""}, {"type", "user"}};
            if (!users.isEmpty()) {
                peer["nickname"] = users.first().value(QStringLiteral("nickname")).toString();
                peer["avatar_url"] = users.first().value(QStringLiteral("avatar_url")).toString();
                if (users.first().value(QStringLiteral("type")).toString() == QLatin1String("agent"))
                    peer["type"] = "agent";
            }
            json["peer"] = std::move(peer);
            break;
        }
    }
    json["created_at"] = rfc3339(row.createdAt);
    json["updated_at"] = rfc3339(std::max(row.updatedAt, row.createdAt));
    json["avatar_url"] = row.avatarUrl;
    json["creator_id"] = row.creatorId;
    json["description"] = row.description;
    if (withParticipants) {
        Json participants = Json::array();
        for (const ConversationMember& m : all)
            participants.push_back(Json{{"user_id", m.userId},
                                        {"role", m.role},
                                        {"group_nickname", m.groupNickname},
                                        {"joined_at", rfc3339(m.joinedAt)}});
        json["participants"] = std::move(participants);
    }
    json["member_add_policy"] = row.memberAddPolicy;
    json["announcement_revision"] = row.announcementRevision;
    return json;
}

// Returns one page, latest activity first. The position is the activity and id of the last row
// shown, not a row count, so conversations that arrive above it do not shift the next page. A
// cursor that cannot be parsed throws std::invalid_argument. The limit must be at least 1, because
// the last row shown is looked up by it.
ConversationPage ConversationStore::listPage(const QString& userId, const std::optional<QString>& before, int limit) {
    // The inner SELECT exists to give the computed activity a name that the outer WHERE can
    // compare.
    QString sql = QStringLiteral(
                      "SELECT * FROM (SELECT c.*, %1 AS activity FROM conversations c"
                      " JOIN conversation_members cm ON cm.conversation_id = c.id AND cm.user_id = ?"
                      // The chat with a deleted agent leaves the list; its messages stay stored.
                      " WHERE NOT (c.type = 'direct' AND EXISTS (SELECT 1 FROM conversation_members peer"
                      " JOIN users u ON u.id = peer.user_id WHERE peer.conversation_id = c.id"
                      " AND peer.user_id != ? AND u.deleted_at IS NOT NULL)))")
                      .arg(kActivity);
    // Bound in the order of the placeholders: first the viewer's own membership, then the test
    // that leaves the viewer out when looking for a deleted peer.
    QVariantList values{userId, userId};
    if (before) {
        const auto cursor = parseCursor(*before);
        if (!cursor) throw std::invalid_argument("cursor");
        // Continues strictly after the cursor in the sort order below, with the id deciding
        // between equal activities. After "500:cnv_b", a row with activity 400 follows, and so
        // does cnv_a at 500, but cnv_b and cnv_c at 500 do not. Change this condition and the
        // ORDER BY together, or pages will skip or repeat rows.
        sql += QStringLiteral(" WHERE activity < ? OR (activity = ? AND id < ?)");
        values << cursor->first << cursor->first << cursor->second;
    }
    sql += QStringLiteral(" ORDER BY activity DESC, id DESC LIMIT ?");
    // One row more than asked shows whether another page exists without a count query. With limit
    // 20 and 21 rows found, 20 are returned and the last one only causes a cursor to be set.
    values << limit + 1;
    const auto rows = m_store.query(sql, values);

    ConversationPage page;
    for (qsizetype i = 0; i < rows.size() && i < limit; ++i)
        page.conversations.append(toJson(rowOf(rows[i]), userId, false));
    if (rows.size() > limit) {
        // The cursor names the last row shown, not the extra one; since the next query starts
        // after the cursor, naming the extra row would lose it.
        const ConversationRow last = rowOf(rows[limit - 1]);
        page.nextBefore = QStringLiteral("%1:%2").arg(last.updatedAt).arg(last.id);
    }
    return page;
}

// Creates the conversation, its owner and its members in one transaction, so a failed insert does
// not leave a group without an owner. The user ids are not looked up here.
QString ConversationStore::createGroup(const QString& creatorId, const QString& title, const QStringList& memberIds) {
    const qint64 now = m_clock.nowMs();
    const QString id = QStringLiteral("cnv_") + orderedUlid(m_clock);
    m_store.transaction([&] {
        m_store.exec(QStringLiteral("INSERT INTO conversations (id, type, created_at, title, creator_id, updated_at)"
                                    " VALUES (?, 'group', ?, ?, ?, ?)"),
                     {id, now, notNull(title), creatorId, now});
        m_store.exec(QStringLiteral("INSERT INTO conversation_members (conversation_id, user_id, joined_at, role)"
                                    " VALUES (?, ?, ?, 'owner')"),
                     {id, creatorId, now});
        for (const QString& member : memberIds) {
            // The creator already has the owner row. The others get no role in their insert and so
            // take the column's default, 'member'.
            if (member == creatorId) continue;
            m_store.exec(QStringLiteral("INSERT OR IGNORE INTO conversation_members (conversation_id, user_id, joined_at)"
                                        " VALUES (?, ?, ?)"),
                         {id, member, now});
        }
    });
    return id;
}

// Returns the user's existing self chat or makes one, so repeated calls give the same id. The
// lookup and the inserts share a transaction, which keeps the check and the creation together.
QString ConversationStore::ensureSelfChat(const QString& userId) {
    QString id;
    m_store.transaction([&] {
        const auto rows = m_store.query(QStringLiteral("SELECT c.id FROM conversations c JOIN conversation_members cm"
                                                       " ON cm.conversation_id = c.id AND cm.user_id = ?"
                                                       " WHERE c.type = 'self' LIMIT 1"),
                                        {userId});
        if (!rows.isEmpty()) {
            id = rows.first().value(QStringLiteral("id")).toString();
            // Leaves only the lambda; the id found is already in the outer variable and is
            // returned below.
            return;
        }
        const qint64 now = m_clock.nowMs();
        id = QStringLiteral("cnv_") + orderedUlid(m_clock);
        m_store.exec(QStringLiteral("INSERT INTO conversations (id, type, created_at, creator_id) VALUES (?, 'self', ?, ?)"),
                     {id, now, userId});
        m_store.exec(QStringLiteral("INSERT INTO conversation_members (conversation_id, user_id, joined_at, role)"
                                    " VALUES (?, ?, ?, 'owner')"),
                     {id, userId, now});
    });
    return id;
}

// Moves the conversation up in its members' lists, because updated_at feeds the activity they are
// sorted by. An unknown id changes nothing.
void ConversationStore::touch(const QString& conversationId) {
    m_store.exec(QStringLiteral("UPDATE conversations SET updated_at = ? WHERE id = ?"), {m_clock.nowMs(), conversationId});
}

void ConversationStore::setField(const QString& conversationId, const QString& column, const QString& value) {
    // The column name is one of four fixed names chosen by the route, never request text.
    static const QStringList allowed{QStringLiteral("title"), QStringLiteral("description"),
                                     QStringLiteral("avatar_url"), QStringLiteral("member_add_policy")};
    // SQL cannot bind a column name as a value, so the name is put into the statement as text, and
    // this check limits what can get there. A new editable column has to be added to the list
    // first.
    if (!allowed.contains(column)) throw std::invalid_argument("column");
    m_store.exec(QStringLiteral("UPDATE conversations SET %1 = ?, updated_at = ? WHERE id = ?").arg(column),
                 {notNull(value), m_clock.nowMs(), conversationId});
}

// Adding someone who is already in leaves the joining time and role as they were, given the
// ignored insert, but still stamps the conversation as changed.
void ConversationStore::addMember(const QString& conversationId, const QString& userId) {
    m_store.exec(QStringLiteral("INSERT OR IGNORE INTO conversation_members (conversation_id, user_id, joined_at)"
                                " VALUES (?, ?, ?)"),
                 {conversationId, userId, m_clock.nowMs()});
    touch(conversationId);
}

void ConversationStore::removeMember(const QString& conversationId, const QString& userId) {
    m_store.transaction([&] { deleteMember(conversationId, userId); });
}

// Opens no transaction of its own, so that leave can run it together with the change of owner.
// Callers must supply one, or a failure between the statements could leave the work half done.
void ConversationStore::deleteMember(const QString& conversationId, const QString& userId) {
    m_store.exec(QStringLiteral("DELETE FROM conversation_members WHERE conversation_id = ? AND user_id = ?"),
                 {conversationId, userId});
    // Settings are tied to the conversation, not to the membership, so nothing else removes them
    // here. Left behind, they would apply again if the agent were added back. For a member who is
    // not an agent this normally matches no row.
    m_store.exec(QStringLiteral("DELETE FROM agent_group_settings WHERE conversation_id = ? AND agent_user_id = ?"),
                 {conversationId, userId});
    touch(conversationId);
}

// Writes the role as given and does not look at who else holds it. Keeping a single owner is up to
// the caller, as leave does by removing the old owner before naming the next.
void ConversationStore::setRole(const QString& conversationId, const QString& userId, const QString& role) {
    m_store.exec(QStringLiteral("UPDATE conversation_members SET role = ? WHERE conversation_id = ? AND user_id = ?"),
                 {role, conversationId, userId});
    touch(conversationId);
}

void ConversationStore::setGroupNickname(const QString& conversationId, const QString& userId, const QString& nickname) {
    m_store.exec(
        QStringLiteral("UPDATE conversation_members SET group_nickname = ? WHERE conversation_id = ? AND user_id = ?"),
        {notNull(nickname), conversationId, userId});
    touch(conversationId);
}

// Someone who is not a member causes no change at all. The last member to go takes the
// conversation along, and an owner who goes hands the role on, so a group with members is not left
// without an owner.
void ConversationStore::leave(const QString& conversationId, const QString& userId) {
    const std::optional<ConversationMember> leaving = member(conversationId, userId);
    if (!leaving) return;
    QList<ConversationMember> others = members(conversationId);
    others.removeIf([&](const ConversationMember& m) { return m.userId == userId; });
    if (others.isEmpty()) return dissolve(conversationId);
    m_store.transaction([&] {
        deleteMember(conversationId, userId);
        // Ends the transaction body early; a member who was not the owner leaves no role to pass
        // on.
        if (leaving->role != QLatin1String("owner")) return;
        const auto admin = std::find_if(others.begin(), others.end(),
                                        [](const ConversationMember& m) { return m.role == QLatin1String("admin"); });
        // The list is in joining order, so the longest-standing admin takes over, or the
        // longest-standing member if there is no admin. If the others are m1, a1 (admin) and a2
        // (admin), a1 becomes owner; with no admins it would be m1. The list is not empty here,
        // since that case was dissolved above.
        setRole(conversationId, admin != others.end() ? admin->userId : others.first().userId, QStringLiteral("owner"));
    });
}

// Announcements and agent settings are removed through ON DELETE CASCADE, which SQLite applies
// only while foreign keys are enabled on the connection. Ids in conversation_prefs stay, as that
// table has no reference to conversations.
void ConversationStore::dissolve(const QString& conversationId) {
    m_store.exec(QStringLiteral("DELETE FROM conversations WHERE id = ?"), {conversationId});
}

QList<Json> ConversationStore::announcements(const QString& conversationId) {
    QList<Json> result;
    const auto rows = m_store.query(QStringLiteral("SELECT * FROM conversation_announcements WHERE conversation_id = ?"
                                                   " ORDER BY created_at DESC, id DESC"),
                                    {conversationId});
    for (const QVariantMap& r : rows) result.append(announcementJson(r));
    return result;
}

// The database adds the one, so no value is read and written back and no step is lost between two
// writers. Creating, editing and deleting each raise the number, which lets a client see that its
// copy of the announcements is out of date.
void ConversationStore::bumpAnnouncementRevision(const QString& conversationId) {
    m_store.exec(QStringLiteral("UPDATE conversations SET announcement_revision = announcement_revision + 1,"
                                " updated_at = ? WHERE id = ?"),
                 {m_clock.nowMs(), conversationId});
}

Json ConversationStore::createAnnouncement(const QString& conversationId, const QString& authorId,
                                           const QString& content) {
    const qint64 now = m_clock.nowMs();
    const QString id = QStringLiteral("ann_") + orderedUlid(m_clock);
    // The new row and the raised revision are committed together; otherwise a client could see one
    // without the other.
    m_store.transaction([&] {
        m_store.exec(QStringLiteral("INSERT INTO conversation_announcements"
                                    " (id, conversation_id, content, author_id, created_at, updated_at)"
                                    " VALUES (?, ?, ?, ?, ?, ?)"),
                     {id, conversationId, content, authorId, now, now});
        bumpAnnouncementRevision(conversationId);
    });
    // Reads the stored row back, so a new announcement has the same JSON form as one from the
    // list.
    return announcementJson(
        m_store.query(QStringLiteral("SELECT * FROM conversation_announcements WHERE id = ?"), {id}).first());
}

// Gives nullopt when no such announcement exists in this conversation. The conversation id is part
// of the condition, so an announcement of another chat cannot be changed by naming its id here.
std::optional<Json> ConversationStore::editAnnouncement(const QString& conversationId, const QString& announcementId,
                                                        const QString& content) {
    qint64 changed = 0;
    m_store.transaction([&] {
        changed = m_store.exec(QStringLiteral("UPDATE conversation_announcements SET content = ?, updated_at = ?"
                                              " WHERE id = ? AND conversation_id = ?"),
                               {content, m_clock.nowMs(), announcementId, conversationId});
        // Raised only when a row matched. SQLite counts matched rows, so sending the same text
        // again also counts as an edit.
        if (changed > 0) bumpAnnouncementRevision(conversationId);
    });
    if (changed == 0) return std::nullopt;
    return announcementJson(
        m_store.query(QStringLiteral("SELECT * FROM conversation_announcements WHERE id = ?"), {announcementId}).first());
}

// Deleting the same announcement twice gives true and then false, and the second call leaves the
// revision alone.
bool ConversationStore::deleteAnnouncement(const QString& conversationId, const QString& announcementId) {
    qint64 changed = 0;
    m_store.transaction([&] {
        changed = m_store.exec(
            QStringLiteral("DELETE FROM conversation_announcements WHERE id = ? AND conversation_id = ?"),
            {announcementId, conversationId});
        if (changed > 0) bumpAnnouncementRevision(conversationId);
    });
    return changed > 0;
}

// Lists the owner's agents that are members of this conversation, in joining order. The LEFT JOIN
// keeps an agent whose settings were never changed; its columns come back null and settingsJson
// fills in the defaults.
QList<Json> ConversationStore::ownerAgentSettings(const QString& conversationId, const QString& ownerId) {
    QList<Json> result;
    const auto rows = m_store.query(
        QStringLiteral("SELECT u.agent_id, u.nickname, u.avatar_url, s.muted, s.reply_mode, s.batch_delay_seconds,"
                       " s.version FROM users u"
                       " JOIN conversation_members cm ON cm.user_id = u.id AND cm.conversation_id = ?"
                       " LEFT JOIN agent_group_settings s ON s.conversation_id = cm.conversation_id"
                       " AND s.agent_user_id = u.id"
                       " WHERE u.owner_id = ? AND u.type = 'agent' ORDER BY cm.joined_at, u.id"),
        {conversationId, ownerId});
    for (const QVariantMap& r : rows)
        result.append(Json{{"agent_id", r.value(QStringLiteral("agent_id")).toString()},
                           {"nickname", r.value(QStringLiteral("nickname")).toString()},
                           {"avatar", r.value(QStringLiteral("avatar_url")).toString()},
                           {"settings", settingsJson(r)}});
    return result;
}

// The agent may be named by its agent id or by its account's user id, and the user id is what
// comes back. Because the owner is part of the query, someone else's agent gives the same nullopt
// as one that does not exist.
std::optional<QString> ConversationStore::ownedAgentUserId(const QString& ownerId, const QString& agentId) {
    const auto rows = m_store.query(QStringLiteral("SELECT id FROM users WHERE owner_id = ? AND type = 'agent'"
                                                   " AND (agent_id = ? OR id = ?)"),
                                    {ownerId, agentId, agentId});
    if (rows.isEmpty()) return std::nullopt;
    return rows.first().value(QStringLiteral("id")).toString();
}

// Applies a partial change: a key that is absent keeps its stored value. For an agent without a
// row, {"muted": true} first inserts the defaults, then sets muted to 1 and the version to 1, and
// returns muted true, reply_mode "all", batch_delay_seconds 10 and version 1. The values are not
// checked against a range or a list of modes here.
Json ConversationStore::patchAgentSettings(const QString& conversationId, const QString& agentUserId,
                                           const Json& changes) {
    m_store.transaction([&] {
        // Makes sure a row exists, since the UPDATE statements below would otherwise match nothing
        // and the change would be lost.
        m_store.exec(QStringLiteral("INSERT OR IGNORE INTO agent_group_settings (conversation_id, agent_user_id)"
                                    " VALUES (?, ?)"),
                     {conversationId, agentUserId});
        if (const auto muted = changes.find("muted"); muted != changes.end())
            m_store.exec(QStringLiteral("UPDATE agent_group_settings SET muted = ?"
                                        " WHERE conversation_id = ? AND agent_user_id = ?"),
                         {muted->get<bool>() ? 1 : 0, conversationId, agentUserId});
        if (const auto mode = jsonOptString(changes, "reply_mode"))
            m_store.exec(QStringLiteral("UPDATE agent_group_settings SET reply_mode = ?"
                                        " WHERE conversation_id = ? AND agent_user_id = ?"),
                         {*mode, conversationId, agentUserId});
        if (const auto delay = jsonInt(changes, "batch_delay_seconds"))
            m_store.exec(QStringLiteral("UPDATE agent_group_settings SET batch_delay_seconds = ?"
                                        " WHERE conversation_id = ? AND agent_user_id = ?"),
                         {*delay, conversationId, agentUserId});
        // Rises once per call, however many keys were given, even none. Version 0 therefore stands
        // for settings that were never patched.
        m_store.exec(QStringLiteral("UPDATE agent_group_settings SET version = version + 1"
                                    " WHERE conversation_id = ? AND agent_user_id = ?"),
                     {conversationId, agentUserId});
    });
    const auto rows = m_store.query(QStringLiteral("SELECT * FROM agent_group_settings"
                                                   " WHERE conversation_id = ? AND agent_user_id = ?"),
                                    {conversationId, agentUserId});
    // The insert above ensures there is a row to read.
    return settingsJson(rows.first());
}

// Oldest addition first; ids added in one call share a time, so the conversation id settles their
// order.
QStringList ConversationStore::prefIds(const QString& userId, const QString& kind) {
    QStringList ids;
    const auto rows = m_store.query(QStringLiteral("SELECT conversation_id FROM conversation_prefs"
                                                   " WHERE user_id = ? AND kind = ? ORDER BY added_at, conversation_id"),
                                    {userId, kind});
    for (const QVariantMap& r : rows) ids.append(r.value(QStringLiteral("conversation_id")).toString());
    return ids;
}

// Additions run before removals, so an id in both lists ends up removed. Adding an id already
// present keeps its first added_at and thus its place, and removing an absent one does nothing.
// The ids are not checked against existing conversations.
void ConversationStore::changePrefIds(const QString& userId, const QString& kind, const QStringList& add,
                                      const QStringList& remove) {
    const qint64 now = m_clock.nowMs();
    m_store.transaction([&] {
        for (const QString& id : add)
            m_store.exec(QStringLiteral("INSERT OR IGNORE INTO conversation_prefs (user_id, kind, conversation_id, added_at)"
                                        " VALUES (?, ?, ?, ?)"),
                         {userId, kind, id, now});
        for (const QString& id : remove)
            m_store.exec(
                QStringLiteral("DELETE FROM conversation_prefs WHERE user_id = ? AND kind = ? AND conversation_id = ?"),
                {userId, kind, id});
    });
}

}  // namespace ostrel::service
