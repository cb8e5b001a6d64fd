#include "service/routes/conversation_routes.h"

#include "app/framework/json/json.h"
#include "service/conversations/conversation_store.h"
#include "service/http/router.h"
#include "service/http/wire_id.h"
#include "service/realtime/realtime_hub.h"
#include "service/service.h"
#include "service/store/service_store.h"

#include <QTextBoundaryFinder>
#include <QUuid>

namespace ostrel::service {

namespace {

constexpr qint64 kGone = 19001;
constexpr qint64 kInvalid = 19002;
constexpr qint64 kForbidden = 19003;
constexpr qint64 kNotGroup = 19004;
/// Someone who blocked the caller cannot be put into a group by them. The app has no sentence of
/// its own for this code and shows the message, which names the person.
constexpr qint64 kBlockedByMember = 19014;
constexpr int kDefaultPageSize = 30;
constexpr int kMaxPageSize = 100;
constexpr qsizetype kMaxTitle = 100;
constexpr qsizetype kMaxNickname = 64;
/// In user-perceived characters, as the description editor counts them.
constexpr qsizetype kMaxDescription = 3000;
/// The UTF-16 bound read before counting characters: a character takes at most a few code units
/// in practice, and anything past this is refused without being counted.
constexpr qsizetype kMaxDescriptionUnits = kMaxDescription * 8;
constexpr qsizetype kMaxUrl = 2048;
constexpr qsizetype kMaxAnnouncement = 4000;

[[noreturn]] void fail(int status, qint64 code, const QString& msg) { throw HttpError(errorReply(status, msg, code)); }
[[noreturn]] void invalid(const QString& msg) { fail(400, kInvalid, msg); }
[[noreturn]] void forbidden(const QString& msg) { fail(403, kForbidden, msg); }

/// The string at `key` of the body, at most `maxLength` characters; nullopt when absent.
std::optional<QString> optText(const ServiceRequest& r, const char* key, qsizetype maxLength) {
    if (!r.json.is_object()) return std::nullopt;
    const auto it = r.json.find(key);
    if (it == r.json.end()) return std::nullopt;
    if (!it->is_string()) invalid(QStringLiteral("%1 must be a text").arg(QLatin1String(key)));
    const QString value = it->get<QString>();
    if (value.size() > maxLength) invalid(QStringLiteral("%1 is too long").arg(QLatin1String(key)));
    return value;
}

qsizetype conversationCharacterCount(const QString& text) {
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype count = 0;
    while (finder.toNextBoundary() != -1) ++count;
    return count;
}

QString requireText(const ServiceRequest& r, const char* key, qsizetype maxLength) {
    const auto value = optText(r, key, maxLength);
    if (!value) invalid(QStringLiteral("%1 is required").arg(QLatin1String(key)));
    return *value;
}

QStringList idList(const ServiceRequest& r, const char* key) {
    auto ids = wireIdList(r.json, key);
    if (!ids) invalid(QStringLiteral("%1 must be a list of ids").arg(QLatin1String(key)));
    return *ids;
}

/// Everything a route needs about the conversation in its path and the caller's place in it.
struct Membership {
    ConversationRow conversation;
    ConversationMember caller;

    bool isOwner() const { return caller.role == QLatin1String("owner"); }
    bool isManager() const { return isOwner() || caller.role == QLatin1String("admin"); }
};

class Routes {
public:
    explicit Routes(Service& service) : m_service(service), m_store(service.store(), service.clock()) {}

    HttpReply list(const ServiceRequest& r) {
        int limit = kDefaultPageSize;
        if (const auto text = r.queryValue(QStringLiteral("limit"))) {
            bool ok = false;
            limit = text->toInt(&ok);
            if (!ok || limit < 1 || limit > kMaxPageSize) invalid(QStringLiteral("limit must be 1 to 100"));
        }
        std::optional<QString> before = r.queryValue(QStringLiteral("before"));
        if (before && before->isEmpty()) before.reset();
        ConversationPage page;
        try {
            page = m_store.listPage(userOf(r), before, limit);
        } catch (const std::invalid_argument&) {
            invalid(QStringLiteral("unreadable cursor"));
        }
        Json conversations = Json::array();
        for (Json& c : page.conversations) conversations.push_back(std::move(c));
        return okReply(Json{{"conversations", std::move(conversations)},
                            {"next_before", page.nextBefore ? Json(*page.nextBefore) : Json(nullptr)}});
    }

    HttpReply details(const ServiceRequest& r) { return conversationReply(access(r), r); }

    HttpReply create(const ServiceRequest& r) {
        if (!r.json.is_object() || jsonString(r.json, "type") != QLatin1String("group"))
            invalid(QStringLiteral("type must be \"group\""));
        const QString title = optText(r, "title", kMaxTitle).value_or(QString()).trimmed();
        const QStringList members = idList(r, "member_ids");
        for (const QString& member : members) {
            if (!m_store.userExists(member)) invalid(QStringLiteral("unknown user %1").arg(member));
            refuseIfBlockedBy(member, userOf(r));
        }
        const QString id = m_store.createGroup(userOf(r), title, members);
        // The first message of the group is what puts it in every member's list at once.
        postEvent(id, userOf(r), Json{{"kind", "group_created"}},
                  QStringLiteral("%1 created the group").arg(nameOf(userOf(r))));
        return okReply(Json{{"conversation", m_store.toJson(*m_store.find(id), userOf(r), true)}});
    }

    HttpReply change(const ServiceRequest& r) {
        const Membership a = group(r);
        if (!r.json.is_object()) invalid(QStringLiteral("a JSON object is required"));
        const auto title = optText(r, "title", kMaxTitle);
        const auto description = optText(r, "description", kMaxDescriptionUnits);
        if (description && conversationCharacterCount(*description) > kMaxDescription) invalid(QStringLiteral("description is too long"));
        const auto avatar = optText(r, "avatar_url", kMaxUrl);
        const auto policy = optText(r, "member_add_policy", 32);
        if (!title && !description && !avatar && !policy) invalid(QStringLiteral("nothing to change"));
        if ((title || description || avatar) && !a.isManager())
            forbidden(QStringLiteral("only the owner and admins change the group"));
        if (policy) {
            if (!a.isOwner()) forbidden(QStringLiteral("only the owner decides who adds members"));
            if (*policy != QLatin1String("all_members") && *policy != QLatin1String("owner_only"))
                invalid(QStringLiteral("member_add_policy must be all_members or owner_only"));
        }
        const QString id = a.conversation.id;
        if (title) m_store.setField(id, QStringLiteral("title"), title->trimmed());
        if (description) m_store.setField(id, QStringLiteral("description"), *description);
        if (avatar) m_store.setField(id, QStringLiteral("avatar_url"), *avatar);
        if (policy) m_store.setField(id, QStringLiteral("member_add_policy"), *policy);
        Json scope = Json::array();
        if (title) scope.push_back("title");
        if (description) scope.push_back("description");
        if (avatar) scope.push_back("avatar");
        if (!scope.empty()) invalidateForMembers(id, scope);
        return okReply(Json{{"conversation", m_store.toJson(*m_store.find(id), userOf(r), true)}});
    }

    HttpReply addMember(const ServiceRequest& r) {
        const Membership a = group(r);
        if (a.conversation.memberAddPolicy == QLatin1String("owner_only") && !a.isManager())
            forbidden(QStringLiteral("only the owner and admins add members"));
        const QString userId = requireText(r, "user_id", 128);
        if (!isWireId(userId) || !m_store.userExists(userId)) invalid(QStringLiteral("unknown user"));
        refuseIfBlockedBy(userId, a.caller.userId);
        m_store.addMember(a.conversation.id, userId);
        // The row of the event reaches the new member too, and with it the group into their list.
        const QString member = nameOf(userId);
        postEvent(a.conversation.id, a.caller.userId, Json{{"kind", "member_joined"}, {"member_name", member}},
                  QStringLiteral("%1 joined the group").arg(member));
        signalMembers(memberIdsOf(a.conversation.id), QStringLiteral("conversation.member_added"), a.conversation.id);
        return okReply(Json::object());
    }

    HttpReply removeMember(const ServiceRequest& r) {
        const Membership a = group(r);
        const auto target = m_store.member(a.conversation.id, r.param(QStringLiteral("uid")));
        if (!target) invalid(QStringLiteral("not a member"));
        if (target->userId == a.caller.userId) invalid(QStringLiteral("leave the group instead"));
        const bool allowed = a.isOwner() || (a.isManager() && target->role == QLatin1String("member"));
        if (!allowed) forbidden(QStringLiteral("not allowed to remove this member"));
        m_store.removeMember(a.conversation.id, target->userId);
        return okReply(Json::object());
    }

    HttpReply setRole(const ServiceRequest& r) {
        const Membership a = group(r);
        if (!a.isOwner()) forbidden(QStringLiteral("only the owner changes roles"));
        const QString role = requireText(r, "role", 16);
        if (role != QLatin1String("admin") && role != QLatin1String("member"))
            invalid(QStringLiteral("role must be admin or member"));
        const auto target = m_store.member(a.conversation.id, r.param(QStringLiteral("uid")));
        if (!target) invalid(QStringLiteral("not a member"));
        if (target->role == QLatin1String("owner")) forbidden(QStringLiteral("the owner's role cannot change"));
        m_store.setRole(a.conversation.id, target->userId, role);
        return okReply(Json::object());
    }

    HttpReply setNickname(const ServiceRequest& r) {
        const Membership a = group(r);
        const QString nickname = requireText(r, "group_nickname", kMaxNickname).trimmed();
        m_store.setGroupNickname(a.conversation.id, a.caller.userId, nickname);
        return okReply(Json::object());
    }

    HttpReply leave(const ServiceRequest& r) {
        const Membership a = group(r);
        m_store.leave(a.conversation.id, a.caller.userId);
        return okReply(Json::object());
    }

    HttpReply dissolve(const ServiceRequest& r) {
        const Membership a = group(r);
        if (!a.isOwner()) forbidden(QStringLiteral("only the owner dissolves the group"));
        const QStringList members = memberIdsOf(a.conversation.id);
        m_store.dissolve(a.conversation.id);
        signalAgents(members, QStringLiteral("conversation.dissolved"), a.conversation.id);
        return okReply(Json::object());
    }

    HttpReply announcements(const ServiceRequest& r) {
        const Membership a = access(r);
        Json list = Json::array();
        for (Json& item : m_store.announcements(a.conversation.id)) list.push_back(std::move(item));
        return okReply(Json{{"announcements", std::move(list)}});
    }

    HttpReply createAnnouncement(const ServiceRequest& r) {
        const Membership a = manager(r);
        Json created = m_store.createAnnouncement(a.conversation.id, a.caller.userId, announcementText(r));
        announcementChanged(a, "announcement_added", QStringLiteral("%1 posted a new announcement"));
        return okReply(Json{{"announcement", std::move(created)}});
    }

    HttpReply editAnnouncement(const ServiceRequest& r) {
        const Membership a = manager(r);
        const auto edited =
            m_store.editAnnouncement(a.conversation.id, r.param(QStringLiteral("aid")), announcementText(r));
        if (!edited) invalid(QStringLiteral("no such announcement"));
        announcementChanged(a, "announcement_updated", QStringLiteral("%1 updated an announcement"));
        return okReply(Json{{"announcement", *edited}});
    }

    HttpReply deleteAnnouncement(const ServiceRequest& r) {
        const Membership a = manager(r);
        if (!m_store.deleteAnnouncement(a.conversation.id, r.param(QStringLiteral("aid"))))
            invalid(QStringLiteral("no such announcement"));
        announcementChanged(a, "announcement_removed", QStringLiteral("%1 removed an announcement"));
        return okReply(Json::object());
    }

    QStringList memberIdsOf(const QString& conversationId) {
        QStringList ids;
        for (const ConversationMember& member : m_store.members(conversationId)) ids.append(member.userId);
        return ids;
    }

    /// A "notify.signal" for the agent accounts among `userIds`, about `entityId`.
    void signalAgents(const QStringList& userIds, const QString& type, const QString& entityId) {
        m_service.realtime().enqueueForAgents(userIds, QStringLiteral("notify.signal"), signal(type, entityId));
    }
    /// The same for every account among `userIds`, people included.
    void signalMembers(const QStringList& userIds, const QString& type, const QString& entityId) {
        m_service.realtime().enqueueForAccounts(userIds, QStringLiteral("notify.signal"), signal(type, entityId));
    }

    QString nameOf(const QString& userId) { return m_service.realtime().displayNameOf(userId); }

    /// The group's row of an event in every member's transcript, with the actor's name; `text` is
    /// what clients that do not know the kind show.
    void postEvent(const QString& conversationId, const QString& actorId, Json metadata, const QString& text) {
        metadata["actor_name"] = nameOf(actorId);
        m_service.realtime().postSystemMessage(conversationId, metadata, text);
    }

    /// Every member's client reloads the conversation: the people's online devices at once (their
    /// clients do not acknowledge the frame, so it is not queued; an offline device reloads when it
    /// starts), the agents from their queues.
    void invalidateForMembers(const QString& conversationId, const Json& scope) {
        const QStringList members = memberIdsOf(conversationId);
        const Json payload{{"scope", scope}};
        m_service.realtime().enqueueForAgents(members, QStringLiteral("chat.metadata.invalidated"), payload,
                                              conversationId);
        m_service.realtime().deliverLiveToPeople(members, QStringLiteral("chat.metadata.invalidated"), payload,
                                                 conversationId);
    }

    /// An announcement was posted, edited or deleted: the banner's revision rose, so every member
    /// reloads the group, and the transcript says who did it ("%1" of `text`).
    void announcementChanged(const Membership& a, const char* kind, const QString& text) {
        invalidateForMembers(a.conversation.id, Json::array({"announcements"}));
        postEvent(a.conversation.id, a.caller.userId, Json{{"kind", kind}}, text.arg(nameOf(a.caller.userId)));
    }

    HttpReply agentSettings(const ServiceRequest& r) {
        const Membership a = group(r);
        Json list = Json::array();
        for (Json& item : m_store.ownerAgentSettings(a.conversation.id, a.caller.userId)) list.push_back(std::move(item));
        return okReply(Json{{"agent_settings", std::move(list)}});
    }

    HttpReply patchAgentSettings(const ServiceRequest& r) {
        const Membership a = group(r);
        const auto agentUserId = m_store.ownedAgentUserId(a.caller.userId, r.param(QStringLiteral("agentId")));
        if (!agentUserId) forbidden(QStringLiteral("not one of your agents"));
        if (!m_store.member(a.conversation.id, *agentUserId)) invalid(QStringLiteral("the agent is not in this group"));
        if (!r.json.is_object()) invalid(QStringLiteral("a JSON object is required"));
        Json changes = Json::object();
        if (const auto muted = r.json.find("muted"); muted != r.json.end()) {
            if (!muted->is_boolean()) invalid(QStringLiteral("muted must be true or false"));
            changes["muted"] = *muted;
        }
        if (const auto mode = optText(r, "reply_mode", 16)) {
            if (*mode != QLatin1String("all") && *mode != QLatin1String("mention"))
                invalid(QStringLiteral("reply_mode must be all or mention"));
            changes["reply_mode"] = *mode;
        }
        if (const auto delay = r.json.find("batch_delay_seconds"); delay != r.json.end()) {
            if (!delay->is_number_integer() || delay->get<qint64>() < 0 || delay->get<qint64>() > 3600)
                invalid(QStringLiteral("batch_delay_seconds must be a whole number from 0 to 3600"));
            changes["batch_delay_seconds"] = *delay;
        }
        Json settings = m_store.patchAgentSettings(a.conversation.id, *agentUserId, changes);
        signalAgents({*agentUserId}, QStringLiteral("agent.config.changed"), a.conversation.id);
        return okReply(std::move(settings));
    }

    HttpReply prefIds(const ServiceRequest& r, const QString& kind) {
        return okReply(Json{{"ids", m_store.prefIds(userOf(r), kind)}});
    }

    HttpReply changePrefIds(const ServiceRequest& r, const QString& kind) {
        if (!r.json.is_object()) invalid(QStringLiteral("a JSON object is required"));
        m_store.changePrefIds(userOf(r), kind, idList(r, "add"), idList(r, "remove"));
        return prefIds(r, kind);
    }

    HttpReply direct(const ServiceRequest& r) {
        const QString peer = requireText(r, "peer_id", 128);
        if (!isWireId(peer) || peer == userOf(r) || !m_store.userExists(peer)) invalid(QStringLiteral("unknown peer"));
        const QString id = m_service.realtime().ensureDirectChat(userOf(r), peer);
        return okReply(Json{{"conversation", m_store.toJson(*m_store.find(id), userOf(r), true)}});
    }

    HttpReply self(const ServiceRequest& r) {
        const QString id = m_store.ensureSelfChat(userOf(r));
        return okReply(Json{{"conversation", m_store.toJson(*m_store.find(id), userOf(r), true)}});
    }

private:
    static Json signal(const QString& type, const QString& entityId) {
        return Json{{"type", type},
                    {"entity_id", entityId},
                    {"event_id", QUuid::createUuid().toString(QUuid::WithoutBraces)}};
    }

    static const QString& userOf(const ServiceRequest& r) { return r.auth->userId; }

    /// A block keeps the blocked person from opening a new way to the blocker: a group they made
    /// or a member they added. Groups both already share stay as they are.
    void refuseIfBlockedBy(const QString& member, const QString& adder) {
        if (member == adder) return;
        const auto rows = m_service.store().query(
            QStringLiteral("SELECT 1 FROM user_blocks WHERE user_id = ? AND blocked_id = ?"), {member, adder});
        if (rows.isEmpty()) return;
        fail(403, kBlockedByMember, QStringLiteral("%1 can't be added to a group by you.").arg(nameOf(member)));
    }

    /// The conversation of the path, which the caller must belong to.
    Membership access(const ServiceRequest& r) {
        const QString id = r.param(QStringLiteral("id"));
        auto conversation = m_store.find(id);
        auto caller = conversation ? m_store.member(id, userOf(r)) : std::nullopt;
        if (!conversation || !caller) throw HttpError(errorReply(200, QStringLiteral("conversation not found"), kGone));
        return Membership{.conversation = std::move(*conversation), .caller = std::move(*caller)};
    }

    Membership group(const ServiceRequest& r) {
        Membership a = access(r);
        if (a.conversation.type != QLatin1String("group")) fail(400, kNotGroup, QStringLiteral("not a group"));
        return a;
    }

    Membership manager(const ServiceRequest& r) {
        Membership a = group(r);
        if (!a.isManager()) forbidden(QStringLiteral("only the owner and admins manage announcements"));
        return a;
    }

    static QString announcementText(const ServiceRequest& r) {
        const QString content = requireText(r, "content", kMaxAnnouncement);
        if (content.trimmed().isEmpty()) invalid(QStringLiteral("content must not be empty"));
        return content;
    }

    HttpReply conversationReply(const Membership& a, const ServiceRequest& r) {
        return okReply(Json{{"conversation", m_store.toJson(a.conversation, userOf(r), true)}});
    }

    Service& m_service;
    ConversationStore m_store;
};

}  // namespace

void registerConversationRoutes(Service& service) {
    using M = Router::Method;
    Router& router = service.router();
    auto routes = std::make_shared<Routes>(service);
    const RouteOptions signedIn{.access = Access::user};
    const auto add = [&](M method, const char* pattern, HttpReply (Routes::*handler)(const ServiceRequest&)) {
        router.add(
            method, QStringLiteral("/v1/conversations") + QLatin1String(pattern),
            [routes, handler](const ServiceRequest& r) { return ((*routes).*handler)(r); }, signedIn);
    };
    // Fixed names first: the router takes the first pattern that matches, and "{id}" matches any.
    for (const char* kind : {"pinned", "hidden", "muted"}) {
        const QString name = QLatin1String(kind);
        router.add(
            M::Get, QStringLiteral("/v1/conversations/") + name,
            [routes, name](const ServiceRequest& r) { return routes->prefIds(r, name); }, signedIn);
        router.add(
            M::Post, QStringLiteral("/v1/conversations/") + name,
            [routes, name](const ServiceRequest& r) { return routes->changePrefIds(r, name); }, signedIn);
    }
    add(M::Post, "/direct", &Routes::direct);
    add(M::Post, "/self", &Routes::self);
    add(M::Get, "", &Routes::list);
    add(M::Post, "", &Routes::create);
    add(M::Get, "/{id}", &Routes::details);
    add(M::Patch, "/{id}", &Routes::change);
    add(M::Delete, "/{id}", &Routes::dissolve);
    add(M::Post, "/{id}/members", &Routes::addMember);
    add(M::Delete, "/{id}/members/{uid}", &Routes::removeMember);
    add(M::Put, "/{id}/members/{uid}/role", &Routes::setRole);
    add(M::Put, "/{id}/my-nickname", &Routes::setNickname);
    add(M::Post, "/{id}/leave", &Routes::leave);
    add(M::Get, "/{id}/announcements", &Routes::announcements);
    add(M::Post, "/{id}/announcements", &Routes::createAnnouncement);
    add(M::Patch, "/{id}/announcements/{aid}", &Routes::editAnnouncement);
    add(M::Delete, "/{id}/announcements/{aid}", &Routes::deleteAnnouncement);
    add(M::Get, "/{id}/agent-settings", &Routes::agentSettings);
    add(M::Patch, "/{id}/agents/{agentId}/settings", &Routes::patchAgentSettings);
}

}  // namespace ostrel::service
