#include "app/core/providers/chat_list_direct_chats.h"
#include "app/features/agent/data/agent_repository.h"
#include "app/features/profile/data/profile_repository.h"
#include "tests/core/providers/chat_list/chat_list_test_support.h"
#include "tests/support/fakes/agent_repository_stub.h"

#include <gtest/gtest.h>

namespace ostrel {
namespace {

using namespace test;

class ScriptedAgents final : public AgentRepositoryStub {
public:
    QCoro::Task<AgentInfo> getAgent(const QString& agentId) override {
        if (!accounts.contains(agentId)) throw AppException(QStringLiteral("no such agent"));
        co_return AgentInfo{accounts.value(agentId), JsonValue()};
    }
    QCoro::Task<QList<GlimletApp>> getAgentGlimlet(const QString&) override { co_return QList<GlimletApp>{}; }
    QCoro::Task<std::optional<AgentPluginUpdate>> getPluginUpdate(const QString&) override { co_return std::nullopt; }
    QCoro::Task<JsonValue> createConnectCode(bool) override { co_return JsonValue::object(); }
    QCoro::Task<QList<AgentInfo>> fetchAgents() override { co_return QList<AgentInfo>{}; }
    QCoro::Task<void> updateAgentBehavior(const QString&, const QString&) override { co_return; }
    QCoro::Task<void> decidePermissionRequest(const QString&, const QString&, const QString&) override { co_return; }
    QHash<QString, QString> accounts;
};

class ScriptedProfiles final : public ProfileRepository {
public:
    QCoro::Task<std::optional<QString>> findDirectConversationId(const QString& peerUserId) override {
        if (findFails) throw AppException(QStringLiteral("lookup failed"));
        if (!existing.contains(peerUserId)) co_return std::nullopt;
        co_return existing.value(peerUserId);
    }
    QCoro::Task<QString> ensureDirectConversation(const QString& peerUserId) override {
        if (createFails) throw AppException(QStringLiteral("create failed"));
        created.push_back(peerUserId);
        co_return QStringLiteral("cnv_new_") + peerUserId;
    }
    QCoro::Task<QString> ensureSelfConversation() override { co_return QStringLiteral("cnv_self"); }
    QCoro::Task<JsonValue> fetchMe() override { co_return JsonValue::object(); }
    QCoro::Task<void> updateMe(ProfileChanges) override { co_return; }
    QHash<QString, QString> existing;
    QStringList created;
    bool findFails = false;
    bool createFails = false;
};

TEST_F(ChatListTest, a_direct_chat_is_found_in_the_list_then_on_the_service_then_created) {
    chats->pages.insert({}, ChatListPage{{chatRow("cnv_listed", 10, "usr_listed"), chatRow("cnv_group", 5, "usr_g", "group")},
                                         std::nullopt});
    ChatListNotifier& list = start();
    run(list.load());
    ScriptedAgents agents;
    agents.accounts.insert("agt_helper", "usr_listed");
    ScriptedProfiles profiles;
    profiles.existing.insert("usr_known", "cnv_known");

    struct Case {
        QString target;
        bool findFails;
        DirectChat expected;
    };
    const QList<Case> cases{
        {"usr_listed", false, {"cnv_listed", "usr_listed"}},
        {"agt_helper", false, {"cnv_listed", "usr_listed"}},  // an agent resolves to its account
        {"usr_known", false, {"cnv_known", "usr_known"}},
        {"usr_g", false, {"cnv_new_usr_g", "usr_g"}},         // a group member is no direct chat
        {"agt_unknown", false, {"cnv_new_agt_unknown", "agt_unknown"}},
        {"usr_known", true, {"cnv_new_usr_known", "usr_known"}},  // a failed lookup falls through
        {"", false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.target.toStdString());
        profiles.findFails = c.findFails;
        EXPECT_EQ(run(resolveDirectChat(&list, &agents, &profiles, c.target)), c.expected);
    }

    profiles.createFails = true;
    EXPECT_THROW(run(resolveDirectChatId(&list, &agents, &profiles, "usr_nobody")), AppException);

    EXPECT_EQ(run(resolveSelfChatId(&list, &profiles)), QStringLiteral("cnv_self"));
    EXPECT_EQ(order().front(), QStringLiteral("cnv_self"));

    // Signed out there is no profile service: a listed chat still resolves, anything else fails
    // cleanly instead of reaching through a null repository.
    EXPECT_EQ(run(resolveDirectChat(&list, &agents, nullptr, "usr_listed")), (DirectChat{"cnv_listed", "usr_listed"}));
    EXPECT_THROW(run(resolveDirectChat(&list, &agents, nullptr, "usr_known")), AppException);
    EXPECT_THROW(run(resolveSelfChatId(&list, nullptr)), AppException);
}

}  // namespace
}  // namespace ostrel
