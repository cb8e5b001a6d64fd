// The owner's slash commands run on a connection with a scripted host: what each one stores in
// the binding, which card it shows, and the one text it answers with.
#include "app/core/models/ask_marker.h"
#include "app/features/local_agents/logic/channel/agent_command_runner.h"
#include "app/features/local_agents/logic/channel/ask_registry.h"
#include "tests/features/local_agents/connection/connection_rig.h"

#include <gtest/gtest.h>

namespace ostrel::test {
namespace {

using namespace std::chrono_literals;

// A connection rig with the real runAgentCommand plugged in as its command handler and connected
// on construction. Whatever the binding must hold at connect time goes through adjust; the host's
// behaviour and the efforts can still be changed before the command that uses them.
struct CommandRig : ConnectionRig {
    explicit CommandRig(std::function<void(LocalAgentBinding&)> adjust = {})
        : ConnectionRig(std::move(adjust), [](LocalAgentConnectionSetup&, LocalAgentConnectionDeps& deps) {
              deps.runCommand = runAgentCommand;
          }) {
        connect();
    }

    /// The texts the agent sent for one owner message.
    QStringList say(const QString& text) {
        // Counting before the push lets say() return only the texts sent by the time push() comes
        // back. Anything the agent sends later, such as the notice of an expired card, has to be
        // read from sentTexts().
        const qsizetype before = sentTexts().size();
        // The counter gives each message its own id, o1, o2 and so on, so that two equal commands
        // remain two messages.
        push(chatMessage(QStringLiteral("o%1").arg(++messages), kOwnerChat, kOwner, text));
        return sentTexts().mid(before);
    }

    int messages = 0;
};

void giveModel(LocalAgentBinding& binding) { binding.model = QStringLiteral("old-model"); }

TEST(AgentCommands, model_probe_keeps_the_old_model_when_the_host_refuses_and_reports_its_detail) {
    CommandRig rig(giveModel);
    // Fails only the run that asks for the model bogus; a run with another model is left untouched
    // by this hook.
    rig.host->onRun = [](ScriptedHost::Call& call) {
        if (call.request.model == u"bogus")
            call.answer.resolve(HostTurn{.failure = HostTurnFailure::other, .detail = QStringLiteral("model bogus not found")});
    };
    rig.host->hold = true;

    // The refusal quotes the host's own detail and names the model that stays in use.
    EXPECT_EQ(rig.say(QStringLiteral("/model bogus")),
              QStringList{renderModelRejected(QStringLiteral("model bogus not found"), QStringLiteral("old-model"),
                                              rig.texts())});
    ASSERT_EQ(rig.host->calls.size(), 1);
    // The probe is a bare run: a fixed one-word prompt on the requested model, without a system
    // prompt, tools or an approval callback, so it carries nothing of the conversation.
    const HostRunRequest& probe = rig.host->calls[0]->request;
    EXPECT_EQ(probe.prompt, QStringLiteral("Reply with the single word: ok"));
    EXPECT_EQ(probe.model, QStringLiteral("bogus"));
    EXPECT_EQ(probe.systemPrompt, std::nullopt);
    EXPECT_EQ(probe.toolSurface, std::nullopt);
    EXPECT_FALSE(probe.onApproval);
    // The new model may be stored only after the probe succeeds, so neither the binding nor the
    // persisted copy has moved.
    EXPECT_EQ(rig.connection->binding().model, QStringLiteral("old-model"));
    EXPECT_TRUE(rig.persisted.isEmpty());

    // A model the probe takes is stored and confirmed.
    rig.host->hold = false;
    EXPECT_EQ(rig.say(QStringLiteral("/model better")), QStringList{renderModelSet(QStringLiteral("better"), rig.texts())});
    EXPECT_EQ(rig.connection->binding().model, QStringLiteral("better"));
    // A count of one shows that the refused attempt before it wrote nothing.
    ASSERT_EQ(rig.persisted.size(), 1);
    EXPECT_EQ(rig.persisted.last().binding.model, QStringLiteral("better"));
}

TEST(AgentCommands, a_blank_or_reset_model_clears_it_without_a_probe) {
    // A string of spaces and a null string both mean no model; neither may reach the host as a
    // model name.
    for (const QString& request : {QStringLiteral("   "), QString()}) {
        CommandRig rig(giveModel);
        EXPECT_EQ(runTaskOnFakeTime(rig.connection->trySetModel(request), *rig.scheduler), std::nullopt);
        EXPECT_EQ(rig.connection->binding().model, std::nullopt);
        ASSERT_EQ(rig.persisted.size(), 1);
        EXPECT_EQ(rig.persisted[0].binding.model, std::nullopt);
        EXPECT_TRUE(rig.host->calls.isEmpty());
    }
    CommandRig rig(giveModel);
    // The same reset by way of the command, where the word default stands for clearing and is not
    // taken as a model name.
    EXPECT_EQ(rig.say(QStringLiteral("/model default")), QStringList{rig.texts().localAgentModelResetDone()});
    EXPECT_EQ(rig.connection->binding().model, std::nullopt);
    EXPECT_TRUE(rig.host->calls.isEmpty());
}

TEST(AgentCommands, arguments_of_effort_and_timeout) {
    // The effort and the timeout are the values expected in the binding after the command,
    // including the one it must not touch.
    struct Case {
        const char* command;
        std::optional<QString> effort;
        std::optional<int> timeoutSeconds;
        QString reply;
    };
    const AppLocalizations& texts = lookupAppLocalizations(QLocale(QLocale::English));
    const QStringList hostEfforts{QStringLiteral("low"), QStringLiteral("high")};
    // Each case starts from effort low and 900 seconds. Efforts match regardless of case, so HIGH
    // is stored as high, while medium is not on the host's list. A bare number means minutes, 12
    // giving 720 seconds, and "1500 sec" is taken as seconds and shown as 25 minutes. Rejected
    // input leaves the old value; reset and clear remove it.
    const QList<Case> cases = {
        {"/effort HIGH", QStringLiteral("high"), 900, renderEffortSet(QStringLiteral("high"), texts)},
        {"/effort medium", QStringLiteral("low"), 900, renderEffortRejected(QStringLiteral("medium"), hostEfforts, texts)},
        {"/effort reset", std::nullopt, 900, renderEffortSet(std::nullopt, texts)},
        {"/timeout 12", QStringLiteral("low"), 720, renderTimeoutSet(12min, texts)},
        {"/timeout 1500 sec", QStringLiteral("low"), 1500, renderTimeoutSet(25min, texts)},
        {"/timeout 2", QStringLiteral("low"), 900, renderTimeoutOutOfRange(2min, texts)},
        {"/timeout soon", QStringLiteral("low"), 900, renderTimeoutRejected(QStringLiteral("soon"), texts)},
        {"/timeout clear", QStringLiteral("low"), std::nullopt, renderTimeoutSet(std::nullopt, texts)},
    };
    for (const Case& c : cases) {
        // A new rig for each case keeps one command's result from becoming the next one's starting
        // point.
        CommandRig rig([](LocalAgentBinding& binding) {
            binding.effort = QStringLiteral("low");
            binding.timeoutSeconds = 900;
        });
        rig.efforts = hostEfforts;
        EXPECT_EQ(rig.say(QString::fromUtf8(c.command)), QStringList{c.reply}) << c.command;
        EXPECT_EQ(rig.connection->binding().effort, c.effort) << c.command;
        EXPECT_EQ(rig.connection->binding().timeoutSeconds, c.timeoutSeconds) << c.command;
    }
}

TEST(AgentCommands, the_timeout_card_stores_the_picked_limit_and_a_waiting_card_blocks_it) {
    CommandRig rig;
    const QStringList card = rig.say(QStringLiteral("/timeout"));
    ASSERT_EQ(card.size(), 1);
    // The marker in the card's text carries the id that the owner's answer must repeat to be
    // matched with this card.
    const std::optional<AskMarker> marker = parseAskMarker(card[0]);
    ASSERT_TRUE(marker);
    EXPECT_EQ(marker->kind, AskKind::choice);
    // No timeout is set in this binding, so the question shows the default of 600 seconds with the
    // suffix that marks it as such.
    const QString question = rig.texts().localAgentTimeoutCardQuestion(formatTurnTimeout(600s, rig.texts()) +
                                                                       rig.texts().localAgentDefaultSuffix());
    EXPECT_TRUE(card[0].contains(question)) << card[0].toStdString();
    EXPECT_TRUE(card[0].contains(formatTurnTimeout(20min, rig.texts())));

    // The owner taps the third option: the card's marker names it.
    const QStringList after = rig.say(QStringLiteral("20 min\n") + buildAskReplyMarker(marker->id, QStringLiteral("choice:3")));
    // The third option is 20 minutes, stored in seconds: 20 * 60 = 1200.
    EXPECT_EQ(rig.connection->binding().timeoutSeconds, 1200);
    ASSERT_EQ(rig.persisted.size(), 1);
    EXPECT_EQ(rig.persisted[0].binding.timeoutSeconds, 1200);
    ASSERT_FALSE(after.isEmpty());
    // Only the last text is compared, so other texts may come before the confirmation.
    EXPECT_EQ(after.last(), renderTimeoutSet(20min, rig.texts()));

    // Another card still waits on the owner: the command says so and changes nothing.
    fireAndForget(rig.connection->asks().askPermission(JsonValue(Json{{"command", "make deploy"}}), QString(),
                                                       QStringLiteral("Bash")),
                  QStringLiteral("test.ask"));
    // The ask runs as a detached task; settling lets it register before hasPending() is checked.
    rig.settle();
    ASSERT_TRUE(rig.connection->asks().hasPending());
    EXPECT_EQ(rig.say(QStringLiteral("/timeout")), QStringList{rig.texts().localAgentCardBusy(QStringLiteral("/timeout"))});
    EXPECT_EQ(rig.connection->binding().timeoutSeconds, 1200);
    // Still the single write from the first card; the blocked command added none.
    EXPECT_EQ(rig.persisted.size(), 1);
}

TEST(AgentCommands, an_unanswered_effort_card_leaves_the_effort_alone) {
    CommandRig rig;
    const QStringList card = rig.say(QStringLiteral("/effort"));
    ASSERT_EQ(card.size(), 1);
    EXPECT_TRUE(card[0].contains(rig.texts().localAgentEffortCardQuestion(rig.texts().localAgentHostDefault())));
    // One second past the lifetime, so the card expires with no answer from the owner.
    rig.advance(AskRegistry::defaultLifetime + 1s);
    const QStringList said = rig.sentTexts();
    // This reply comes from the expiry and not from a message, so it is taken from the full list
    // of sent texts.
    EXPECT_EQ(said.last(), rig.texts().localAgentEffortUnchanged());
    EXPECT_EQ(rig.connection->binding().effort, std::nullopt);
    EXPECT_TRUE(rig.persisted.isEmpty());
}

TEST(AgentCommands, help_lists_new_only_for_hosts_that_can_start_afresh) {
    for (const bool fresh : {true, false}) {
        CommandRig rig;
        // Set before the command is sent, because the help text depends on what the host can do at
        // that moment.
        rig.host->freshConversations = fresh;
        const QStringList help = rig.say(QStringLiteral("/help"));
        ASSERT_EQ(help.size(), 1);
        // The empty arguments match a binding in which nothing was set.
        EXPECT_EQ(help[0], renderHelp(std::nullopt, std::nullopt, fresh, std::nullopt, rig.workspace.path(), rig.texts()));
        // The help shows the workspace's path, which may itself hold "/new" (a home called /newcomer).
        EXPECT_EQ(QString(help[0]).remove(rig.workspace.path()).contains(QStringLiteral("/new")), fresh);
    }
}

TEST(AgentCommands, new_marks_a_boundary_so_the_next_turn_sees_no_earlier_lines) {
    CommandRig rig;
    rig.say(QStringLiteral("remember the number 41"));
    EXPECT_EQ(rig.say(QStringLiteral("/new")), QStringList{rig.texts().localAgentNewChainDone()});
    rig.say(QStringLiteral("what was the number?"));
    // Three messages but two runs: /new is answered by the command handler without calling the
    // host.
    ASSERT_EQ(rig.host->calls.size(), 2);
    EXPECT_TRUE(rig.host->calls[0]->request.prompt.contains(QStringLiteral("41")));
    // The number was in the first prompt, so its absence here shows that the earlier lines were
    // cut off at the boundary.
    EXPECT_FALSE(rig.host->calls[1]->request.prompt.contains(QStringLiteral("41")));
}

}  // namespace
}  // namespace ostrel::test
