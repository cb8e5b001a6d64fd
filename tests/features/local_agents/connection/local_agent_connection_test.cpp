// The local agent connection: connect, tokens, knobs, workspace and the dispatch of frames.
#include "app/features/local_agents/logic/channel/ask_registry.h"
#include "app/features/local_agents/logic/channel/chat_prompts.h"
#include "app/features/local_agents/logic/channel/system_prompt.h"
#include "app/framework/async/fire_and_forget.h"
#include "app/framework/async/run_task.h"
#include "tests/support/message_capture.h"
#include "tests/features/local_agents/connection/connection_rig.h"

#include <gtest/gtest.h>

namespace ostrel::test {
namespace {

using namespace std::chrono_literals;

// Each test builds a ConnectionRig, calls the connection or pushes frames at it, and reads the
// effect from what the rig recorded: sockets opened, frames sent, host calls, refresh calls and
// persisted bindings. Time is fake, so nothing timed happens until `advance` moves the clock,
// while `settle` runs the work that is already due. The rig's scripted answers are read when the
// connection asks for them, so they can be set after construction but before the step that uses
// them; the binding itself is adjusted through the constructor. Tests of redelivery push the same
// message or event id twice and expect a single effect.
TEST(LocalAgentConnection, connects_once_with_the_agent_device_and_token) {
    ConnectionRig rig;
    rig.connect();
    ASSERT_EQ(rig.connection->realtimeStatus(), WsConnStatus::connected);
    rig.connect();
    EXPECT_EQ(rig.channels.count(), 1);
    const Envelope connect = rig.channels.lastLog().sent(QStringLiteral("connect"))[0];
    EXPECT_EQ(connect.payload.get()["token"].get<QString>(), testToken(QStringLiteral("access-0")));
    EXPECT_EQ(connect.payload.get()["device_id"].get<QString>(),
              deriveWsDeviceId(kAgentUser, kOwner, {}, QStringLiteral("test-box")));
}

// A refresh ends in one of three ways: a new pair is adopted and a second socket opened, a refusal
// takes the agent offline with its old token, or a passing failure (500) leaves the first socket
// and token in use.
TEST(LocalAgentConnection, token_refresh_outcomes) {
    struct Case {
        const char* name;
        std::optional<qint64> code;
        /// A pair renewed meanwhile by another holder of the account.
        std::optional<AgentTokens> storedMeanwhile;
        bool online;
        QString token;
        int sockets;
    };
    const QList<Case> cases = {
        {"renewed", std::nullopt, std::nullopt, true, testToken(QStringLiteral("access-1")), 2},
        {"refused with 400", 400, std::nullopt, false, testToken(QStringLiteral("access-0")), 1},
        {"refresh token spent", 10003, std::nullopt, false, testToken(QStringLiteral("access-0")), 1},
        {"spent by a newer refresh", 10003, AgentTokens{testToken(QStringLiteral("access-n")), testToken(QStringLiteral("refresh-n"))}, true,
         testToken(QStringLiteral("access-n")), 2},
        {"service busy", 500, std::nullopt, true, testToken(QStringLiteral("access-0")), 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MessageCapture capture;
        ConnectionRig rig;
        rig.connect();
        // Set after connecting, so it hits only the refresh below. Without a code the service
        // callback issues access-1 and refresh-1.
        if (c.code) rig.refreshFailure = std::make_exception_ptr(AgentConnectException(QStringLiteral("no"), *c.code));
        if (c.storedMeanwhile) {
            // Another holder of the account renews while this refresh is on its way.
            const AgentTokens newer = *c.storedMeanwhile;
            rig.duringRefresh = [&rig, newer] { rig.vault.insert(QStringLiteral("agent-1"), newer); };
        }
        runTaskOnFakeTime(rig.connection->refreshTokens(), *rig.scheduler);
        rig.settle();
        // The status is empty when the agent is offline, so its mere presence is what the row
        // checks.
        EXPECT_EQ(rig.connection->realtimeStatus().has_value(), c.online);
        EXPECT_EQ(rig.connection->binding().accessToken, c.token);
        EXPECT_EQ(rig.channels.count(), c.sockets);
        // One socket comes from `connect`, the other from reopening with the new token, so 2 marks
        // the rows that adopted a pair.
        if (c.sockets == 2) {
            // Both tokens were stored before the new socket was opened, and the new socket uses them.
            ASSERT_EQ(rig.persisted.size(), 1);
            // The rig notes the socket count at the moment of persisting; 1 means the second
            // socket did not exist yet.
            EXPECT_EQ(rig.persisted[0].socketsAtThatTime, 1);
            EXPECT_EQ(rig.persisted[0].binding.accessToken, c.token);
            EXPECT_EQ(rig.persisted[0].binding.refreshToken, rig.connection->binding().refreshToken);
            EXPECT_EQ(rig.channels.lastLog().sent(QStringLiteral("connect"))[0].payload.get()["token"].get<QString>(),
                      c.token);
        } else {
            EXPECT_TRUE(rig.persisted.isEmpty());
        }
        // Tokens must not reach the log whether the refresh succeeds or fails. The capture is
        // created before the rig so that it covers the connecting as well.
        for (const char* name : {"access-0", "refresh-0", "access-1", "refresh-1"})
            EXPECT_FALSE(capture.text().contains(testToken(QLatin1String(name))));
    }
}

TEST(LocalAgentConnection, refreshes_every_six_hours_until_disposed) {
    ConnectionRig rig;
    rig.connect();
    rig.advance(6h);
    EXPECT_EQ(rig.refreshCalls, QStringList{testToken(QStringLiteral("refresh-0"))});
    // The rig's destructor disposes the connection again, so `dispose` has to tolerate a second
    // call.
    runTaskOnFakeTime(rig.connection->dispose(), *rig.scheduler);
    // Twelve hours would hold two more six-hour refreshes if the timer had outlived the disposal.
    rig.advance(12h);
    EXPECT_EQ(rig.refreshCalls.size(), 1);
    EXPECT_FALSE(rig.connection->realtimeStatus().has_value());
}

TEST(LocalAgentConnection, an_expired_token_refused_by_the_service_is_refreshed_at_once) {
    ConnectionRig rig;
    // Has to be queued before connecting, because the first handshake uses it up; the next one
    // succeeds.
    rig.channels.helloFailures = {QStringLiteral("authentication failed")};
    rig.connect();
    // The clock has not been advanced, so this refresh comes from the refused handshake and not
    // from the six-hour timer.
    EXPECT_EQ(rig.refreshCalls, QStringList{testToken(QStringLiteral("refresh-0"))});
    EXPECT_EQ(rig.connection->realtimeStatus(), WsConnStatus::connected);
    EXPECT_EQ(rig.channels.lastLog().sent(QStringLiteral("connect"))[0].payload.get()["token"].get<QString>(),
              testToken(QStringLiteral("access-1")));
    ASSERT_EQ(rig.persisted.size(), 1);
    EXPECT_EQ(rig.persisted[0].binding.refreshToken, testToken(QStringLiteral("refresh-1")));
}

TEST(LocalAgentConnection, adopts_owner_knobs_only_of_the_same_agent) {
    ConnectionRig rig([](LocalAgentBinding& b) {
        b.model = QStringLiteral("old-model");
        b.character = QStringLiteral("calm");
    });
    LocalAgentBinding other = rig.connection->binding();
    other.agentId = QStringLiteral("agent-2");
    other.model = QStringLiteral("new-model");
    // The differing agent id makes the connection ignore the whole binding, so the new model must
    // not show up.
    rig.connection->adoptOwnerKnobs(other);
    EXPECT_EQ(rig.connection->binding().model, QStringLiteral("old-model"));

    LocalAgentBinding same = rig.connection->binding();
    // The two resets end differently: a missing model is adopted and clears "old-model", while a
    // missing character leaves "calm" in place.
    same.model.reset();
    same.effort = QStringLiteral("high");
    same.character.reset();
    same.nickname = QStringLiteral("Renamed");
    rig.connection->adoptOwnerKnobs(same);
    EXPECT_EQ(rig.connection->binding().model, std::nullopt);
    EXPECT_EQ(rig.connection->binding().effort, QStringLiteral("high"));
    EXPECT_EQ(rig.connection->binding().character, QStringLiteral("calm"));
    EXPECT_EQ(rig.connection->binding().nickname, QStringLiteral("Renamed"));
    // Adopting knobs changes only the binding in memory; the connection does not write it back.
    EXPECT_TRUE(rig.persisted.isEmpty());

    // The next permission card names the agent as it is called now.
    rig.connect();
    // The question stays open until it is answered, so the test starts it without waiting for its
    // result and looks only at the card that was sent.
    fireAndForget(rig.connection->asks().askPermission(JsonValue(Json{{"command", "make"}}), QString(), QStringLiteral("Bash")),
                  QStringLiteral("test.ask"));
    rig.settle();
    const QStringList sent = rig.sentTexts();
    ASSERT_FALSE(sent.isEmpty());
    EXPECT_TRUE(sent.last().contains(rig.texts().localAgentAskPermissionTitle(QStringLiteral("Renamed")))) << sent.last().toStdString();
}

TEST(LocalAgentConnection, profile_skills_go_to_the_home_of_the_bindings_profile) {
    struct Case {
        const char* name;
        std::optional<QString> profile;
        bool needsSkills;
        QStringList lookups;
        bool placed;
    };
    // An unset profile is looked up as "default". A profile without a home is looked up but gets
    // nothing placed, and a host that needs no profile skills causes no lookup at all.
    const QList<Case> cases = {
        {"named profile", QStringLiteral("work"), true, {QStringLiteral("work")}, true},
        {"no profile means default", std::nullopt, true, {QStringLiteral("default")}, true},
        {"a profile without a home", QStringLiteral("gone"), true, {QStringLiteral("gone")}, false},
        {"a host without profile skills", QStringLiteral("work"), false, {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ConnectionRig rig([&](LocalAgentBinding& b) { b.hostProfile = c.profile; });
        rig.host->profileSkills = c.needsSkills;
        rig.profileHomes = {{QStringLiteral("work"), QStringLiteral("/homes/work")},
                            {QStringLiteral("default"), QStringLiteral("/homes/default")}};
        runTaskOnFakeTime(rig.connection->prepareWorkspace(), *rig.scheduler);
        EXPECT_EQ(rig.profileLookups, c.lookups);
        // Stops the row on a wrong count, which keeps the index 0 below within range.
        ASSERT_EQ(rig.skillPlacements.size(), c.placed ? 1 : 0);
        if (c.placed) {
            // The home is found by the name that was looked up: for the unset profile that is
            // "default", hence /homes/default.
            EXPECT_EQ(rig.skillPlacements[0].first, rig.profileHomes.value(c.lookups[0]));
            EXPECT_EQ(rig.skillPlacements[0].second, rig.workspace.path() + QStringLiteral("/ostrel/skills"));
        }
    }
}

TEST(LocalAgentConnection, run_owner_turn_needs_a_live_undisposed_connection_and_runs_an_id_once) {
    ConnectionRig rig;
    // Refused because nothing is connected yet. The refusal must not use up the id, since m1 runs
    // right after connecting.
    EXPECT_FALSE(runTaskOnFakeTime(rig.connection->runOwnerTurn(QStringLiteral("hi"), QStringLiteral("m1"), {}, QStringLiteral("Owner")),
                                   *rig.scheduler));
    rig.connect();
    EXPECT_TRUE(runTaskOnFakeTime(rig.connection->runOwnerTurn(QStringLiteral("hi"), QStringLiteral("m1"), {}, QStringLiteral("Owner")),
                                  *rig.scheduler));
    rig.settle();
    // A repeated id still reports true although it starts nothing; the host call count below stays
    // at 1.
    EXPECT_TRUE(runTaskOnFakeTime(rig.connection->runOwnerTurn(QStringLiteral("hi"), QStringLiteral("m1"), {}, QStringLiteral("Owner")),
                                  *rig.scheduler));
    rig.settle();
    EXPECT_EQ(rig.host->calls.size(), 1);
    EXPECT_EQ(rig.sentTexts(), QStringList{QStringLiteral("reply to 1")});
    runTaskOnFakeTime(rig.connection->dispose(), *rig.scheduler);
    // Uses the fresh id m2, so the false result comes from the disposal and not from a repeated
    // id.
    EXPECT_FALSE(runTaskOnFakeTime(rig.connection->runOwnerTurn(QStringLiteral("again"), QStringLiteral("m2"), {}, QStringLiteral("Owner")),
                                   *rig.scheduler));
}

TEST(LocalAgentConnection, a_batch_replayed_after_a_reconnect_starts_no_second_turn) {
    ConnectionRig rig;
    rig.connect();
    // The batch carries complete message frames. This one has sequence number 11 and is reused
    // unchanged for the replay.
    const Json items = Json::array({chatMessage(QStringLiteral("m1"), kOwnerChat, kOwner, QStringLiteral("hello"), false, {}, 11).toJson()});
    rig.push(frame(QStringLiteral("offline.batch"), {{"batch_id", 1}, {"items", items}}));
    ASSERT_EQ(rig.host->calls.size(), 1);
    EXPECT_EQ(rig.channels.lastLog().sent(QStringLiteral("offline.ack")).size(), 1);

    // The service drops the socket before the acknowledgement counted, and replays the batch.
    rig.channels.last().end(1006);
    // Long enough on the fake clock for the reconnect to happen; without advancing, the second
    // socket would not be there to take the replay.
    rig.advance(30s);
    ASSERT_EQ(rig.channels.count(), 2);
    ASSERT_EQ(rig.connection->realtimeStatus(), WsConnStatus::connected);
    // From here `lastLog` belongs to the second socket, so the single offline.ack expected below
    // is the one for the replay, not the earlier one.
    rig.push(frame(QStringLiteral("offline.batch"), {{"batch_id", 1}, {"items", items}}));
    // The record of handled messages has to outlive the socket, otherwise the replay would make
    // this 2.
    EXPECT_EQ(rig.host->calls.size(), 1);
    // Handled or not, the replayed frame is acknowledged again so the service can delete it.
    EXPECT_EQ(rig.channels.lastLog().sent(QStringLiteral("offline.ack")).size(), 1);
    EXPECT_FALSE(rig.channels.lastLog().sent(QStringLiteral("message.cursor_ack")).isEmpty());
}

TEST(LocalAgentConnection, a_redelivered_answer_settles_no_newer_card_and_starts_no_turn) {
    ConnectionRig rig;
    rig.connect();
    const QList<AskOption> options{{QStringLiteral("Yes"), false}, {QStringLiteral("No"), false}};
    // Shared, because the detached coroutine writes the answer after the call that started it has
    // returned.
    auto first = std::make_shared<std::optional<AskAnswer>>();
    // The lambda captures nothing and takes its state as parameters, which the coroutine frame
    // keeps. Captures would live in the temporary lambda and be gone once the coroutine resumes.
    fireAndForget(
        [](std::shared_ptr<LocalAgentConnectionImpl> c, QList<AskOption> o, std::shared_ptr<std::optional<AskAnswer>> out)
            -> QCoro::Task<void> {
            auto asking = c->asks().askChoice(o, QString(), QStringLiteral("First?"));
            *out = co_await std::move(asking);
        }(rig.connection, options, first),
        QStringLiteral("test.ask1"));
    rig.settle();
    rig.push(chatMessage(QStringLiteral("a1"), kOwnerChat, kOwner, QStringLiteral("1")));
    ASSERT_TRUE(first->has_value());
    // The owner answers with the number counted from one, so "1" selects index 0.
    EXPECT_EQ((*first)->index, 0);

    auto second = std::make_shared<std::optional<AskAnswer>>();
    fireAndForget(
        [](std::shared_ptr<LocalAgentConnectionImpl> c, QList<AskOption> o, std::shared_ptr<std::optional<AskAnswer>> out)
            -> QCoro::Task<void> {
            auto asking = c->asks().askChoice(o, QString(), QStringLiteral("Second?"));
            *out = co_await std::move(asking);
        }(rig.connection, options, second),
        QStringLiteral("test.ask2"));
    rig.settle();
    // The same message id that answered the first card. Its text would fit the second card too, so
    // only the id tells it apart from a new answer.
    rig.push(chatMessage(QStringLiteral("a1"), kOwnerChat, kOwner, QStringLiteral("1")));
    EXPECT_FALSE(second->has_value());
    EXPECT_TRUE(rig.connection->asks().hasPending());
    // The repeated answer must not fall through to the host as an ordinary message either.
    EXPECT_TRUE(rig.host->calls.isEmpty());
    // Ends the open question so that its coroutine finishes while the rig still exists; the settle
    // afterwards lets it resume.
    rig.connection->asks().cancelPending();
    rig.settle();
}

TEST(LocalAgentConnection, signals_run_their_handler_once_per_event_id) {
    ConnectionRig rig;
    rig.connect();
    // Changed after connecting, so the connection can learn of the muted group only by fetching
    // again when the signal arrives.
    rig.groupSettings = {{QStringLiteral("g1"), GroupSettings{.muted = true}}};
    const Envelope changed = frame(QStringLiteral("notify.signal"), {{"type", "agent.config.changed"}, {"event_id", "e1"}});
    rig.push(changed);
    EXPECT_TRUE(rig.connection->groupSettings().forChat(QStringLiteral("g1")).muted);
    // Emptying the source makes a second run visible: if e1 were handled again, the fetch would
    // return nothing and g1 would no longer be muted.
    rig.groupSettings.clear();
    rig.push(changed);
    EXPECT_TRUE(rig.connection->groupSettings().forChat(QStringLiteral("g1")).muted);

    // Being added to a group starts one turn whose reply goes to that group. The second frame
    // repeats e2 and must add neither a turn nor a message.
    rig.push(frame(QStringLiteral("notify.signal"),
                   {{"type", "conversation.member_added"}, {"entity_id", "g2"}, {"event_id", "e2"}}));
    rig.push(frame(QStringLiteral("notify.signal"),
                   {{"type", "conversation.member_added"}, {"entity_id", "g2"}, {"event_id", "e2"}}));
    ASSERT_EQ(rig.host->calls.size(), 1);
    EXPECT_EQ(rig.sentMessages(), (QList<QPair<QString, QString>>{{QStringLiteral("g2"), QStringLiteral("reply to 1")}}));
}

TEST(LocalAgentConnection, event_frames_lead_to_their_turns_or_evictions) {
    ConnectionRig rig;
    rig.connect();
    const Envelope permission =
        frame(QStringLiteral("message.send"),
              {{"message_id", "p1"},
               {"metadata",
                {{"kind", "permission_result"}, {"request_id", "r1"}, {"operation", "post_moment"}, {"outcome", "approved"}}},
               {"message", {{"body", {{"fragments", Json::array({Json{{"kind", "text"}, {"text", "ok"}}})}}}}}},
              {{"chat_id", kOwnerChat}, {"chat_type", "direct"}, {"sender", {{"id", "system"}}}});
    rig.push(permission);
    // The repeat carries the same message id p1, so the two pushes count for one turn.
    rig.push(permission);
    rig.push(frame(QStringLiteral("notify.signal"),
                   {{"type", "moment.comment.replied"}, {"entity_id", "mo-1"}, {"event_id", "e9"}}));
    // One turn for the permission result and one for the comment reply. The assertion also guards
    // the two indexes below.
    ASSERT_EQ(rig.host->calls.size(), 2);
    // Each event prompt, followed by the notices of a turn without tools.
    const QString notices = QStringLiteral("\n\n") + toolsUnavailablePrompt();
    EXPECT_EQ(rig.host->calls[0]->request.prompt,
              renderPermissionOutcomePrompt(PermissionOutcome{QStringLiteral("r1"), QStringLiteral("post_moment"),
                                                              QStringLiteral("approved"), QString()}) + notices);
    EXPECT_EQ(rig.host->calls[1]->request.prompt, renderMomentCommentPrompt(QStringLiteral("mo-1"), true) + notices);
    // The comment signal names a moment and not a chat, yet its reply goes to the owner's chat
    // like that of the permission result.
    for (const auto& [chat, text] : rig.sentMessages()) EXPECT_EQ(chat, kOwnerChat);

    // A dissolved group's pending batch never runs.
    rig.push(chatMessage(QStringLiteral("g-1"), QStringLiteral("g1"), QStringLiteral("user-2"), QStringLiteral("hi"), true));
    // Arrives before the clock moves, while the group message is still waiting for its turn.
    rig.push(frame(QStringLiteral("notify.signal"),
                   {{"type", "conversation.dissolved"}, {"entity_id", "g1"}, {"event_id", "e10"}}));
    // Gives the waiting group message ample time to start a turn. The count staying at 2 shows it
    // was dropped and not merely delayed.
    rig.advance(std::chrono::minutes(1));
    EXPECT_EQ(rig.host->calls.size(), 2);
    // The eviction clears the lines remembered for the group along with its pending batch.
    EXPECT_TRUE(rig.connection->priorLines(QStringLiteral("g1")).isEmpty());
}

TEST(LocalAgentConnection, metadata_invalidations_refresh_the_behaviour_only_when_it_may_have_changed) {
    struct Case {
        const char* name;
        Json scope;
        int fetches;
    };
    // Only a scope known to leave the behaviour alone skips the fetch. An unknown key or an empty
    // scope might concern it, so both fetch once.
    const QList<Case> cases = {
        {"title only", Json::array({"title"}), 0},
        {"title and an unknown key", Json::array({"title", "pinned"}), 1},
        {"behaviour", Json::array({"behavior"}), 1},
        {"no scope", Json::array(), 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ConnectionRig rig;
        rig.connect();
        // Connecting may already have fetched the behaviour, so only the difference from here on
        // is counted.
        const int before = rig.behaviorFetches;
        rig.push(frame(QStringLiteral("chat.metadata.invalidated"), {{"scope", c.scope}}, {{"chat_id", "g1"}}));
        EXPECT_EQ(rig.behaviorFetches - before, c.fetches);
    }
    ConnectionRig rig;
    rig.connect();
    // The fetched text has to reach the system prompt, not just be requested. The fallback to an
    // empty string turns a missing prompt into a failed check instead of an exception.
    EXPECT_TRUE(rig.connection->systemPrompt().value_or(QString()).contains(QStringLiteral("Be brief.")));
}

}  // namespace
}  // namespace ostrel::test
