/*
 * Turns a social tool call, given by name and JSON arguments, into calls on the agent's own
 * AgentSocialApi client and a text answer for the model. runSocialTool picks the branch: reading
 * tools await the client and render its rows as lines, while changes to moments, comments,
 * reactions and friends are wrapped by socialAction and run through runGated, which turns a held
 * or forbidden action into an ordinary result. Profile updates and app registration call the
 * client directly, so its exceptions pass to the caller. The name list is fixed, and no other
 * state is kept here between calls.
 */
#include "app/features/local_agents/logic/mcp/social_tools.h"

#include "app/features/local_agents/data/agent_connect_api.h"
#include "app/features/local_agents/data/agent_social_api.h"
#include "app/framework/json/json.h"

#include <QDateTime>

namespace ostrel {

namespace {

// Applies when limit is absent or not a number: the text "5" still counts as 5, while "many" gives
// 20. The moment list and the user search share it; the friend and request lists take no limit.
constexpr int kDefaultSocialListLimit = 20;

// Must stay in step with the branches of runSocialTool. A name listed only here passes
// isSocialTool and then ends in "No such tool"; a branch without an entry here is not recognised
// by isSocialTool.
const QStringList& socialToolNames() {
    // Built once, on the first call, which is why a reference to it can be returned.
    static const QStringList names = {
        QStringLiteral("list_moments"),         QStringLiteral("get_moment"),
        QStringLiteral("create_moment"),        QStringLiteral("delete_moment"),
        QStringLiteral("toggle_moment_reaction"), QStringLiteral("create_moment_comment"),
        QStringLiteral("delete_moment_comment"), QStringLiteral("list_account_friends"),
        QStringLiteral("list_friend_requests"), QStringLiteral("send_friend_request"),
        QStringLiteral("respond_friend_request"), QStringLiteral("remove_friend"),
        QStringLiteral("search_users"),         QStringLiteral("update_account_profile"),
        QStringLiteral("register_app"),
    };
    return names;
}

QString socialQuoted(const QString& text) { return QLatin1Char('"') + text + QLatin1Char('"'); }

// Joins the fields with two spaces: a moment with two images, three comments and no reactions ends
// in "2 image(s)  💬3  ❤0". The image count is left out at zero, the other two counts are shown
// even then.
QString renderSocialMoment(const AgentMomentRow& moment, const QHash<QString, QString>& names) {
    // An author missing from names is shown by id, so a nickname that could not be found still
    // leaves a usable reference.
    QStringList parts{QLatin1Char('#') + moment.id, names.value(moment.authorId, moment.authorId),
                      formatMomentTime(moment.createdAtMs)};
    if (moment.imageCount > 0) parts.push_back(QString::number(moment.imageCount) + QStringLiteral(" image(s)"));
    parts.push_back(QStringLiteral("💬") + QString::number(moment.commentsTotal));
    parts.push_back(QStringLiteral("❤") + QString::number(moment.reactionCount));
    QString text = parts.join(QStringLiteral("  "));
    const QString body = moment.text.trimmed();
    // The text goes on its own line, indented under the heading; a moment of images alone, or of
    // blanks, stays on one line.
    if (!body.isEmpty()) text += QStringLiteral("\n  ") + body;
    return text;
}

// Holds the task by value, so it lives in this coroutine's frame until the call ends. Only the
// answer is dropped: an exception still comes out of the await, and runGated depends on that to
// see the gate's codes.
QCoro::Task<void> socialDiscardAnswer(QCoro::Task<JsonValue> call) { co_await std::move(call); }

/// An action of the client whose answer does not matter, as the gate runs it.
template <typename Call>
std::function<QCoro::Task<void>()> socialAction(Call call) {
    // The callable is copied in, so the action owns the client and arguments that callable
    // captured by value. The request is made only when runGated invokes the action, inside its try
    // block.
    return [call] { return socialDiscardAnswer(call()); };
}

// Needs two calls in sequence, because the rows carry author ids and the nicknames must be looked
// up from them before anything can be rendered.
QCoro::Task<QString> socialListMoments(JsonValue args, AgentSocialApi social) {
    const int limit = int(mcp_args::optionalInt(args, "limit").value_or(kDefaultSocialListLimit));
    auto listing = social.moments(limit);
    const QList<AgentMomentRow> moments = co_await std::move(listing);
    // Returns before the nickname lookup, which would have no ids to ask for.
    if (moments.isEmpty()) co_return QStringLiteral("(no moments yet)");
    QStringList authors;
    // One id is added per row, so an author of three moments appears three times. Names are later
    // found by id, so the order here does not matter.
    for (const AgentMomentRow& moment : moments) authors.push_back(moment.authorId);
    auto naming = social.nicknames(authors);
    const QHash<QString, QString> names = co_await std::move(naming);
    QStringList rendered;
    for (const AgentMomentRow& moment : moments) rendered.push_back(renderSocialMoment(moment, names));
    co_return rendered.join(QLatin1Char('\n'));
}

// Gathers the author of the moment and those of its comments into one nickname lookup, then writes
// the moment followed by one entry per comment.
QCoro::Task<QString> socialGetMoment(JsonValue args, AgentSocialApi social) {
    const QString id = mcp_args::requiredString(args, "moment_id");
    auto reading = social.moment(id);
    const AgentMomentDetail detail = co_await std::move(reading);
    QStringList authors{detail.moment.authorId};
    for (const AgentMomentComment& comment : detail.comments) authors.push_back(comment.authorId);
    auto naming = social.nicknames(authors);
    const QHash<QString, QString> names = co_await std::move(naming);
    QString text = renderSocialMoment(detail.moment, names);
    if (detail.comments.isEmpty()) co_return text + QStringLiteral("\n  (no comments yet)");
    for (const AgentMomentComment& comment : detail.comments) {
        text += QStringLiteral("\n  #") + comment.id + QStringLiteral("  ") + names.value(comment.authorId, comment.authorId);
        // A reply names its target between author and text, as in "#9  nickname (reply to 4):
        // thanks"; a top-level comment has no such part.
        if (comment.replyToCommentId) text += QStringLiteral(" (reply to ") + *comment.replyToCommentId + QLatin1Char(')');
        text += QStringLiteral(": ") + comment.text;
    }
    co_return text;
}

// Reads and uploads the images first, then publishes the moment with their addresses. Only the
// publishing goes through runGated; a failed read or upload leaves as an exception, with no moment
// posted.
QCoro::Task<QString> socialCreateMoment(JsonValue args, AgentSocialApi social, ToolPathGuard guard) {
    const QString text = mcp_args::optionalString(args, "text").value_or(QString());
    const QStringList paths = mcp_args::stringList(args, "image_paths");
    // A text of blanks alone counts as absent, and empty paths are dropped from the list, so
    // blanks in both are refused here too.
    if (text.isEmpty() && paths.isEmpty()) throw McpToolError(QStringLiteral("Give at least one of text or image_paths."));
    QStringList urls;
    // Images are handled one after another, which keeps urls in the order the model gave. The
    // guard rules on each path before its bytes are read.
    for (const QString& path : paths) {
        auto reading = mcp_args::readCapped(path, guard);
        QByteArray bytes = co_await std::move(reading);
        auto uploading = social.uploadImage(std::move(bytes), mcp_args::baseName(path),
                                            mcp_args::mimeForPath(path, QStringLiteral("image/jpeg")));
        urls.push_back(co_await std::move(uploading));
    }
    // Settled before the action runs, since runGated takes its success text up front: two uploads
    // give "Moment posted (2 image(s)).", none gives the plain sentence.
    const QString done = urls.isEmpty() ? QStringLiteral("Moment posted.")
                                        : QStringLiteral("Moment posted (%1 image(s)).").arg(urls.size());
    auto gated = runGated(QStringLiteral("post a moment"),
                          socialAction([social, text, urls] { return social.publishMoment(text, urls); }), done);
    co_return co_await std::move(gated);
}

QCoro::Task<QString> socialCreateComment(JsonValue args, AgentSocialApi social) {
    const QString id = mcp_args::requiredString(args, "moment_id");
    const QString text = mcp_args::requiredString(args, "text");
    // Stays empty for a comment on the moment itself, and is passed on that way.
    std::optional<qint64> replyTo;
    if (const std::optional<QString> given = mcp_args::optionalString(args, "reply_to_comment_id")) {
        bool ok = false;
        // The whole text must be a base 10 number: "12" is taken, "12a" and "0x1f" are refused
        // before the comment is sent.
        replyTo = given->toLongLong(&ok, 10);
        if (!ok)
            throw McpToolError(QStringLiteral("reply_to_comment_id should be a comment id (a number); got: ") + *given);
    }
    auto gated = runGated(QStringLiteral("comment on a moment"),
                          socialAction([social, id, text, replyTo] { return social.commentOnMoment(id, text, replyTo); }),
                          QStringLiteral("Comment posted."));
    co_return co_await std::move(gated);
}

QCoro::Task<QString> socialListFriends(AgentSocialApi social) {
    auto listing = social.friends();
    const QList<AgentFriendRow> friends = co_await std::move(listing);
    if (friends.isEmpty()) co_return QStringLiteral("(you have no friends yet. This is your own contact list, not the owner's)");
    QStringList lines;
    for (const AgentFriendRow& row : friends) {
        // Id, nickname, type in brackets and status are present in each row, with a placeholder
        // for a missing nickname so the columns do not shift. The bio is quoted and comes last
        // because it may be absent.
        QStringList parts{row.id, row.nickname.isEmpty() ? QStringLiteral("(unnamed)") : row.nickname,
                          QLatin1Char('[') + row.type + QLatin1Char(']'), row.status};
        if (!row.bio.isEmpty()) parts.push_back(socialQuoted(row.bio));
        lines.push_back(parts.join(QStringLiteral("  ")));
    }
    co_return lines.join(QLatin1Char('\n'));
}

QCoro::Task<QString> socialListRequests(JsonValue args, AgentSocialApi social) {
    // Only the exact text "outgoing" selects sent requests. An absent direction, or a value such
    // as "Outgoing", lists the incoming ones.
    const bool outgoing = mcp_args::optionalString(args, "direction") == QStringLiteral("outgoing");
    auto listing = social.friendRequests(outgoing ? QStringLiteral("outgoing") : QStringLiteral("incoming"));
    const QList<AgentFriendRequestRow> requests = co_await std::move(listing);
    if (requests.isEmpty())
        co_return outgoing ? QStringLiteral("(you have no outgoing requests awaiting a response)")
                           : QStringLiteral("(no pending friend requests)");
    QStringList lines;
    for (const AgentFriendRequestRow& row : requests) {
        // The arrow points to the other side of the request: the addressee for an outgoing one,
        // the sender for an incoming one. Their id is always shown, the nickname only when there
        // is one.
        QStringList parts{row.id, outgoing ? QStringLiteral("→ ") + row.toUserId : QStringLiteral("← ") + row.fromUserId};
        if (!row.peerNickname.isEmpty()) parts.push_back(row.peerNickname);
        if (!row.greeting.isEmpty()) parts.push_back(socialQuoted(row.greeting));
        parts.push_back(row.status);
        lines.push_back(parts.join(QStringLiteral("  ")));
    }
    co_return lines.join(QLatin1Char('\n'));
}

QCoro::Task<QString> socialSearchUsers(JsonValue args, AgentSocialApi social) {
    // A blank query is refused as a missing argument, so no search runs without text.
    const QString query = mcp_args::requiredString(args, "q");
    const int limit = int(mcp_args::optionalInt(args, "limit").value_or(kDefaultSocialListLimit));
    auto searching = social.searchUsers(query, limit);
    const QList<AgentUserRow> users = co_await std::move(searching);
    if (users.isEmpty()) co_return QStringLiteral("(nobody found)");
    QStringList lines;
    for (const AgentUserRow& user : users)
        lines.push_back(user.id + QStringLiteral("  ") + user.nickname + QStringLiteral("  [") + user.type + QLatin1Char(']'));
    co_return lines.join(QLatin1Char('\n'));
}

// Uploads a new avatar first, because the profile update takes its address and not its bytes. If
// reading or uploading fails, the nickname and bio are not sent either.
QCoro::Task<QString> socialUpdateProfile(JsonValue args, AgentSocialApi social, ToolPathGuard guard) {
    const std::optional<QString> nickname = mcp_args::optionalString(args, "nickname");
    const std::optional<QString> bio = mcp_args::optionalString(args, "bio");
    const std::optional<QString> avatarPath = mcp_args::optionalString(args, "avatar_path");
    // Blank values were already read as absent, so an empty nickname or bio cannot be passed on to
    // clear the field.
    if (!nickname && !bio && !avatarPath)
        throw McpToolError(QStringLiteral("Give at least one of nickname / bio / avatar_path."));
    std::optional<QString> avatarUrl;
    if (avatarPath) {
        auto reading = mcp_args::readCapped(*avatarPath, guard);
        QByteArray bytes = co_await std::move(reading);
        auto uploading = social.uploadImage(std::move(bytes), mcp_args::baseName(*avatarPath),
                                            mcp_args::mimeForPath(*avatarPath, QStringLiteral("image/jpeg")));
        avatarUrl = co_await std::move(uploading);
    }
    auto updating = social.updateProfile(nickname, bio, avatarUrl);
    co_await std::move(updating);
    // Names just the fields that were given: a nickname and an avatar yield "Profile updated:
    // nickname, avatar."
    QStringList changed;
    if (nickname) changed.push_back(QStringLiteral("nickname"));
    if (bio) changed.push_back(QStringLiteral("bio"));
    if (avatarUrl) changed.push_back(QStringLiteral("avatar"));
    co_return QStringLiteral("Profile updated: ") + changed.join(QStringLiteral(", ")) + QLatin1Char('.');
}

QCoro::Task<QString> socialRegisterApp(JsonValue args, AgentSocialApi social) {
    // Read as optional although all are needed, so that one message can tell the model about all
    // three and where two of them come from, in place of a bare "Missing argument".
    const std::optional<QString> name = mcp_args::optionalString(args, "name");
    const std::optional<QString> appId = mcp_args::optionalString(args, "app_id");
    const std::optional<QString> url = mcp_args::optionalString(args, "url");
    if (!name || !appId || !url)
        throw McpToolError(QStringLiteral("All three of name / app_id / url are required. app_id is the app-… id from "
                                          "`glimlet app create`; url is the public address from `glimlet tunnel bind`."));
    if (!appId->startsWith(QLatin1String("app-")))
        throw McpToolError(QStringLiteral("app_id should be the app-… id from `glimlet app create`; got: ") + *appId);
    if (!url->startsWith(QLatin1String("http://")) && !url->startsWith(QLatin1String("https://")))
        throw McpToolError(QStringLiteral("url must be a full http(s) address; got: ") + *url);
    // The client takes the id before the name. All three are strings, so a swapped order would
    // still compile.
    auto registering = social.registerApp(*appId, *name, *url);
    co_await std::move(registering);
    co_return socialQuoted(*name) +
        QStringLiteral(" is now registered with Ostrel, and the owner can reach it from your conversation (\"…\" → the "
                       "app panel). **Do not claim it works unless you have confirmed that address really opens** — "
                       "what the owner taps into is the page, not your description.");
}

}  // namespace

bool isSocialTool(const QString& name) { return socialToolNames().contains(name); }

QString formatMomentTime(qint64 ms) {
    // Zero or less stands for a missing time and would otherwise be printed as a date around 1970.
    // The value is in milliseconds, not seconds.
    if (ms <= 0) return QStringLiteral("time unknown");
    return QDateTime::fromMSecsSinceEpoch(ms).toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm"));
}

// Parameters are taken by value so the action and what it captured stay alive in this frame across
// the await. An exception of another type than AgentConnectException is not caught here.
QCoro::Task<QString> runGated(QString label, std::function<QCoro::Task<void>()> action, QString done) {
    // Declared outside the try block so the code outlives the handler and can choose the text
    // below.
    std::optional<qint64> code;
    try {
        auto running = action();
        co_await std::move(running);
        co_return done;
    } catch (const AgentConnectException& failure) {
        code = failure.code();
        // Other codes, such as a plain failure of the service, are rethrown unchanged so they are
        // not mistaken for an owner's decision.
        if (code != kHeldForOwnerCode && code != kForbiddenByOwnerCode) throw;
    }
    // Success has already returned and other codes were rethrown, so one of the two gate codes is
    // set from here on.
    if (code == kHeldForOwnerCode)
        co_return socialQuoted(label) +
            QStringLiteral(" needs the owner's approval — an approval card has been sent to their private chat. **Do not "
                           "retry, and do not work around it some other way**: once they choose, the server runs it "
                           "itself and you will get a system receipt. For now just tell the user plainly that you are "
                           "waiting for the owner to confirm.");
    // Reached for kForbiddenByOwnerCode alone. A further gate code let through the handler would
    // need its own branch above, or it would be reported as forbidden.
    co_return socialQuoted(label) +
        QStringLiteral(" is forbidden by the owner's permission settings, so it cannot be done. Tell the user plainly; do "
                       "not route around it.");
}

// Compares the exact name branch by branch. The arguments are held by value, so the references
// below stay valid across each await.
QCoro::Task<QString> runSocialTool(JsonValue arguments, AgentSocialApi social, QString toolName, ToolPathGuard guard) {
    const JsonValue& args = arguments;
    const QString& tool = toolName;
    if (tool == QLatin1String("list_moments")) {
        auto running = socialListMoments(args, social);
        co_return co_await std::move(running);
    }
    if (tool == QLatin1String("get_moment")) {
        auto running = socialGetMoment(args, social);
        co_return co_await std::move(running);
    }
    if (tool == QLatin1String("create_moment")) {
        auto running = socialCreateMoment(args, social, guard);
        co_return co_await std::move(running);
    }
    if (tool == QLatin1String("delete_moment")) {
        const QString id = mcp_args::requiredString(args, "moment_id");
        auto gated = runGated(QStringLiteral("delete a moment"), socialAction([social, id] { return social.deleteMoment(id); }),
                              QStringLiteral("Moment deleted."));
        co_return co_await std::move(gated);
    }
    if (tool == QLatin1String("toggle_moment_reaction")) {
        const QString id = mcp_args::requiredString(args, "moment_id");
        // A missing or blank emoji becomes a thumbs-up, and the same value is used for the request
        // and the success text.
        const QString emoji = mcp_args::optionalString(args, "emoji").value_or(QStringLiteral("👍"));
        auto gated = runGated(QStringLiteral("react to a moment"),
                              socialAction([social, id, emoji] { return social.reactToMoment(id, emoji); }),
                              QStringLiteral("Reacted ") + emoji +
                                  QStringLiteral(" to this moment (react with the same one again to undo it)."));
        co_return co_await std::move(gated);
    }
    if (tool == QLatin1String("create_moment_comment")) {
        auto running = socialCreateComment(args, social);
        co_return co_await std::move(running);
    }
    if (tool == QLatin1String("delete_moment_comment")) {
        const QString id = mcp_args::requiredString(args, "moment_id");
        // Both ids are read before anything is sent, so a call lacking either deletes nothing.
        const QString commentId = mcp_args::requiredString(args, "comment_id");
        auto gated = runGated(QStringLiteral("delete a comment"),
                              socialAction([social, id, commentId] { return social.deleteMomentComment(id, commentId); }),
                              QStringLiteral("Comment deleted."));
        co_return co_await std::move(gated);
    }
    if (tool == QLatin1String("list_account_friends")) {
        auto running = socialListFriends(social);
        co_return co_await std::move(running);
    }
    if (tool == QLatin1String("list_friend_requests")) {
        auto running = socialListRequests(args, social);
        co_return co_await std::move(running);
    }
    if (tool == QLatin1String("send_friend_request")) {
        const QString userId = mcp_args::requiredString(args, "user_id");
        // The greeting may be left out and is then sent as an empty text.
        const QString greeting = mcp_args::optionalString(args, "greeting").value_or(QString());
        auto gated = runGated(QStringLiteral("add a friend"),
                              socialAction([social, userId, greeting] { return social.addFriend(userId, greeting); }),
                              QStringLiteral("Friend request sent."));
        co_return co_await std::move(gated);
    }
    if (tool == QLatin1String("respond_friend_request")) {
        const QString requestId = mcp_args::requiredString(args, "request_id");
        // Only a real false declines: a model that writes "false" as text has not said no.
        const bool accept = !(args.isObject() && args->contains("accept") && args->at("accept").is_boolean() &&
                              !args->at("accept").get<bool>());
        // One flag drives label, request and outcome so they agree: JSON false gives "decline a
        // friend request" and "Declined.", while a call without accept takes the accepting side.
        auto gated = runGated(accept ? QStringLiteral("accept a friend request") : QStringLiteral("decline a friend request"),
                              socialAction([social, requestId, accept] {
                                  return social.respondToFriendRequest(requestId, accept);
                              }),
                              accept ? QStringLiteral("Accepted.") : QStringLiteral("Declined."));
        co_return co_await std::move(gated);
    }
    if (tool == QLatin1String("remove_friend")) {
        const QString userId = mcp_args::requiredString(args, "user_id");
        auto gated = runGated(QStringLiteral("remove a friend"), socialAction([social, userId] { return social.removeFriend(userId); }),
                              QStringLiteral("Friend removed (the chat history stays)."));
        co_return co_await std::move(gated);
    }
    if (tool == QLatin1String("search_users")) {
        auto running = socialSearchUsers(args, social);
        co_return co_await std::move(running);
    }
    if (tool == QLatin1String("update_account_profile")) {
        auto running = socialUpdateProfile(args, social, guard);
        co_return co_await std::move(running);
    }
    if (tool == QLatin1String("register_app")) {
        auto running = socialRegisterApp(args, social);
        co_return co_await std::move(running);
    }
    // Reached when no branch matched, including names that differ only in case.
    throw McpToolError(QStringLiteral("No such tool: ") + tool);
}

}  // namespace ostrel
