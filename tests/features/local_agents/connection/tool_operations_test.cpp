// The connection's operations behind the agent's tools: owner choice cards, the service reads in
// the agent's name, the workspace schedule, and the command-line login.
#include "app/features/local_agents/data/agent_connect_api.h"
#include "app/features/local_agents/logic/ostrel_dir.h"
#include "tests/features/local_agents/connection/connection_rig.h"

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>

namespace ostrel::test {
namespace {

using namespace std::chrono_literals;

// The same id serves as the scope of a group turn and as the row in the faked conversation list,
// which is how the card finds the title "Climbers".
const QString kGroupChat = QStringLiteral("g-climb");

/// Renews the agent's tokens, so a call that kept the first token shows.
void renewToolRigTokens(ConnectionRig& rig) {
    // The old token is copied before the refresh so that the two can be compared. The fatal
    // assertion at the end leaves only this helper, not the test that called it.
    const QString before = rig.connection->binding().accessToken;
    rig.connect();
    runTaskOnFakeTime(rig.connection->refreshTokens(), *rig.scheduler);
    ASSERT_NE(rig.connection->binding().accessToken, before);
}

// The order matters: the owner answers by a number counted from 1, while the result holds an index
// counted from 0, so "2" gives index 1, Tuesday.
QList<AskOption> weekdayOptions() {
    return {AskOption{QStringLiteral("Monday")}, AskOption{QStringLiteral("Tuesday")}};
}

TEST(ToolOperations, an_owner_choice_goes_to_the_owner_and_a_group_hears_first_that_the_owner_is_asked) {
    struct Case {
        const char* name;
        bool ownerConversation;
        bool group;
        bool linkUp;
        /// (chat, text contained) of each message sent, in order.
        QList<QPair<QString, QString>> sent;
        /// The owner's reply while the card waits; none: the ask ends without one.
        std::optional<QString> ownerReply;
        // A default AskAnswer stands for nothing picked, the result when the owner can't be asked.
        AskAnswer answer;
    };
    const QString notice = QStringLiteral("Let me ask the owner and come back to you.");
    const QList<Case> cases = {
        {"no owner conversation", false, true, true, {}, std::nullopt, AskAnswer{}},
        {"direct", true, false, true, {{kOwnerChat, QStringLiteral("From this conversation")}}, QStringLiteral("2"),
         AskAnswer{1, QStringLiteral("Tuesday")}},
        {"group, titled",
         true,
         true,
         true,
         {{kGroupChat, notice}, {kOwnerChat, QStringLiteral("From the \"Climbers\" group")}},
         QStringLiteral("1"),
         AskAnswer{0, QStringLiteral("Monday")}},
        {"group, offline: nothing goes out and nothing is picked", true, true, false, {}, std::nullopt, AskAnswer{}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ConnectionRig rig(
            [&c](LocalAgentBinding& binding) {
                // Without a conversation id there is nowhere to put the card, so the ask ends at
                // once and the group is not told that the owner will be asked.
                if (!c.ownerConversation) binding.conversationId.clear();
            },
            [](LocalAgentConnectionSetup&, LocalAgentConnectionDeps& deps) {
                deps.fetchConversations = [](QString) -> QCoro::Task<QList<AgentConversationRow>> {
                    co_return QList<AgentConversationRow>{
                        {kGroupChat, QStringLiteral("group"), QStringLiteral("Climbers"), std::nullopt, std::nullopt}};
                };
            });
        if (c.linkUp) rig.connect();
        std::optional<AskAnswer> answer;
        // The ask stays suspended until the owner replies, so it runs detached and writes its
        // result into `answer`, which outlives it here. The coroutine takes its values as
        // parameters, not captures: parameters are kept in its frame, while captures would die
        // with the temporary lambda.
        fireAndForget(
            [](std::shared_ptr<LocalAgentConnectionImpl> connection, McpTurnScope scope,
               std::optional<AskAnswer>* answer) -> QCoro::Task<void> {
                auto asking = connection->askOwnerChoice(QStringLiteral("Which day?"), weekdayOptions(), scope);
                *answer = co_await std::move(asking);
            }(rig.connection, McpTurnScope{c.group ? kGroupChat : kOwnerChat, c.group, std::nullopt, false}, &answer),
            QStringLiteral("test.choice"));
        rig.settle();

        const QList<QPair<QString, QString>> sent = rig.sentMessages();
        // The sizes must match before the loop indexes both lists. In the group case the notice to
        // the group has to come before the card to the owner.
        ASSERT_EQ(sent.size(), c.sent.size());
        for (qsizetype i = 0; i < sent.size(); ++i) {
            EXPECT_EQ(sent[i].first, c.sent[i].first);
            EXPECT_TRUE(sent[i].second.contains(c.sent[i].second)) << sent[i].second.toStdString();
        }
        // The reply arrives in the owner's chat even when the question came from a group. In the
        // cases without a reply, `answer` must already be set by now.
        if (c.ownerReply) {
            EXPECT_FALSE(answer.has_value()) << "the card waits for the owner";
            rig.push(chatMessage(QStringLiteral("reply-1"), kOwnerChat, kOwner, *c.ownerReply));
        }
        ASSERT_TRUE(answer.has_value());
        EXPECT_EQ(*answer, c.answer);
        // The owner's "1" or "2" is used up by the waiting card; were it also taken as a prompt,
        // the host would show a call.
        EXPECT_TRUE(rig.host->calls.empty()) << "an answer to a card starts no turn";
    }
}

TEST(ToolOperations, service_reads_go_out_with_the_current_token_and_their_failures_pass_unchanged) {
    // One entry for each call that reached the faked service; the ids stay empty for a
    // conversation list, which takes only a token.
    struct Seen {
        QString token;
        QString chatId;
        QString ownUserId;
    };
    struct Case {
        const char* name;
        bool service;
        bool serviceFails;
    };
    const QList<Case> cases = {{"answered", true, false}, {"refused by the service", true, true}, {"no service", false, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Shared with the callbacks inside the connection, so the list lives as long as either
        // side needs it.
        auto seen = std::make_shared<QList<Seen>>();
        ConnectionRig rig({}, [&c, seen](LocalAgentConnectionSetup&, LocalAgentConnectionDeps& deps) {
            if (!c.service) return;
            const bool fails = c.serviceFails;
            deps.fetchConversations = [seen, fails](QString token) -> QCoro::Task<QList<AgentConversationRow>> {
                // Noted before the throw, so a refused call still counts and its token can be
                // checked too.
                seen->push_back({token, {}, {}});
                if (fails) throw AgentConnectException(QStringLiteral("token expired"), 10003);
                co_return QList<AgentConversationRow>{{kOwnerChat, QStringLiteral("direct"), std::nullopt,
                                                       QStringLiteral("Owner"), kOwner}};
            };
            deps.fetchGroupMembers = [seen, fails](QString token, QString chatId,
                                                   QString ownUserId) -> QCoro::Task<QList<AgentGroupMember>> {
                seen->push_back({token, chatId, ownUserId});
                if (fails) throw AgentConnectException(QStringLiteral("token expired"), 10003);
                co_return QList<AgentGroupMember>{{QStringLiteral("user-2"), QStringLiteral("Ana"), std::nullopt}};
            };
        });
        // Renewing before the reads makes the current token differ from the one the connection
        // started with; a callback still using the first would fail the comparison below.
        renewToolRigTokens(rig);
        const QString token = rig.connection->binding().accessToken;

        // The two exception types tell the cases apart. With no service, the connection raises its
        // own McpToolError; when the service refuses, its AgentConnectException must come through
        // with message and code 10003 intact, not wrapped in a tool error.
        const auto expectFailure = [&c](const std::function<void()>& call) {
            try {
                call();
                ADD_FAILURE() << "no failure";
            } catch (const McpToolError& error) {
                EXPECT_FALSE(c.service);
                EXPECT_EQ(error.message(), QStringLiteral("The agent's connection has closed."));
            } catch (const AgentConnectException& error) {
                EXPECT_TRUE(c.serviceFails);
                EXPECT_EQ(error.message(), QStringLiteral("token expired"));
                EXPECT_EQ(error.code(), 10003);
            }
        };
        if (c.service && !c.serviceFails) {
            const auto rows = runTaskOnFakeTime(rig.connection->listConversations(), *rig.scheduler);
            ASSERT_EQ(rows.size(), 1);
            EXPECT_EQ(rows[0].id, kOwnerChat);
            const auto members = runTaskOnFakeTime(rig.connection->groupMembers(kGroupChat), *rig.scheduler);
            ASSERT_EQ(members.size(), 1);
            EXPECT_EQ(members[0].name, QStringLiteral("Ana"));
        } else {
            expectFailure([&rig] { (void)runTaskOnFakeTime(rig.connection->listConversations(), *rig.scheduler); });
            expectFailure([&rig] { (void)runTaskOnFakeTime(rig.connection->groupMembers(kGroupChat), *rig.scheduler); });
        }
        // With no service there are no entries to compare, so the case ends before the indexed
        // checks.
        if (!c.service) {
            EXPECT_TRUE(seen->isEmpty());
            continue;
        }
        // One list call and one member call, in that order, whether they succeeded or failed.
        ASSERT_EQ(seen->size(), 2);
        EXPECT_EQ((*seen)[0].token, token);
        EXPECT_EQ((*seen)[1].token, token);
        EXPECT_EQ((*seen)[1].chatId, kGroupChat);
        // The member read also passes the agent's own user id, which the caller of groupMembers
        // did not supply.
        EXPECT_EQ((*seen)[1].ownUserId, kAgentUser);
    }
}

TEST(ToolOperations, the_schedule_lives_under_the_workspace_root_or_else_the_working_directory) {
    for (const bool withRoot : {false, true}) {
        SCOPED_TRACE(withRoot ? "workspace root" : "working directory");
        QTemporaryDir root;
        ConnectionRig rig([&](LocalAgentBinding& binding) {
            if (withRoot) binding.workspaceRoot = root.path();
        });
        // The binding's workspace root wins when it is set; otherwise the rig's working directory
        // takes its place.
        const QString expectedRoot = withRoot ? root.path() : rig.workspace.path();
        // Already in the form that render() gives back, down to the blank line and the final line
        // break, so the comparison after reading can be exact.
        const QString text = QStringLiteral("# Schedule\n\n- 08:30 daily water the plants\n");
        runTaskOnFakeTime(rig.connection->writeSchedule(text), *rig.scheduler);

        QFile written(QDir(OstrelDir::pathFor(expectedRoot)).filePath(QStringLiteral("schedule.md")));
        ASSERT_TRUE(written.open(QIODevice::ReadOnly));
        EXPECT_EQ(QString::fromUtf8(written.readAll()), text);
        const AgentSchedule read = runTaskOnFakeTime(rig.connection->readSchedule(), *rig.scheduler);
        EXPECT_EQ(read.render(), text);
        // With a root set, nothing may be left under the working directory, or there would be two
        // schedules.
        if (withRoot)
            EXPECT_FALSE(QFile::exists(QDir(OstrelDir::pathFor(rig.workspace.path())).filePath(QStringLiteral("schedule.md"))));
    }
}

TEST(ToolOperations, the_command_line_login_uses_the_agent_token_and_reports_what_the_program_said) {
    struct Case {
        const char* name;
        // Empty means that no login callback is installed, which must be reported as cliMissing
        // instead of thrown.
        std::optional<GlimletLoginResult> programSays;
        GlimletLoginResult expected;
    };
    const QList<Case> cases = {
        {"no program in this build", std::nullopt, {GlimletLoginOutcome::cliMissing, QString()}},
        {"logged in", GlimletLoginResult{GlimletLoginOutcome::ok, QString()}, {GlimletLoginOutcome::ok, QString()}},
        {"refused", GlimletLoginResult{GlimletLoginOutcome::failed, QStringLiteral("bad credential")},
         {GlimletLoginOutcome::failed, QStringLiteral("bad credential")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto tokens = std::make_shared<QStringList>();
        ConnectionRig rig({}, [&c, tokens](LocalAgentConnectionSetup&, LocalAgentConnectionDeps& deps) {
            if (!c.programSays) return;
            // Copied, so the callback kept by the connection does not depend on the loop's case.
            const GlimletLoginResult says = *c.programSays;
            deps.glimletLogin = [tokens, says](QString token) -> QCoro::Task<GlimletLoginResult> {
                tokens->push_back(token);
                co_return says;
            };
        });
        renewToolRigTokens(rig);
        EXPECT_EQ(runTaskOnFakeTime(rig.connection->glimletLogin(), *rig.scheduler), c.expected);
        // Comparing the whole list checks two things at once: the program was called exactly once,
        // and with the renewed token.
        if (c.programSays) EXPECT_EQ(*tokens, QStringList{rig.connection->binding().accessToken});
    }
}

}  // namespace
}  // namespace ostrel::test
