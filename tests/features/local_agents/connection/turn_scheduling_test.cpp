// Which turns run when: per-chat lanes, group batches, the loop brake, recalls, wake turns and
// "/stop", on fake time.
#include "app/core/models/ask_marker.h"
#include "app/features/local_agents/logic/channel/group_coalescer.h"
#include "app/framework/async/run_task.h"
#include "tests/features/local_agents/connection/connection_rig.h"

#include <QTemporaryDir>
#include <algorithm>

#include <gtest/gtest.h>

namespace ostrel::test {
namespace {

using namespace std::chrono_literals;

// Sets only the text and leaves the failure at its default, so the connection treats the turn as a
// normal reply.
HostTurn answered(const QString& text) { return HostTurn{.text = text}; }

/// A turn's stop handle that ends it as a kill of its program would, counting the stops in `stops`.
HostCancelAction endingStop(SharedCompletion<HostTurn> answer, int* stops = nullptr) {
    // The handle holds its own copy of the completion, which shares its state with the call's
    // answer, so resolving it here ends the turn the connection is waiting on. `stops` is a plain
    // pointer, so the counter must outlive each handle made from it.
    return [answer, stops]() -> QCoro::Task<void> {
        if (stops) ++*stops;
        // The lambda is not mutable, so its captured completion is const; this local copy is one
        // that can be resolved.
        SharedCompletion<HostTurn> done = answer;
        done.resolve(HostTurn{.failure = HostTurnFailure::other});
        co_return;
    };
}

TEST(TurnScheduling, turns_run_one_at_a_time_per_chat_and_side_by_side_across_chats) {
    ConnectionRig rig;
    // With `hold` set, a turn stays open until the test resolves its answer, which is how the
    // tests keep a lane busy while more messages arrive.
    rig.host->hold = true;
    rig.connect();
    rig.push(chatMessage(QStringLiteral("a1"), kOwnerChat, kOwner, QStringLiteral("first")));
    rig.push(chatMessage(QStringLiteral("a2"), kOwnerChat, kOwner, QStringLiteral("second")));
    rig.push(chatMessage(QStringLiteral("a3"), kOwnerChat, kOwner, QStringLiteral("third")));
    rig.push(chatMessage(QStringLiteral("b1"), QStringLiteral("dm-other"), QStringLiteral("user-2"), QStringLiteral("other chat")));

    // Four messages give only two calls: the first of each chat. Calls are recorded in the order
    // they start, so index 1 is the other chat's turn although its message was pushed last.
    ASSERT_EQ(rig.host->calls.size(), 2);
    EXPECT_TRUE(rig.host->calls[0]->request.prompt.contains(QStringLiteral("first")));
    EXPECT_TRUE(rig.host->calls[1]->request.prompt.contains(QStringLiteral("other chat")));
    // The running turn is not counted: of the owner's three messages one runs and two wait.
    EXPECT_EQ(rig.connection->queuedCount(kOwnerChat), 2);

    rig.host->calls[0]->answer.resolve(answered(QStringLiteral("one")));
    // Resolving an answer does not by itself finish the turn; settling lets the waiting coroutines
    // go on, and that is when the lane starts its next message.
    rig.settle();
    ASSERT_EQ(rig.host->calls.size(), 3);
    EXPECT_TRUE(rig.host->calls[2]->request.prompt.contains(QStringLiteral("second")));
    EXPECT_EQ(rig.connection->queuedCount(kOwnerChat), 1);
    rig.host->calls[2]->answer.resolve(answered(QStringLiteral("two")));
    rig.settle();
    ASSERT_EQ(rig.host->calls.size(), 4);
    EXPECT_TRUE(rig.host->calls[3]->request.prompt.contains(QStringLiteral("third")));
    // Zero while the third turn is still held open, since it has left the queue by running.
    EXPECT_EQ(rig.connection->queuedCount(kOwnerChat), 0);
}

TEST(TurnScheduling, a_failing_turn_does_not_block_its_chat) {
    ConnectionRig rig;
    rig.connect();
    // The call is already in the list when this runs, so a size of 1 means the first turn. The
    // throw hits that turn alone and the second gets the rig's default reply.
    rig.host->onRun = [&rig](ScriptedHost::Call&) {
        if (rig.host->calls.size() == 1) throw AppException(QStringLiteral("host crashed"));
    };
    rig.push(chatMessage(QStringLiteral("a1"), kOwnerChat, kOwner, QStringLiteral("first")));
    rig.push(chatMessage(QStringLiteral("a2"), kOwnerChat, kOwner, QStringLiteral("second")));
    EXPECT_EQ(rig.host->calls.size(), 2);
    // The number in the default reply is the call's position, so this shows both that the second
    // message was answered and that the crashed turn sent nothing to the chat.
    EXPECT_EQ(rig.sentTexts(), QStringList{QStringLiteral("reply to 2")});
    // A throw that left the lane marked as running would hold back every later message of this
    // chat.
    EXPECT_FALSE(rig.connection->isRunning(kOwnerChat));
}

TEST(TurnScheduling, a_turn_the_apps_end_cut_short_is_told_in_its_chat_after_the_next_start) {
    // Declared before the rigs so that it is destroyed after them: what one start leaves for the
    // next is found through this shared working directory.
    QTemporaryDir workspace;
    const auto inWorkspace = [&workspace](LocalAgentBinding& binding) { binding.workdir = workspace.path(); };
    {
        // The inner block stands for one run of the app: its rig is gone before the next one opens
        // the same directory.
        ConnectionRig before(inWorkspace);
        before.host->hold = true;
        before.connect();
        // The line break and the length are deliberate, since the notice quotes only a one-line
        // excerpt of the message.
        before.push(chatMessage(QStringLiteral("a1"), kOwnerChat, kOwner,
                                QStringLiteral("please write the release notes\nfor version 2, with every change since the last one")));
        ASSERT_EQ(before.host->calls.size(), 1);
        // The app ends here, its turn unanswered.
    }
    ConnectionRig after(inWorkspace);
    after.connect();
    // The line break has become a space and the text is cut inside "change", which makes the
    // excerpt 60 characters long with its ellipsis.
    EXPECT_EQ(after.sentMessages(),
              (QList<QPair<QString, QString>>{
                  {kOwnerChat, after.texts().localAgentTurnInterrupted(
                                   QStringLiteral("please write the release notes for version 2, with every ch…"))}}));
    // The notice must not take the place of normal work: a new message still runs, giving two
    // texts in all, the notice and the reply.
    after.push(chatMessage(QStringLiteral("a2"), kOwnerChat, kOwner, QStringLiteral("hello")));
    EXPECT_EQ(after.sentTexts().size(), 2) << "the reply to the new message";

    // A third start on the same directory proves two things at once: the notice was used up by the
    // second start, and the second start's finished turn left no record.
    ConnectionRig again(inWorkspace);
    again.connect();
    EXPECT_TRUE(again.sentTexts().isEmpty()) << "told once, and a turn that ended leaves nothing";
}

TEST(TurnScheduling, messages_left_waiting_at_the_apps_end_are_named_after_the_next_start) {
    QTemporaryDir workspace;
    const auto inWorkspace = [&workspace](LocalAgentBinding& binding) { binding.workdir = workspace.path(); };
    {
        ConnectionRig before(inWorkspace);
        // Holding the host leaves the first message running and the second queued, the two states
        // that get different notices later.
        before.host->hold = true;
        before.connect();
        before.push(chatMessage(QStringLiteral("a1"), kOwnerChat, kOwner, QStringLiteral("run the long build")));
        before.push(chatMessage(QStringLiteral("a2"), kOwnerChat, kOwner, QStringLiteral("then the tests")));
        before.push(chatMessage(QStringLiteral("b1"), QStringLiteral("dm-other"), QStringLiteral("user-2"),
                                QStringLiteral("answered in time")));
        // Index 1 is the other chat's turn, because the second owner message is still queued and
        // has made no call. Its finished turn must not be named after the restart.
        before.host->calls[1]->answer.resolve(answered(QStringLiteral("done")));
        before.settle();
        // Group messages still inside their batch's delay: only what asks for the agent counts.
        before.push(chatMessage(QStringLiteral("g1"), QStringLiteral("group-1"), QStringLiteral("user-2"),
                                QStringLiteral("anyone up for a review?"), true));
        // This one mentions somebody else, so it was not meant for the agent and gets no notice,
        // while the line in the first group mentions nobody and does.
        before.push(chatMessage(QStringLiteral("g2"), QStringLiteral("group-2"), QStringLiteral("user-2"),
                                QStringLiteral("@Carol see this"), true, {QStringLiteral("user-3")}));
        // A batch that ran and ended leaves nothing behind.
        before.push(chatMessage(QStringLiteral("g3"), QStringLiteral("group-3"), QStringLiteral("user-2"),
                                QStringLiteral("@Helper thanks"), true, {kAgentUser}));
        // The mention flushed the third group's batch without any time passing, so its turn is
        // already the latest call.
        before.host->calls.last()->answer.resolve(answered(QStringLiteral("welcome")));
        before.settle();
        // The three calls are the first owner message, the other direct chat and the third group.
        // The other two group messages are still held in their batches.
        ASSERT_EQ(before.host->calls.size(), 3);
        // The app is killed here: nothing of the connection's end runs.
        before.connection.reset();
    }
    ConnectionRig after(inWorkspace);
    after.connect();
    // The order is part of the check: the interrupted turn comes first, then what was queued
    // behind it, then the pending group batch. The two owner messages use different wording
    // because only one of them had started.
    EXPECT_EQ(after.sentMessages(),
              (QList<QPair<QString, QString>>{
                  {kOwnerChat, after.texts().localAgentTurnInterrupted(QStringLiteral("run the long build"))},
                  {kOwnerChat, after.texts().localAgentQueuedMessageNotRun(QStringLiteral("then the tests"))},
                  {QStringLiteral("group-1"),
                   after.texts().localAgentQueuedMessageNotRun(QStringLiteral("anyone up for a review?"))}}));
}

TEST(TurnScheduling, the_connections_end_stops_its_running_turns_and_names_what_waited) {
    ConnectionRig rig;
    rig.host->hold = true;
    int stops = 0;
    // The handle is published as soon as the turn starts, so both running turns can be stopped
    // without waiting for one.
    rig.host->onRun = [&stops](ScriptedHost::Call& call) { call.request.onCancelable(endingStop(call.answer, &stops)); };
    rig.connect();
    rig.push(chatMessage(QStringLiteral("m1"), kOwnerChat, kOwner, QStringLiteral("long job")));
    rig.push(chatMessage(QStringLiteral("m2"), kOwnerChat, kOwner, QStringLiteral("after that")));
    rig.push(chatMessage(QStringLiteral("g1"), QStringLiteral("group-1"), QStringLiteral("user-2"),
                         QStringLiteral("@Helper look"), true, {kAgentUser}));
    // The time is longer than the batching ceiling of 30 seconds, so the group's turn is surely
    // running, while the owner's second message still waits behind the held first.
    rig.advance(31s);
    ASSERT_EQ(rig.host->calls.size(), 2) << "the owner's first message and the group's batch run";

    // No acknowledgement is pushed here, so the end has to run out its wait for the service;
    // driving it on fake time lets that pass without a real delay.
    runTaskOnFakeTime(rig.connection->dispose(), *rig.scheduler);
    rig.settle();
    // One stop for each of the two running turns; the queued message has no turn to stop.
    EXPECT_EQ(stops, 2);
    EXPECT_EQ(rig.host->calls.size(), 2) << "the waiting message never runs";
    QList<QPair<QString, QString>> sent = rig.sentMessages();
    // Sorted by chat and then by text, so the check does not depend on which chat the end deals
    // with first.
    std::sort(sent.begin(), sent.end());
    EXPECT_EQ(sent, (QList<QPair<QString, QString>>{
                        {kOwnerChat, rig.texts().localAgentQueuedMessageNotRun(QStringLiteral("after that"))},
                        {kOwnerChat, rig.texts().localAgentStopDone()},
                        {QStringLiteral("group-1"), rig.texts().localAgentStopDone()},
                    }))
        << "nothing of the stopped turns follows";

    // Uses the first rig's directory, so a record that outlived the end would show up here as a
    // second notice.
    ConnectionRig next([&rig](LocalAgentBinding& binding) { binding.workdir = rig.workspace.path(); });
    next.connect();
    EXPECT_TRUE(next.sentTexts().isEmpty()) << "what was told is not told again";
}

TEST(TurnScheduling, the_connections_end_waits_for_the_service_to_take_its_last_words) {
    // A deletion follows the end at once and takes the account's right to speak: "Stopped." must
    // have reached the service by then. An answer settles it; no answer gives up at the bound.
    for (const bool answered : {true, false}) {
        // Names the pass in a failure's output, as both run the same checks.
        SCOPED_TRACE(answered ? "acknowledged" : "never answered");
        ConnectionRig rig;
        rig.host->hold = true;
        rig.host->onRun = [](ScriptedHost::Call& call) { call.request.onCancelable(endingStop(call.answer)); };
        rig.connect();
        rig.push(chatMessage(QStringLiteral("m1"), kOwnerChat, kOwner, QStringLiteral("long job")));
        bool ended = false;
        // The end must run beside the test, which has to look at it while it waits. The connection
        // and the flag are parameters and not captures because the lambda object dies with this
        // statement, while parameters are kept in the coroutine's own frame.
        fireAndForget(
            [](std::shared_ptr<LocalAgentConnectionImpl> connection, bool* ended) -> QCoro::Task<void> {
                co_await connection->dispose();
                *ended = true;
            }(rig.connection, &ended),
            QStringLiteral("test.dispose"));
        rig.settle();
        // The farewell is already out at this point, so what the end still waits for is the
        // acknowledgement and not the sending.
        ASSERT_EQ(rig.sentTexts(), QStringList{rig.texts().localAgentStopDone()});
        EXPECT_FALSE(ended) << "closed before the service took it";
        if (answered) {
            Envelope ack;
            ack.event = QStringLiteral("message.ack");
            // The acknowledgement is matched by trace id, so it takes the one of the last message
            // sent on the newest channel.
            ack.traceId = rig.channels.logs.last()->sent(QStringLiteral("message.send")).last().traceId;
            rig.push(ack);
        } else {
            // Stops one second short of the bound to show the wait is really used; the next second
            // reaches it exactly and the end gives up.
            rig.advance(LocalAgentConnectionImpl::lastWordsWait - 1s);
            EXPECT_FALSE(ended);
            rig.advance(1s);
        }
        EXPECT_TRUE(ended);
    }
}

TEST(TurnScheduling, a_sign_out_stops_the_running_turn_and_tells_it_after_the_next_start) {
    QTemporaryDir workspace;
    const auto inWorkspace = [&workspace](LocalAgentBinding& binding) { binding.workdir = workspace.path(); };
    int stops = 0;
    {
        ConnectionRig before(inWorkspace);
        before.host->hold = true;
        before.host->onRun = [&stops](ScriptedHost::Call& call) {
            call.request.onCancelable(endingStop(call.answer, &stops));
        };
        before.connect();
        before.push(chatMessage(QStringLiteral("m1"), kOwnerChat, kOwner, QStringLiteral("long job")));
        before.push(chatMessage(QStringLiteral("m2"), kOwnerChat, kOwner, QStringLiteral("after that")));
        // Must come before the end: it turns the spoken farewell into a record for the next start.
        // Without it the same end would send "Stopped." and name the waiting message in the chat.
        before.connection->ownerLeft();
        runTaskOnFakeTime(before.connection->dispose(), *before.scheduler);
        before.settle();
        // The program is still stopped, even though nobody is told of it now.
        EXPECT_EQ(stops, 1);
        EXPECT_TRUE(before.sentTexts().isEmpty()) << "the owner's devices no longer hear it";
    }
    ConnectionRig after(inWorkspace);
    after.connect();
    // The stopped turn gets a wording of its own, apart from the one for a turn cut short by the
    // app's end, while the queued message gets the usual one.
    EXPECT_EQ(after.sentTexts(), (QStringList{after.texts().localAgentTurnStoppedAtSignOut(QStringLiteral("long job")),
                                              after.texts().localAgentQueuedMessageNotRun(QStringLiteral("after that"))}));
    // The notices only tell; neither message is run again on its own.
    EXPECT_EQ(after.host->calls.size(), 0);
}

/// The coalescer alone: when each batch flushes, on fake time.
TEST(GroupCoalescer, flush_times) {
    struct Arrival {
        // Counted from the start of the case, not from the arrival before, so the arrivals must be
        // listed in rising order.
        std::chrono::seconds at;
        bool mentions;
    };
    struct Case {
        const char* name;
        // Empty braces mean the defaults. The first case shows their delay: the last arrival at 3
        // plus 10 seconds gives the flush at 13.
        GroupSettings settings;
        QList<Arrival> arrivals;
        /// Flushes as (time, batch size).
        QList<QPair<qint64, int>> flushes;
    };
    // In the steady case each arrival restarts the 10-second delay, so the ceiling, 30 seconds
    // after the first, flushes the six from 0 to 25. The one at 30 opens a new batch, which the
    // arrival at 35 moves to 35 + 10 = 45. With a delay of 45 the ceiling rises to match, so the
    // batch goes at 45 and not 45 seconds after its last line.
    const QList<Case> cases = {
        {"a pause of the delay", {}, {{0s, false}, {3s, false}}, {{13, 2}}},
        {"a mention flushes everything pending", {}, {{0s, false}, {2s, false}, {4s, true}}, {{4, 3}}},
        {"steady arrivals flush at the ceiling", {}, {{0s, false}, {5s, false}, {10s, false}, {15s, false}, {20s, false},
                                                      {25s, false}, {30s, false}, {35s, false}},
         {{30, 6}, {45, 2}}},
        {"a long delay is its own ceiling", {.batchDelaySeconds = 45}, {{0s, false}, {20s, false}, {40s, false}},
         {{45, 3}}},
        {"muted", {.muted = true}, {{0s, true}}, {}},
        {"mention mode drops the unmentioned", {.replyMode = QStringLiteral("mention")}, {{0s, false}, {1s, true}},
         {{1, 1}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeScheduler scheduler;
        const qint64 start = scheduler.nowMs();
        QList<QPair<qint64, int>> flushes;
        // Times are cut to whole seconds from the case's start, which loses nothing as the
        // arrivals and delays are whole seconds too.
        GroupCoalescer coalescer(scheduler, [&](const QString&, QList<AcceptedInbound> batch) {
            flushes.push_back({(scheduler.nowMs() - start) / 1000, int(batch.size())});
        });
        int n = 0;
        for (const Arrival& arrival : c.arrivals) {
            // Moves only the part still missing, so an arrival at 5 after one at 0 advances five
            // seconds. Timers due at that moment fire before the message is accepted, which is why
            // the arrival at 30 misses the flush at 30.
            scheduler.advance(std::chrono::milliseconds(start + std::chrono::milliseconds(arrival.at).count() - scheduler.nowMs()));
            AcceptedInbound message;
            message.messageId = QStringLiteral("m%1").arg(++n);
            message.chatId = QStringLiteral("g1");
            message.isGroup = true;
            message.mentionsUs = arrival.mentions;
            coalescer.accept(message, c.settings);
        }
        // Longer than every delay and ceiling in the table, so a batch still pending or a flush
        // too many shows up in the comparison.
        scheduler.advance(2min);
        EXPECT_EQ(flushes, c.flushes);
    }
}

TEST(TurnScheduling, group_batches_become_one_turn_unless_the_chat_was_muted_meanwhile) {
    ConnectionRig rig;
    rig.connect();
    const QString group = QStringLiteral("g1");
    rig.push(chatMessage(QStringLiteral("g-1"), group, QStringLiteral("user-2"), QStringLiteral("one"), true));
    rig.push(chatMessage(QStringLiteral("g-2"), group, QStringLiteral("user-3"), QStringLiteral("two"), true));
    // Both lines arrived at the same moment, so the default delay ends at exactly ten seconds;
    // nine must still be quiet.
    rig.advance(9s);
    EXPECT_TRUE(rig.host->calls.isEmpty());
    rig.advance(1s);
    ASSERT_EQ(rig.host->calls.size(), 1);
    EXPECT_TRUE(rig.host->calls[0]->request.prompt.contains(QStringLiteral("one")));
    EXPECT_TRUE(rig.host->calls[0]->request.prompt.contains(QStringLiteral("two")));

    // Accepted while the chat is not muted, so it is already pending when the settings change.
    rig.push(chatMessage(QStringLiteral("g-3"), group, QStringLiteral("user-2"), QStringLiteral("three"), true));
    rig.groupSettings = {{group, GroupSettings{.muted = true}}};
    // Changing the rig's settings is not enough: the connection takes them up on this signal.
    rig.push(frame(QStringLiteral("notify.signal"), {{"type", "agent.config.changed"}, {"event_id", "e1"}}));
    // Well past the ten-second delay, so the count staying at 1 means the pending batch was
    // dropped and not merely late.
    rig.advance(30s);
    EXPECT_EQ(rig.host->calls.size(), 1);
}

TEST(TurnScheduling, mention_mode_keeps_unmentioned_lines_as_prior_context) {
    ConnectionRig rig;
    rig.connect();
    const QString group = QStringLiteral("g1");
    rig.groupSettings = {{group, GroupSettings{.replyMode = QStringLiteral("mention")}}};
    rig.push(frame(QStringLiteral("notify.signal"), {{"type", "agent.config.changed"}, {"event_id", "e1"}}));
    rig.push(chatMessage(QStringLiteral("g-1"), group, QStringLiteral("user-2"), QStringLiteral("background chatter"), true));
    // Past both the delay and the ceiling, so no batch was waiting for the unmentioned line.
    rig.advance(1min);
    EXPECT_TRUE(rig.host->calls.isEmpty());
    // The line is kept as context although it starts nothing, and a later mention carries it into
    // the prompt.
    EXPECT_EQ(rig.connection->priorLines(group).size(), 1);
    rig.push(chatMessage(QStringLiteral("g-2"), group, QStringLiteral("user-3"), QStringLiteral("what do you think?"), true,
                         {kAgentUser}));
    // No time is advanced after the mention: it runs its turn at once.
    ASSERT_EQ(rig.host->calls.size(), 1);
    EXPECT_TRUE(rig.host->calls[0]->request.prompt.contains(QStringLiteral("background chatter")));
}

TEST(TurnScheduling, the_loop_brake_refuses_the_fourth_agent_woken_turn_until_a_person_speaks) {
    ConnectionRig rig;
    // Marks this sender as an agent; senders not listed here count as people for the brake.
    rig.localAgents = {QStringLiteral("agent-2")};
    rig.connect();
    const QString chat = QStringLiteral("dm-agents");
    int id = 0;
    const auto from = [&](const QString& sender) {
        rig.push(chatMessage(QStringLiteral("x%1").arg(++id), chat, sender, QStringLiteral("ping %1").arg(id)));
    };
    // The host is not held, so each turn ends before the next message comes. The fourth message is
    // therefore refused by the brake and not waiting in a queue.
    for (int i = 0; i < 4; ++i) from(QStringLiteral("agent-2"));
    EXPECT_EQ(rig.host->calls.size(), 3);
    // A person's message runs and also resets the count: it is call 4, and the agent's next
    // message is accepted again as call 5.
    from(QStringLiteral("person"));
    EXPECT_EQ(rig.host->calls.size(), 4);
    from(QStringLiteral("agent-2"));
    EXPECT_EQ(rig.host->calls.size(), 5);
}

TEST(TurnScheduling, a_recalled_message_never_reaches_the_agent) {
    struct Case {
        const char* name;
        bool group;
    };
    for (const Case& c : {Case{"queued behind a turn", false}, Case{"in a pending batch", true}}) {
        SCOPED_TRACE(c.name);
        ConnectionRig rig;
        rig.host->hold = true;
        rig.connect();
        const QString chat = c.group ? QStringLiteral("g1") : kOwnerChat;
        // In the direct chat a held turn is needed to keep the next message queued. In the group
        // the batch's delay does that, so no first message is sent.
        if (!c.group) rig.push(chatMessage(QStringLiteral("m0"), chat, kOwner, QStringLiteral("busy work")));
        rig.push(chatMessage(QStringLiteral("m1"), chat, kOwner, QStringLiteral("secret typo"), c.group));
        rig.push(frame(QStringLiteral("message.recall"), {{"target_message_id", "m1"}}, {{"chat_id", chat}}));
        // Frees the lane, which is the moment the recalled message would run if it were still
        // queued.
        if (!c.group) rig.host->calls[0]->answer.resolve(answered(QStringLiteral("done")));
        // Long enough for the group's batch to flush, had anything been left in it.
        rig.advance(1min);
        for (const auto& call : rig.host->calls) EXPECT_FALSE(call->request.prompt.contains(QStringLiteral("secret typo")));
        // The one call in the direct chat is the turn that kept it busy; the group's batch had
        // only the recalled message and so makes none.
        EXPECT_EQ(rig.host->calls.size(), c.group ? 0 : 1);
        // A recalled line must not come back through the prior context of a later turn either.
        if (c.group) EXPECT_TRUE(rig.connection->priorLines(chat).isEmpty());
    }
}

TEST(TurnScheduling, wake_turns_run_in_the_owner_chat_and_complete_without_one) {
    {
        // Without a conversation there is no owner chat to run in, so the wake must finish by
        // itself; a task that never completed would leave its caller waiting.
        ConnectionRig rig([](LocalAgentBinding& b) { b.conversationId.clear(); });
        rig.connect();
        runTaskOnFakeTime(rig.connection->runScheduled(QStringLiteral("water the plants")), *rig.scheduler);
        EXPECT_TRUE(rig.host->calls.isEmpty());
    }
    ConnectionRig rig;
    rig.connect();
    runTaskOnFakeTime(rig.connection->runScheduled(QStringLiteral("water the plants"), {QStringLiteral("09:00 stretch")}),
                      *rig.scheduler);
    ASSERT_EQ(rig.host->calls.size(), 1);
    EXPECT_EQ(rig.sentMessages().first().first, kOwnerChat);
    EXPECT_TRUE(rig.host->calls[0]->request.prompt.contains(QStringLiteral("water the plants")));
    EXPECT_EQ(rig.sentTexts(), QStringList{QStringLiteral("reply to 1")});

    // A wake turn whose host throws still completes its caller's wait.
    rig.host->onRun = [](ScriptedHost::Call&) { throw AppException(QStringLiteral("host crashed")); };
    // A wake without a text of its own still starts a turn, hence the second call, and the host's
    // throw does not escape to the caller.
    runTaskOnFakeTime(rig.connection->runScheduled(std::nullopt), *rig.scheduler);
    EXPECT_EQ(rig.host->calls.size(), 2);
}

TEST(TurnScheduling, an_owner_message_the_machine_channel_takes_runs_no_turn) {
    ConnectionRig rig;
    // The connection asks this about the owner's text before it starts a turn; true means the
    // message is dealt with elsewhere.
    rig.machineChannelTakes = [](const QString& text) { return text.startsWith(QStringLiteral("@pipe")); };
    rig.connect();
    rig.push(chatMessage(QStringLiteral("o1"), kOwnerChat, kOwner, QStringLiteral("@pipe build it")));
    rig.push(chatMessage(QStringLiteral("o2"), kOwnerChat, kOwner, QStringLiteral("just for you")));
    // One call for two messages, and it is the second message's, so the taken one was neither run
    // nor left in the lane ahead of it.
    ASSERT_EQ(rig.host->calls.size(), 1);
    EXPECT_TRUE(rig.host->calls[0]->request.prompt.contains(QStringLiteral("just for you")));
}

TEST(TurnScheduling, owner_commands_never_reach_the_agent) {
    ConnectionRig rig;
    rig.connect();
    rig.push(chatMessage(QStringLiteral("c1"), kOwnerChat, kOwner, QStringLiteral("/help")));
    rig.push(chatMessage(QStringLiteral("c2"), kOwnerChat, kOwner, QStringLiteral("/model fast-one")));
    // Both commands are handled by the connection itself, including the one that carries an
    // argument.
    EXPECT_TRUE(rig.host->calls.isEmpty());
    // The same words from someone else are an ordinary message.
    rig.push(chatMessage(QStringLiteral("c3"), QStringLiteral("dm-other"), QStringLiteral("user-2"), QStringLiteral("/help")));
    EXPECT_EQ(rig.host->calls.size(), 1);
}

TEST(TurnScheduling, stop_outcomes) {
    struct Case {
        const char* name;
        bool running;
        /// When the host publishes its stop handle after the turn started; none: never.
        std::optional<std::chrono::seconds> publishAt;
        // How many messages wait behind the running one when the stop comes.
        int queued;
        // Fake time between the pushes and the stop, on the same clock as the handle's publishing.
        std::chrono::seconds stopAt;
        AgentStopOutcome outcome;
    };
    // In the late case the stop comes at 2 seconds and the handle at 4, so the stop has to wait
    // two seconds, inside its bound of five. With no handle at all the bound runs out and the
    // outcome is unsupported.
    const QList<Case> cases = {
        {"nothing running", false, std::nullopt, 0, 0s, AgentStopOutcome::nothingRunning},
        {"a handle published late", true, 4s, 0, 2s, AgentStopOutcome::stopped},
        {"a host that cannot stop", true, std::nullopt, 0, 0s, AgentStopOutcome::unsupported},
        {"stopped with two queued", true, 0s, 2, 1s, AgentStopOutcome::stopped},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ConnectionRig rig;
        rig.host->hold = true;
        int stops = 0;
        const std::shared_ptr<FakeScheduler> scheduler = rig.scheduler;
        rig.host->onRun = [&, scheduler](ScriptedHost::Call& call) {
            if (!c.publishAt) return;
            // Copied out of the call because a late publish runs from a timer, after this function
            // has returned.
            const HostCancelablePublisher publish = call.request.onCancelable;
            const HostCancelAction action = endingStop(call.answer, &stops);
            // A zero delay publishes within the call itself, so the handle is there before any
            // stop can be asked for.
            if (*c.publishAt == 0s)
                publish(action);
            else
                scheduler->singleShot(*c.publishAt, [publish, action] { publish(action); });
        };
        rig.connect();
        if (c.running) {
            // The bound is inclusive: the first message becomes the running turn and the others
            // queue, so two queued takes three pushes.
            for (int i = 0; i <= c.queued; ++i)
                rig.push(chatMessage(QStringLiteral("m%1").arg(i), kOwnerChat, kOwner, QStringLiteral("task %1").arg(i)));
        }
        rig.advance(c.stopAt);
        // Marks where the stop's own replies begin, so that earlier messages are not taken for
        // them.
        const int sentBefore = int(rig.sentTexts().size());
        std::optional<AgentStopOutcome> outcome;
        fireAndForget(
            [](std::shared_ptr<LocalAgentConnectionImpl> connection, std::optional<AgentStopOutcome>& out) -> QCoro::Task<void> {
                // Started without waiting for it, so the test can move fake time while the stop
                // waits for its handle. The outcome lives in the enclosing scope and must stay
                // there until the task ends.
                auto stopping = connection->cancelCurrentTurn(kOwnerChat);
                out = co_await std::move(stopping);
            }(rig.connection, outcome),
            QStringLiteral("test.stop"));
        rig.settle();
        // The wait for a late handle is bounded by five seconds of the scheduler's time.
        for (int i = 0; i < 6 && !outcome; ++i) rig.advance(1s);
        // Checked after up to six seconds, one more than the bound, so an empty value means the
        // stop never finished.
        ASSERT_TRUE(outcome.has_value());
        EXPECT_EQ(*outcome, c.outcome);
        const QStringList replies = rig.sentTexts().mid(sentBefore);
        ASSERT_FALSE(replies.isEmpty());
        switch (c.outcome) {
        case AgentStopOutcome::nothingRunning:
            EXPECT_EQ(replies[0], renderNothingToStop(rig.texts()));
            break;
        case AgentStopOutcome::unsupported:
            EXPECT_EQ(replies[0], renderStopUnsupported(QStringLiteral("Scripted Host"), rig.texts()));
            break;
        case AgentStopOutcome::stopped:
            EXPECT_EQ(stops, 1);
            // The text is given the number of messages that were waiting, so the case with two
            // queued must tell two.
            EXPECT_EQ(replies.last(), renderStopped(c.queued, rig.texts()));
            break;
        }
        if (c.outcome == AgentStopOutcome::unsupported) rig.host->calls[0]->answer.resolve(answered(QStringLiteral("x")));
        // Answers the turns still held open so that none is left waiting when the rig goes away.
        for (const auto& call : rig.host->calls) call->answer.resolve(answered(QStringLiteral("x")));
        rig.settle();
    }
}

TEST(TurnScheduling, a_stop_while_a_card_waits_settles_the_card_with_the_stop_and_nothing_runs) {
    ConnectionRig rig;
    rig.host->hold = true;
    std::optional<bool> approved;
    int stops = 0;
    rig.host->onRun = [&](ScriptedHost::Call& call) {
        // Published before the approval is asked, so the stop finds a handle while the card is
        // open.
        call.request.onCancelable(endingStop(call.answer, &stops));
        Json command = Json::object();
        command["command"] = "make deploy";
        // Asked in the background so that this function can return; the turn then stays open with
        // its card unanswered, as it would with a real host.
        fireAndForget(
            [](HostApprovalCallback ask, HostApprovalRequest request, std::optional<bool>& out) -> QCoro::Task<void> {
                auto asking = ask(std::move(request));
                out = co_await std::move(asking);
            }(call.request.onApproval, HostApprovalRequest{QStringLiteral("Bash"), QStringLiteral("make deploy"),
                                                           JsonValue(std::move(command))},
              approved),
            QStringLiteral("test.approval"));
    };
    rig.connect();
    rig.push(chatMessage(QStringLiteral("m1"), kOwnerChat, kOwner, QStringLiteral("deploy it")));
    ASSERT_EQ(rig.sentTexts().size(), 1) << "the card";
    const auto card = parseAskMarker(rig.sentTexts()[0]);
    // The card's id is needed below to show that the stop's message closes this very card.
    ASSERT_TRUE(card);

    rig.advance(3s);
    rig.push(chatMessage(QStringLiteral("m2"), kOwnerChat, kOwner, QStringLiteral("/stop")));
    // An empty optional is not equal to false, so this checks both that the host got its answer
    // and that the answer was no.
    EXPECT_EQ(approved, false) << "nothing runs";
    EXPECT_EQ(stops, 1);
    const QList<QPair<QString, QString>> after = rig.sentMessages().mid(1);
    ASSERT_EQ(after.size(), 1) << "one message: the stop's";
    EXPECT_EQ(after[0].first, kOwnerChat);
    // The visible words are the plain stop text; the card's settlement travels in the same message
    // as a marker, which is stripped here and read below.
    EXPECT_EQ(stripAskMarkers(after[0].second), renderStopped(0, rig.texts()));
    EXPECT_EQ(parseAskReplyMarker(after[0].second), (AskReplyMarker{card->id, QStringLiteral("stopped")}))
        << "the card reads stopped, not expired";
    // Runs past the card's own lifetime. The count stays at two, the card and the stop, so the
    // expiry of a settled card sends nothing more.
    rig.advance(120s);
    EXPECT_EQ(rig.sentMessages().size(), 2) << "the card's lifetime still answered";
    for (const auto& call : rig.host->calls) call->answer.resolve(answered(QStringLiteral("x")));
    rig.settle();
}

TEST(TurnScheduling, an_owner_stop_bypasses_the_queue) {
    ConnectionRig rig;
    rig.host->hold = true;
    rig.connect();
    rig.push(chatMessage(QStringLiteral("m1"), kOwnerChat, kOwner, QStringLiteral("long job")));
    rig.push(chatMessage(QStringLiteral("m2"), kOwnerChat, kOwner, QStringLiteral("/stop")));
    // This host never publishes a handle, so the stop gives up after its five seconds; six is
    // enough to see the answer.
    rig.advance(6s);
    // The command was not queued behind the held turn. Had it been, it would wait for the very
    // turn it is meant to end.
    EXPECT_EQ(rig.connection->queuedCount(kOwnerChat), 0);
    EXPECT_EQ(rig.sentTexts(), QStringList{renderStopUnsupported(QStringLiteral("Scripted Host"), rig.texts())});
    // The turn was not stopped and is still open, so the test ends it itself.
    rig.host->calls[0]->answer.resolve(answered(QStringLiteral("x")));
    rig.settle();
}

}  // namespace
}  // namespace ostrel::test
