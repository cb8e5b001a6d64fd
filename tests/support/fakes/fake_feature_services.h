/*
 * Answers the core's calls to agents, sign-in, contacts, moments, profile and the file cache from
 * public fields. A test fills those fields first, runs the code, then reads the lists and counters
 * the calls left behind. Where a fake has a `failure`, the call is recorded before the failure is
 * rethrown, so a failed attempt is visible too, while the state a successful call would change
 * stays as it was. The load() calls only count: they fill no list, so the test supplies the data
 * itself.
 */
#pragma once

// Recording fakes of the feature services the core calls: local agent hosts, agents, sign-in,
// contacts, moments, profile, file cache.
#include "app/core/models/format_exception.h"
#include "app/features/agent/data/agent_repository.h"
#include "app/features/agent/logic/permission_requests.h"
#include "app/features/auth/data/auth_apis.h"
#include "app/features/contacts/logic/contacts_services.h"
#include "app/features/downloads/data/download_item.h"
#include "app/features/moments/logic/moment_feed.h"
#include "app/features/profile/data/profile_repository.h"
#include "app/features/viewer/data/file_open_cache.h"
#include "app/framework/async/shared_completion.h"
#include "app/framework/json/json.h"

#include <QHash>
#include <QStringList>

namespace ostrel::fakes {

class FakePermissionRequestNotifier final : public PermissionRequestNotifier {
public:
    QList<PermissionRequest> requests() const override { return open; }
    /// A payload that does not parse is dropped, as the application's holder does.
    void applyRequestFromWire(const QString& chatId, const JsonValue& payload) override {
        // Parsing goes to a local first, so a bad payload leaves `open` as it was. Exceptions
        // other than FormatException pass on to the caller.
        PermissionRequest request;
        try {
            request = PermissionRequest::fromPayload(chatId, *payload);
        } catch (const FormatException&) {
            return;
        }
        for (PermissionRequest& existing : open)
            if (existing.requestId == request.requestId) {
                // A request with a known id replaces the old one in place and keeps its position:
                // with a and b open, a new a gives the new a, then b.
                existing = request;
                return;
            }
        open.push_back(request);
    }
    void resolve(const QString& requestId) override {
        // Recorded even when no open request has this id, so a test sees repeated and needless
        // resolves.
        resolved.push_back(requestId);
        open.removeIf([&requestId](const PermissionRequest& request) { return request.requestId == requestId; });
    }
    QList<PermissionRequest> open;
    /// Every id resolve() was called with, in order.
    QStringList resolved;
};

// An agent service driven by its fields. A typical call logs itself, rethrows `failure` if set,
// then changes or returns the matching field; getAgentGlimlet, getPluginUpdate and
// reportCodeCopied do not look at `failure`.
class FakeAgentRepository final : public AgentRepository {
public:
    QCoro::Task<AgentInfo> getAgent(const QString& agentId) override {
        calls.push_back(agentId);
        // Thrown inside the coroutine, so the caller meets it at co_await. The pointer stays set,
        // and later calls that check it fail as well until the test clears it.
        if (failure) std::rethrow_exception(failure);
        // An id missing from either table is no error: value() gives an empty string, so the agent
        // comes back with an empty user id or nickname.
        AgentInfo agent{agentUserIds.value(agentId), JsonValue::object()};
        agent.nickname = agentNames.value(agentId);
        co_return agent;
    }
    QCoro::Task<QList<GlimletApp>> getAgentGlimlet(const QString& agentId) override {
        calls.push_back(agentId);
        co_return QList<GlimletApp>{};
    }
    QCoro::Task<std::optional<AgentPluginUpdate>> getPluginUpdate(const QString& agentId) override {
        calls.push_back(agentId);
        co_return std::nullopt;
    }
    QCoro::Task<JsonValue> createConnectCode(bool force) override {
        calls.push_back(force ? QStringLiteral("connect-code forced") : QStringLiteral("connect-code"));
        if (failure) std::rethrow_exception(failure);
        co_return JsonValue(connectCode);
    }
    QCoro::Task<QList<AgentInfo>> fetchAgents() override {
        calls.push_back(QStringLiteral("agents"));
        if (failure) std::rethrow_exception(failure);
        co_return QList<AgentInfo>(agents);
    }
    QCoro::Task<void> updateAgentBehavior(const QString& agentId, const QString& behavior) override {
        calls.push_back(agentId);
        if (failure) std::rethrow_exception(failure);
        // Reached only without a failure. It keeps the last behavior for each agent, so a second
        // update overwrites the first.
        behaviors.insert(agentId, behavior);
        co_return;
    }
    /// Waits on `decisionGate` when one is set, so a test can click again while a decision is sent.
    QCoro::Task<void> decidePermissionRequest(const QString& agentId, const QString& requestId,
                                              const QString& decision) override {
        // Recorded before the wait, so a test can count the decisions sent while an earlier one is
        // still held.
        decisions.push_back(agentId + '/' + requestId + '/' + decision);
        if (decisionGate) {
            // The local copy keeps the completion alive while this coroutine is suspended, even if
            // the test resets or replaces decisionGate meanwhile.
            const std::shared_ptr<SharedCompletion<bool>> gate = decisionGate;
            auto waiting = gate->wait();
            co_await std::move(waiting);
        }
        // Checked after the wait, so a test can hold the call, set `failure`, and then settle the
        // gate to make the held decision fail. The bool the gate delivers is not used.
        if (failure) std::rethrow_exception(failure);
    }
    QCoro::Task<void> updateAgent(const QString& agentId, AgentProfileEdit edit) override {
        calls.push_back(QStringLiteral("update ") + agentId);
        if (failure) std::rethrow_exception(failure);
        edits.append(edit);
        co_return;
    }
    QCoro::Task<void> deleteAgent(const QString& agentId) override {
        calls.push_back(QStringLiteral("delete ") + agentId);
        if (failure) std::rethrow_exception(failure);
        co_return;
    }
    QCoro::Task<JsonValue> pollConnectStatus(const QString&) override {
        calls.push_back(QStringLiteral("connect-status"));
        if (failure) std::rethrow_exception(failure);
        co_return JsonValue(connectStatus);
    }
    QCoro::Task<JsonValue> createAgentFromImage(const QString& displayName, const QString& shareCode,
                                                const QString&) override {
        // The share code comes before the name: code "S1" with name "Bot" logs "image S1/Bot".
        calls.push_back(QStringLiteral("image ") + shareCode + u'/' + displayName);
        if (failure) std::rethrow_exception(failure);
        co_return JsonValue(imageInstance);
    }
    QCoro::Task<JsonValue> pollImagePairing(const QString& instanceId) override {
        calls.push_back(QStringLiteral("image-pairing ") + instanceId);
        if (failure) std::rethrow_exception(failure);
        co_return JsonValue(imagePairing);
    }
    QCoro::Task<JsonValue> pollImageInstanceStatus(const QString& instanceId) override {
        calls.push_back(QStringLiteral("image-status ") + instanceId);
        if (failure) std::rethrow_exception(failure);
        co_return JsonValue(imageStatus);
    }
    QCoro::Task<std::optional<QString>> getConfig(const QString& agentId) override {
        calls.push_back(QStringLiteral("config ") + agentId);
        if (failure) std::rethrow_exception(failure);
        co_return std::optional<QString>(config);
    }
    QCoro::Task<void> updateConfigItem(const QString& agentId, const QString& key, JsonValue value) override {
        // A read logs "config a1", while a write logs "config a1/key=" and the dumped value. The
        // write leaves the `config` field alone, so a later getConfig still returns what the test
        // put there.
        calls.push_back(QStringLiteral("config ") + agentId + u'/' + key + u'=' + dumpJsonString(*value));
        if (failure) std::rethrow_exception(failure);
        co_return;
    }
    QCoro::Task<AgentPermissions> getPermissions(const QString& agentId) override {
        calls.push_back(QStringLiteral("permissions ") + agentId);
        if (failure) std::rethrow_exception(failure);
        co_return AgentPermissions(permissions);
    }
    QCoro::Task<AgentPermissions> patchPermissions(const QString& agentId,
                                                   QList<std::pair<QString, QString>> changes) override {
        // Logs one entry per change, all of them before the failure check; an empty list of
        // changes leaves no trace in `calls`.
        for (const auto& [operation, state] : changes)
            calls.push_back(QStringLiteral("permission ") + agentId + u'/' + operation + u'=' + state);
        if (failure) std::rethrow_exception(failure);
        // withState returns a new value, so each result is assigned back for the next change to
        // build on. The outcome stays in `permissions`, where getPermissions finds it.
        for (const auto& [operation, state] : changes) permissions = permissions.withState(operation, state);
        co_return AgentPermissions(permissions);
    }
    QCoro::Task<AgentPermissions> patchMomentVisibility(const QString& agentId, QStringList audience) override {
        calls.push_back(QStringLiteral("audience ") + agentId + u'=' + audience.join(u','));
        if (failure) std::rethrow_exception(failure);
        // The new audience replaces the old one whole; nothing is merged.
        permissions.audience = audience;
        co_return AgentPermissions(permissions);
    }
    QCoro::Task<void> reportCodeCopied(const QString&, const QString& source) override {
        calls.push_back(QStringLiteral("code copied ") + source);
        co_return;
    }
    QHash<QString, QString> agentUserIds;
    /// What getAgent answers as the nickname, by agent id.
    QHash<QString, QString> agentNames;
    /// What createConnectCode answers.
    JsonValue connectCode = JsonValue(Json{{"code", "CODE-1"}});
    QList<AgentInfo> agents;
    QHash<QString, QString> behaviors;
    QList<AgentProfileEdit> edits;
    JsonValue connectStatus = JsonValue(Json{{"status", "pending"}});
    JsonValue imageInstance = JsonValue(Json{{"name", "inst_1"}});
    JsonValue imagePairing = JsonValue(Json{{"paired", false}});
    JsonValue imageStatus = JsonValue(Json{{"current_state", "running"}});
    // Without a value getConfig answers nullopt, which differs from a config that is present but
    // empty.
    std::optional<QString> config;
    AgentPermissions permissions;
    /// "agent/request/decision" per decidePermissionRequest call.
    QStringList decisions;
    // Stays set after use, so each later decision waits on the same gate until the test resets it.
    std::shared_ptr<SharedCompletion<bool>> decisionGate;
    std::exception_ptr failure;
    // getAgent, getAgentGlimlet, getPluginUpdate and updateAgentBehavior log the bare agent id, so
    // their entries look alike; the other entries begin with a word for the call. Permission
    // decisions go to `decisions` instead.
    QStringList calls;
};

/// One fake for both code channels: `send` records, `verify` answers `signIn` or throws `failure`.
class FakeCodeSignInApi final : public SmsApi, public EmailApi {
public:
    // This one function overrides send() of both base interfaces, so SMS and email addresses land
    // in the same list in call order.
    QCoro::Task<void> send(const QString& address) override {
        sent.push_back(address);
        if (failure) std::rethrow_exception(failure);
        co_return;
    }
    QCoro::Task<JsonValue> verify(const QString& address, const QString& code) override {
        verified.push_back(address + '/' + code);
        if (failure) std::rethrow_exception(failure);
        co_return signIn;
    }
    QStringList sent;
    QStringList verified;
    JsonValue signIn = JsonValue(Json{{"user", Json{{"id", "usr_1"}}}, {"access_token", "a"}, {"refresh_token", "r"}});
    std::exception_ptr failure;
};

class FakeFriendsNotifier final : public FriendsNotifier {
public:
    std::optional<QList<Friendship>> friends() const override { return list; }
    std::optional<QList<Friendship>> visibleFriends() const override {
        // A missing list stays missing here, so callers can tell "not loaded" from "loaded, but
        // all blocked", which is an empty list.
        if (!list) return std::nullopt;
        QList<Friendship> visible;
        for (const auto& f : *list)
            if (!blocked.contains(f.id)) visible.push_back(f);
        return visible;
    }
    QCoro::Task<void> load() override {
        ++loads;
        co_return;
    }
    // Empty until the test assigns it; load() does not change it.
    std::optional<QList<Friendship>> list;
    QSet<QString> blocked;
    int loads = 0;
};

class FakeFriendRequestsNotifier final : public FriendRequestsNotifier {
public:
    QCoro::Task<void> load() override {
        ++loads;
        co_return;
    }
    int loads = 0;
};

class FakeContactPicker final : public ContactPicker {
public:
    QCoro::Task<std::optional<QStringList>> pick(PageContext, const QList<PickerEntry>& entries, const QString&,
                                                 const QString&, const QString&, bool) override {
        // Keeps the entries of the latest pick only, then returns the prepared answer without
        // checking that its ids were among those offered.
        offered = entries;
        co_return answer;
    }
    QList<PickerEntry> offered;
    std::optional<QStringList> answer;
};

class FakeMomentFeedNotifier final : public MomentFeedNotifier {
public:
    QCoro::Task<void> load() override {
        ++loads;
        co_return;
    }
    int loads = 0;
};

class FakeProfileRepository final : public ProfileRepository {
public:
    QCoro::Task<std::optional<QString>> findDirectConversationId(const QString& peer) override {
        // Looks up without creating, so a peer with no direct chat gives nullopt and the table
        // stays unchanged.
        co_return directChats.contains(peer) ? std::optional<QString>(directChats.value(peer)) : std::nullopt;
    }
    QCoro::Task<QString> ensureDirectConversation(const QString& peer) override {
        // The first call for "usr_2" makes "cnv_direct_usr_2" and remembers it; later calls return
        // the same id, and findDirectConversationId then finds it too.
        if (!directChats.contains(peer)) directChats.insert(peer, QStringLiteral("cnv_direct_") + peer);
        co_return directChats.value(peer);
    }
    QCoro::Task<QString> ensureSelfConversation() override { co_return selfChatId; }
    QCoro::Task<JsonValue> fetchMe() override { co_return JsonValue::object(); }
    QCoro::Task<void> updateMe(ProfileChanges changes) override {
        // Changes are only collected; fetchMe still answers an empty object afterwards.
        updates.append(std::move(changes));
        co_return;
    }
    QHash<QString, QString> directChats;
    QList<ProfileChanges> updates;
    QString selfChatId = QStringLiteral("cnv_self");
};

class FakeFileOpenCache final : public FileOpenCache {
public:
    QCoro::Task<void> seedFromLocalFile(QString url, QString, QString localPath) override {
        // The first path for an address wins: seeding u with /a and then with /b leaves /a. The
        // path is stored as given, and no file is touched.
        if (!cached.contains(url)) cached.insert(url, localPath);
        co_return;
    }
    bool isCached(const QString& url) const override { return cached.contains(url); }
    QHash<QString, QString> cached;
};

}  // namespace ostrel::fakes
