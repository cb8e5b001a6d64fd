// The machine under the pairing pages on fake time: the countdown's ticks and its single expiry,
// polls that fail and go on, the first paired answer that claims the pairing and hands off once
// after the pause, lookups that fail, and a close that silences everything.
#include "app/features/agent/logic/pairing_machine.h"
#include "app/framework/async/run_task.h"
#include "app/framework/errors/app_exception.h"
#include "app/framework/json/json.h"
#include "tests/support/fakes/agent_repository_stub.h"

#include <QHash>
#include <QList>
#include <deque>
#include <limits>
#include <vector>
#include <gtest/gtest.h>

namespace ostrel::test {
namespace {

using namespace std::chrono_literals;

// Answers the agent half of a lookup. With `failing` set, the exception is thrown inside the
// coroutine, so it reaches the caller at the await and not at the call.
class LookedUpAgents final : public AgentRepositoryStub {
public:
    QCoro::Task<AgentInfo> getAgent(const QString& agentId) override {
        if (failing) throw AppException(QStringLiteral("agent lookup down"));
        AgentInfo agent;
        agent.id = agentId;
        // ID "42" gives "usr_42" here, while the direct chat gives "dm_42". The prefix shows which
        // of the two lookups a peer ID came from.
        agent.userId = QStringLiteral("usr_") + agentId;
        agent.nickname = QStringLiteral("Scout");
        co_return agent;
    }
    bool failing = false;
};

/// What one scripted poll does: fail, find nothing yet, or find the agent paired.
enum class PollAnswer { fails, pending, paired };

// Drives a real machine on a fake clock. `startPolling` gives it `pollOnce`, which takes the next
// scripted answer and, once paired, goes through `claimPairing`, `lookUp` and `paired`. Time moves
// only through `scheduler->advance`, and the results collect in `handOffs`, `opening`, `polls` and
// `found`.
class PairingMachineTest : public ::testing::Test {
protected:
    // These members come before `machine` because its constructor takes the scheduler, the agents
    // and the address of `context`, and its callbacks write to the lists below.
    std::shared_ptr<FakeScheduler> scheduler = std::make_shared<FakeScheduler>();
    std::shared_ptr<LookedUpAgents> agents = std::make_shared<LookedUpAgents>();
    QObject context;
    QList<AgentChatHandOff> handOffs;
    QStringList directChatsAsked;
    // Counts runs of the callback given to `paired`. It goes up with the hand-off and stays at
    // zero when the machine is closed first.
    int opening = 0;
    PairingMachine machine{agents, scheduler, &context,
                           [this](QString agentId) -> QCoro::Task<DirectChat> {
                               // This lambda is no coroutine itself: it records the ID during the
                               // call and returns the task of `directChat`. Nothing in that task
                               // depends on the lambda's captures.
                               directChatsAsked.append(agentId);
                               return directChat(QStringLiteral("cnv_") + agentId, QStringLiteral("dm_") + agentId);
                           },
                           [this](AgentChatHandOff handOff) { handOffs.append(handOff); }, QStringLiteral("pairing_test")};

    // Taken from the front, one per poll. Once it is empty, further polls count as pending.
    std::deque<PollAnswer> answers;
    int polls = 0;
    std::optional<PairedAgent> found;

    // The parameters are taken by value so that they live in the coroutine's own frame and not in
    // the caller's temporaries.
    static QCoro::Task<DirectChat> directChat(QString chatId, QString peerId) { co_return DirectChat{chatId, peerId}; }

    /// One poll as a flow writes it: on a paired answer it claims, looks up and hands over.
    QCoro::Task<void> pollOnce() {
        // Counted before the throw and the early return, so failed and pending polls are included
        // in `polls`.
        ++polls;
        const PollAnswer answer = answers.empty() ? PollAnswer::pending : answers.front();
        if (!answers.empty()) answers.pop_front();
        if (answer == PollAnswer::fails) throw AppException(QStringLiteral("poll down"));
        // The claim is tried for a paired answer only. It is refused when an earlier poll has the
        // pairing or the machine is closed, and this poll then ends without a lookup.
        if (answer == PollAnswer::pending || !machine.claimPairing()) co_return;
        auto looking = machine.lookUp(QStringLiteral("42"), QString());
        found = co_await std::move(looking);
        machine.paired({.agentName = found->nickname, .peerId = found->peerId, .conversationId = found->conversationId},
                       [this] { ++opening; });
    }

    // The machine gets a function and not a task, because each interval needs a new run of
    // `pollOnce`.
    void startPolling() { machine.startPolling([this] { return pollOnce(); }, QStringLiteral("test poll")); }
};

TEST_F(PairingMachineTest, the_countdown_ticks_the_time_left_and_expires_once_at_the_deadline) {
    QList<qint64> ticks;
    int expired = 0;
    // With 3500 ms to go, ticks one second apart leave 2500, 1500 and 500 ms. The following second
    // passes the deadline and brings the expiry instead of a fourth tick.
    machine.startCountdown(scheduler->nowMs() + 3500, [&](qint64 left) { ticks.append(left); }, [&] { ++expired; });
    scheduler->advance(3s);
    EXPECT_EQ(ticks, (QList<qint64>{2500, 1500, 500}));
    EXPECT_EQ(expired, 0);
    EXPECT_TRUE(machine.countdownRunning());

    scheduler->advance(1s);
    EXPECT_EQ(expired, 1);
    EXPECT_FALSE(machine.countdownRunning());
    // Ten more seconds show that the timer is really gone: neither the expiry nor a tick comes
    // again.
    scheduler->advance(10s);
    EXPECT_EQ(expired, 1);
    EXPECT_EQ(ticks.size(), 3);
}

TEST_F(PairingMachineTest, failed_polls_go_on_and_the_first_paired_one_hands_off_once_after_the_pause) {
    // One answer per interval: the first poll throws, the second finds nothing and the third is
    // paired.
    answers = {PollAnswer::fails, PollAnswer::pending, PollAnswer::paired};
    // The countdown is started as well so that the test can show the pairing stopping it, along
    // with the polling.
    machine.startCountdown(scheduler->nowMs() + 60'000, [](qint64) {}, [] {});
    startPolling();
    scheduler->advance(kPairingPollInterval * 2);
    EXPECT_EQ(polls, 2);
    EXPECT_TRUE(machine.polling()) << "a failed poll is tried again on the next interval";
    EXPECT_FALSE(machine.pairing());

    scheduler->advance(kPairingPollInterval);
    // `found` stays unset until the claim and both lookups are through, so this guards the
    // dereferences below.
    ASSERT_TRUE(found);
    EXPECT_EQ(found->nickname, "Scout");
    EXPECT_EQ(found->peerId, "usr_42");
    EXPECT_EQ(found->conversationId, "cnv_42");
    EXPECT_TRUE(machine.pairing());
    EXPECT_FALSE(machine.polling());
    EXPECT_FALSE(machine.countdownRunning());
    EXPECT_FALSE(machine.claimPairing()) << "a second poll on its way finds the pairing taken";

    // Stops one millisecond short of the pause, which pins the hand-off to exactly
    // `kAutoOpenDelay` after the pairing.
    scheduler->advance(kAutoOpenDelay - 1ms);
    EXPECT_TRUE(handOffs.isEmpty());
    EXPECT_TRUE(machine.autoOpenPending());
    scheduler->advance(1ms);
    ASSERT_EQ(handOffs.size(), 1);
    EXPECT_EQ(handOffs.first(), (AgentChatHandOff{"Scout", "usr_42", "cnv_42"}));
    EXPECT_EQ(opening, 1);
    // Opening by hand after the automatic hand-off must not hand over again, so the count stays at
    // one.
    machine.openChat();
    scheduler->advance(10s);
    EXPECT_EQ(handOffs.size(), 1);
    EXPECT_EQ(polls, 3);
}

TEST_F(PairingMachineTest, lookups_fill_what_they_can_and_a_named_chat_is_not_looked_up_again) {
    // `directChats` lists the IDs the chat lookup is expected to be asked for. Empty means that it
    // must not be asked at all.
    struct Case {
        bool agentLookupFails;
        QString conversationId;
        PairedAgent expected;
        QStringList directChats;
    };
    // With a chat ID given, only the agent is looked up. Without one, the direct chat supplies
    // "cnv_42". When the agent lookup fails, the name stays empty and the direct chat's peer
    // "dm_42" takes the place of "usr_42".
    const QList<Case> cases = {
        {false, "cnv_given", {"Scout", "usr_42", "cnv_given"}, {}},
        {false, "", {"Scout", "usr_42", "cnv_42"}, {"42"}},
        {true, "", {"", "dm_42", "cnv_42"}, {"42"}},
    };
    for (const Case& c : cases) {
        agents->failing = c.agentLookupFails;
        // The record is cleared per case, as otherwise the "42" of the second case would still be
        // there in the third.
        directChatsAsked.clear();
        const PairedAgent agent = runTask(machine.lookUp(QStringLiteral("42"), c.conversationId));
        EXPECT_EQ(agent.nickname, c.expected.nickname) << c.agentLookupFails << c.conversationId.toStdString();
        EXPECT_EQ(agent.peerId, c.expected.peerId) << c.agentLookupFails << c.conversationId.toStdString();
        EXPECT_EQ(agent.conversationId, c.expected.conversationId) << c.agentLookupFails << c.conversationId.toStdString();
        EXPECT_EQ(directChatsAsked, c.directChats);
    }
}

TEST_F(PairingMachineTest, close_stops_the_timers_the_hand_off_and_its_flows_answers) {
    int expired = 0;
    machine.startCountdown(scheduler->nowMs() + 10'000, [](qint64) {}, [&] { ++expired; });
    startPolling();
    scheduler->advance(kPairingPollInterval);
    ASSERT_EQ(polls, 1);
    // Calls `paired` directly, without a claim, to have a hand-off waiting when the machine is
    // closed.
    machine.paired({.agentName = "Scout"}, [this] { ++opening; });
    ASSERT_TRUE(machine.autoOpenPending());
    // Taken before the close, as a running flow would do. The token held here must turn false when
    // the machine closes, which is how such a flow learns to drop its answer.
    const AliveToken alive = machine.aliveToken();

    machine.close();
    EXPECT_FALSE(alive);
    EXPECT_FALSE(machine.countdownRunning());
    EXPECT_FALSE(machine.polling());
    EXPECT_FALSE(machine.autoOpenPending());
    EXPECT_FALSE(machine.claimPairing());
    // After a close even an explicit request to open the chat hands nothing over.
    machine.openChat();
    // A minute goes past the 10-second deadline and the pending pause, so a timer still running
    // would show in the counts below.
    scheduler->advance(1min);
    EXPECT_EQ(polls, 1);
    EXPECT_EQ(expired, 0);
    EXPECT_TRUE(handOffs.isEmpty());
    EXPECT_EQ(opening, 0);
}

TEST(PairingIdOf, ids_come_as_text_or_whole_numbers_and_anything_else_is_none) {
    struct Case {
        const char* name;
        Json answer;
        QString id;
    };
    // An empty `id` stands for no usable ID. Numbers are accepted only when whole, so 42 becomes
    // "42" while 4.5 is refused and not cut to "4".
    const std::vector<Case> cases{
        {"text", Json{{"agent_id", "agt_1"}}, "agt_1"},
        {"number", Json{{"agent_id", 42}}, "42"},
        {"negative number", Json{{"agent_id", -7}}, "-7"},
        // Past the signed range: read as signed it would come out as "-1".
        {"large unsigned", Json{{"agent_id", std::numeric_limits<quint64>::max()}}, "18446744073709551615"},
        {"fraction", Json{{"agent_id", 4.5}}, ""},
        {"null", Json{{"agent_id", nullptr}}, ""},
        {"boolean", Json{{"agent_id", true}}, ""},
        {"object", Json{{"agent_id", Json{{"id", "agt_1"}}}}, ""},
        {"missing", Json{{"conversation_id", "cnv_1"}}, ""},
        {"not an object", Json::array({"agt_1"}), ""},
    };
    for (const Case& c : cases) EXPECT_EQ(pairingIdOf(c.answer, "agent_id"), c.id) << c.name;
}

}  // namespace
}  // namespace ostrel::test
