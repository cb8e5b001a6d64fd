// A local agent's chat over real sockets: the owner's own client talks to the agent through the
// stand-in service, and the agent's connection runs its turns on a scripted host. Covers what the
// owner sees (replies, typing, long replies, cards, "/stop") and what the host is handed.
#include "app/core/models/ask_marker.h"
#include "app/features/local_agents/logic/channel/agent_command_runner.h"
#include "app/features/local_agents/logic/ostrel_dir.h"
#include "app/framework/async/fire_and_forget.h"
#include "app/l10n/app_localizations.h"
#include "service/conversations/conversation_store.h"
#include "service/service.h"
#include "tests/e2e/agent_connection/agent_on_service.h"
#include "tests/support/agent_fakes/scripted_host.h"

#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace ostrel::test {
namespace {

using namespace std::chrono_literals;

/// One frame the owner's client received, in arrival order.
struct OwnerFrame {
    QString event;
    QString chatId;
    QString senderId;
    QString text;
    bool typing = false;
};

// Holds the process by a shared pointer taken by value, so the coroutine's own copy keeps it
// alive. kill() returns without waiting for the exit, so callers have to watch the process state
// themselves.
QCoro::Task<void> killChildProcess(std::shared_ptr<QProcess> child) {
    child->kill();
    co_return;
}

// Runs detached from the host callback that starts it, so it takes its parameters by value and
// depends on nothing in that callback's scope. The turn stays open until the owner answers the
// card. The two texts differ, so "tests ran" can only appear after a granted approval.
QCoro::Task<void> askThenAnswer(HostApprovalCallback approve, HostApprovalRequest request,
                                SharedCompletion<HostTurn> answer) {
    auto asking = approve(std::move(request));
    const bool allowed = co_await std::move(asking);
    answer.resolve(HostTurn{.text = allowed ? QStringLiteral("tests ran") : QStringLiteral("not allowed")});
}

class AgentChatEndToEnd : public AgentOnServiceTest {
protected:
    void SetUp() override {
        // The common collaborators from serviceAgentDeps include a turn runner but no command
        // runner; the "/stop" test needs one.
        connectAgent(host, [](LocalAgentConnectionDeps& deps) { deps.runCommand = runAgentCommand; });
    }

    /// Every frame of the agent's that reached the owner's client, in arrival order.
    QList<OwnerFrame> fromAgent() const {
        // Rebuilt from the logs on each call, so a waitFor predicate that calls this sees frames
        // that came in since its last look.
        QList<OwnerFrame> frames;
        for (const auto& log : owner->logs) {
            for (const QString& text : log->receivedText) {
                Envelope envelope;
                try {
                    envelope = Envelope::decode(text.toUtf8());
                } catch (const std::exception&) {
                    // Text that does not decode as an envelope is passed over, so it neither fails
                    // the test nor ends the scan.
                    continue;
                }
                // Frames with no sender, or from another sender such as the owner, are dropped
                // here, which lets the callers treat what remains as the agent's own output.
                if (!envelope.sender || envelope.sender->id != activation.userId) continue;
                OwnerFrame item{envelope.event, envelope.chatId.value_or(QString()), *envelope.sender->id};
                const Json& payload = envelope.payload.get();
                // Reads the first fragment only; for other events the text stays empty. The
                // message is expected to carry at least one text fragment.
                if (envelope.event == u"message.send")
                    item.text = payload["message"]["body"]["fragments"][0]["text"].get<QString>();
                // A typing frame without the flag counts as typing off.
                if (envelope.event == u"typing.update") item.typing = payload.value("is_typing", false);
                frames.push_back(item);
            }
        }
        return frames;
    }

    QStringList agentTexts() const {
        QStringList texts;
        for (const OwnerFrame& item : fromAgent()) {
            if (item.event == u"message.send") texts.push_back(item.text);
        }
        return texts;
    }

    // Compares whole messages, not substrings: "reply to 1" is not found in a message reading
    // "reply to 10".
    bool agentSaid(const QString& text) const { return agentTexts().contains(text); }

    /// The agent's last frame is its typing indicator turned off.
    bool turnEnded() const {
        // False while nothing has arrived yet. After an earlier turn it stays true until the
        // agent's next frame, so a test with several turns must also wait for the new reply.
        const QList<OwnerFrame> frames = fromAgent();
        return !frames.isEmpty() && frames.last().event == u"typing.update" && !frames.last().typing;
    }

    // Shared with the connection, which SetUp has already started; a test can still set the
    // script, hold or onRun afterwards, as long as it does so before the owner speaks.
    std::shared_ptr<ScriptedHost> host = std::make_shared<ScriptedHost>();
};

TEST_F(AgentChatEndToEnd, an_owner_message_reaches_the_host_and_the_reply_comes_back_between_typing) {
    // Queued before the owner writes, because the turn may run as soon as the message arrives.
    host->script.push_back(HostTurn{.text = QStringLiteral("Hello back")});
    ownerSays(QStringLiteral("hello agent"));
    ASSERT_TRUE(env.waitFor([&] { return agentSaid(QStringLiteral("Hello back")); }));
    // The reply comes before the closing typing frame, so waiting for the reply alone could leave
    // the order check below without its "idle" step.
    ASSERT_TRUE(env.waitFor([&] { return turnEnded(); }));

    ASSERT_EQ(host->calls.size(), 1);
    const HostRunRequest& request = host->calls[0]->request;
    EXPECT_TRUE(request.prompt.contains(QStringLiteral("hello agent")));
    EXPECT_TRUE(request.prompt.contains(QStringLiteral("## Ostrel Sender Metadata")));
    EXPECT_TRUE(request.prompt.contains(QStringLiteral("sender_id: ") + ownerId));
    EXPECT_TRUE(request.prompt.contains(QStringLiteral("relation: owner")));
    ASSERT_TRUE(request.systemPrompt);
    EXPECT_FALSE(request.systemPrompt->trimmed().isEmpty());
    EXPECT_EQ(request.conversationId, activation.conversationId);

    // Typing on, then the reply, then typing off, all in the owner's chat.
    QStringList order;
    for (const OwnerFrame& item : fromAgent()) {
        EXPECT_EQ(item.chatId, activation.conversationId);
        QString step = item.text;
        if (item.event == u"typing.update") step = item.typing ? QStringLiteral("typing") : QStringLiteral("idle");
        // Repeats in a row are folded, so the number of typing refreshes does not matter: typing,
        // typing, Hello back, idle becomes typing, Hello back, idle.
        if (order.isEmpty() || order.last() != step) order.push_back(step);
    }
    EXPECT_EQ(order, (QStringList{QStringLiteral("typing"), QStringLiteral("Hello back"), QStringLiteral("idle")}));
}

TEST_F(AgentChatEndToEnd, a_long_fenced_reply_arrives_in_order_as_three_messages) {
    QStringList lines;
    for (int i = 1; i <= 450; ++i) lines.push_back(QStringLiteral("line %1 of the listing").arg(i, 4, 10, QLatin1Char('0')));
    const QString reply = QStringLiteral("```text\n") + lines.join(u'\n') + QStringLiteral("\n```");
    ASSERT_GT(reply.size(), 9000);
    host->script.push_back(HostTurn{.text = reply});
    ownerSays(QStringLiteral("print the listing"));
    // Every part goes out before the typing indicator is turned off.
    ASSERT_TRUE(env.waitFor([&] { return turnEnded(); }));

    const QStringList parts = agentTexts();
    ASSERT_EQ(parts.size(), 3);
    int next = 1;
    for (const QString& part : parts) {
        // Each part has to open and close a fence of its own, or the listing would lose its code
        // formatting at a split.
        EXPECT_TRUE(part.startsWith(QStringLiteral("```"))) << part.left(40).toStdString();
        EXPECT_TRUE(part.trimmed().endsWith(QStringLiteral("```")));
        for (const QString& line : part.split(u'\n')) {
            // Skips the fence lines, which differ from part to part, and leaves only the listing
            // to compare.
            if (!line.startsWith(QStringLiteral("line "))) continue;
            // next is the 1-based number of the line expected now and runs on across the parts. A
            // line that is lost, repeated, cut or out of order no longer matches its entry.
            EXPECT_EQ(line, lines[next - 1]);
            ++next;
        }
    }
    // One past the last line: all 450 were seen.
    EXPECT_EQ(next, 451);
}

TEST_F(AgentChatEndToEnd, a_group_turn_runs_once_the_batch_delay_has_passed) {
    service::Service& stand = env.service.service();
    const QString group =
        service::ConversationStore(stand.store(), stand.clock()).createGroup(ownerId, QStringLiteral("Lab"), {activation.userId});
    // Taken before the first message goes out, on the same scheduler the connection uses, so the
    // span measured below cannot come out shorter than the delay itself.
    const qint64 sentAt = env.scheduler->nowMs();
    ownerSays(QStringLiteral("anyone around?"), group, true);
    ownerSays(QStringLiteral("the build is red"), group, true);
    ASSERT_TRUE(env.waitFor([&] { return host->calls.size() == 1; }));
    const qint64 ranAt = env.scheduler->nowMs();

    // Only a lower bound, so a slow machine does not fail the test. The delay is the default of
    // GroupSettings, converted from seconds to milliseconds.
    EXPECT_GE(ranAt - sentAt, std::chrono::milliseconds(std::chrono::seconds(GroupSettings{}.batchDelaySeconds)).count());
    const HostRunRequest& request = host->calls[0]->request;
    EXPECT_TRUE(request.prompt.contains(QStringLiteral("anyone around?")));
    EXPECT_TRUE(request.prompt.contains(QStringLiteral("the build is red")));
    // Nothing was scripted, so the host answers with its numbered default text.
    ASSERT_TRUE(env.waitFor([&] { return agentSaid(QStringLiteral("reply to 1")); }));
    for (const OwnerFrame& item : fromAgent()) {
        if (item.event == u"message.send") EXPECT_EQ(item.chatId, group);
    }
}

TEST_F(AgentChatEndToEnd, stop_kills_the_child_process_of_the_running_turn) {
    // The test needs a sleep program on the search path. Its 600 seconds are meant to outlast the
    // waits, so that the child ends by being killed and not by finishing.
    const QString sleeper = QStandardPaths::findExecutable(QStringLiteral("sleep"));
    ASSERT_FALSE(sleeper.isEmpty());
    auto child = std::make_shared<QProcess>();
    host->hold = true;
    host->onRun = [child, sleeper](ScriptedHost::Call& call) {
        child->start(sleeper, {QStringLiteral("600")});
        SharedCompletion<HostTurn> answer = call.answer;
        // Resolves the held turn when the child exits, whatever the cause. After "/stop" the turn
        // therefore still produces a text, and the test can check that it never reaches the owner.
        QObject::connect(child.get(), &QProcess::finished, child.get(),
                         [answer]() mutable { answer.resolve(HostTurn{.text = QStringLiteral("interrupted")}); });
        // Registers how this turn is cancelled; the stop reaches the child process through this
        // callback.
        call.request.onCancelable([child] { return killChildProcess(child); });
    };
    ownerSays(QStringLiteral("run the long job"));
    // Waits for both the process and the connection's own record of the turn, so "/stop" finds
    // something to stop and a child to kill.
    ASSERT_TRUE(env.waitFor([&] { return child->state() == QProcess::Running && connection->isRunning(activation.conversationId); }));

    ownerSays(QStringLiteral("/stop"));
    ASSERT_TRUE(env.waitFor([&] { return agentSaid(agentOnServiceTexts().localAgentStopDone()); }));
    ASSERT_TRUE(env.waitFor([&] { return child->state() == QProcess::NotRunning; }));
    // On Unix kill() ends the process with a signal, which QProcess reports as a crash exit; a
    // sleep that ran out would report a normal one.
    EXPECT_EQ(child->exitStatus(), QProcess::CrashExit);
    ASSERT_TRUE(env.waitFor([&] { return !connection->isRunning(activation.conversationId); }));
    EXPECT_FALSE(agentSaid(QStringLiteral("interrupted")));
    // "/stop" was handled as a command and never became a prompt for the host.
    EXPECT_EQ(host->calls.size(), 1);
}

TEST_F(AgentChatEndToEnd, always_allow_on_a_host_approval_card_lands_the_grant_in_the_workspace) {
    host->hold = true;
    host->onRun = [](ScriptedHost::Call& call) {
        HostApprovalRequest approval{QStringLiteral("Bash"), QStringLiteral("Run the test suite"),
                                     JsonValue(Json{{"command", "npm test"}})};
        // onRun is a plain callback and cannot wait for the owner, whose answer is sent only later
        // in the test. The approval therefore runs on its own and resolves the turn when it is
        // done.
        fireAndForget(askThenAnswer(call.request.onApproval, std::move(approval), call.answer),
                      QStringLiteral("test.approval"));
    };
    ownerSays(QStringLiteral("please run the tests"));
    QString card;
    ASSERT_TRUE(env.waitFor([&] {
        for (const QString& text : agentTexts()) {
            if (parseAskMarker(text)) card = text;
        }
        return !card.isEmpty();
    }));
    const std::optional<AskMarker> marker = parseAskMarker(card);
    EXPECT_EQ(marker->kind, AskKind::permission);
    EXPECT_TRUE(card.contains(QStringLiteral("npm test")));

    // The marker carries the card's id, which ties this message to the waiting request, and the
    // chosen option; the first line is the readable text.
    ownerSays(QStringLiteral("Always allow\n") + buildAskReplyMarker(marker->id, QStringLiteral("allow_always")));
    ASSERT_TRUE(env.waitFor([&] { return agentSaid(QStringLiteral("tests ran")); }));
    const QSet<QString> grants = env.run(OstrelDir::readPermissions(workspace.path()));
    // The grant is wider than the command asked about: "npm test" under the tool Bash is stored as
    // "Bash:npm".
    EXPECT_TRUE(grants.contains(QStringLiteral("Bash:npm")));
    QFile file(OstrelDir::pathFor(workspace.path()) + QStringLiteral("/permissions.md"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_TRUE(QString::fromUtf8(file.readAll()).contains(QStringLiteral("Bash:npm")));
    // The answer was the card's, not a new message for the agent.
    EXPECT_EQ(host->calls.size(), 1);
}

TEST_F(AgentChatEndToEnd, a_service_restart_mid_conversation_delivers_no_message_twice) {
    ownerSays(QStringLiteral("first question"));
    ASSERT_TRUE(env.waitFor([&] { return agentSaid(QStringLiteral("reply to 1")); }));

    env.service.restart();
    ASSERT_TRUE(env.waitFor([&] {
        // Both ends must be back before the next message: ownerSays expects its frame to be sent
        // at once, and the agent has its own socket to reopen.
        return owner->status() == WsConnStatus::connected && connection->realtimeStatus() == WsConnStatus::connected;
    }));
    ownerSays(QStringLiteral("second question"));
    // A replay after the reconnect comes in the catch-up batch, ahead of the live second message.
    ASSERT_TRUE(env.waitFor([&] { return agentSaid(QStringLiteral("reply to 2")) && turnEnded(); }));

    const QStringList prompts = host->prompts();
    ASSERT_EQ(prompts.size(), 2);
    EXPECT_TRUE(prompts[0].contains(QStringLiteral("first question")));
    EXPECT_TRUE(prompts[1].contains(QStringLiteral("second question")));
    // The owner's side of the same rule: the first reply is not delivered again after the
    // reconnect.
    EXPECT_EQ(agentTexts().count(QStringLiteral("reply to 1")), 1);
}

}  // namespace
}  // namespace ostrel::test
