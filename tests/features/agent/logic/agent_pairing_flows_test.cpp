// The pairing page's and the image-creation page's state holders against a scripted agent service
// on fake time: codes, countdowns and their renewal, polls that overlap or fail, the hand-off into
// the chat (once, after 1.2 s), the 15-minute limit, and connect codes kept out of log lines.
#include "app/core/network/api_exception.h"
#include "app/features/agent/logic/agent_image_creation_flow.h"
#include "app/features/agent/logic/connect_agent_flow.h"
#include "app/framework/async/event_loop.h"
#include "app/framework/json/json.h"
#include "tests/core/services/prefs/test_gate.h"
#include "tests/support/fakes/agent_repository_stub.h"
#include "tests/support/message_capture.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <deque>
#include <gtest/gtest.h>

namespace ostrel::test {
namespace {

using namespace std::chrono_literals;

/// One scripted answer: data, or a failure, released at once or held until the test opens it.
struct Scripted {
    // Read only when `error` is null.
    Json data;
    std::exception_ptr error;
    // Null means the answer is released at once. A held answer can be data or a failure, since the
    // gate is awaited before either is used.
    std::shared_ptr<Gate> gate;
};

Scripted ok(Json data) { return {std::move(data), nullptr, nullptr}; }
Scripted failing(std::exception_ptr error) { return {Json(), std::move(error), nullptr}; }

// Each scripted call notes itself in `calls` before it waits for an answer, so a request that is
// still held already counts as made. Every kind of request has its own queue, and a test can
// therefore script codes and polls independently of how they interleave.
class ScriptedAgents final : public AgentRepositoryStub {
public:
    QCoro::Task<JsonValue> createConnectCode(bool force) override {
        // Both spellings contain "code", so filtering `calls` by that word and comparing with a
        // list of plain "code" entries also proves that no request was forced.
        calls.append(force ? QStringLiteral("code forced") : QStringLiteral("code"));
        co_return co_await next(codes);
    }
    QCoro::Task<JsonValue> pollConnectStatus(const QString& code) override {
        calls.append(QStringLiteral("status ") + code);
        co_return co_await next(statuses);
    }
    // Answers at once and without a script. An id missing from the hashes yields an empty user id
    // and nickname, not a failure.
    QCoro::Task<AgentInfo> getAgent(const QString& agentId) override {
        calls.append(QStringLiteral("agent ") + agentId);
        AgentInfo agent;
        agent.id = agentId;
        agent.userId = agentUsers.value(agentId);
        agent.nickname = agentNames.value(agentId);
        co_return agent;
    }
    QCoro::Task<void> reportCodeCopied(const QString& code, const QString& source) override {
        calls.append(QStringLiteral("copied ") + code + u' ' + source);
        co_return;
    }
    QCoro::Task<JsonValue> pollImageInstanceStatus(const QString& instance) override {
        calls.append(QStringLiteral("instance ") + instance);
        co_return co_await next(instances);
    }
    QCoro::Task<JsonValue> pollImagePairing(const QString& instance) override {
        calls.append(QStringLiteral("pairing ") + instance);
        co_return co_await next(pairings);
    }

    // In call order, each entry being the kind of request followed by its arguments. Tests count
    // exact entries or filter by a substring, so rewording an entry changes what they match.
    QStringList calls;
    std::deque<Scripted> codes;
    std::deque<Scripted> statuses;
    std::deque<Scripted> instances;
    std::deque<Scripted> pairings;
    QHash<QString, QString> agentUsers;
    QHash<QString, QString> agentNames;

private:
    /// The next scripted answer; with none left, the last kind of answer stands ("pending").
    static QCoro::Task<JsonValue> next(std::deque<Scripted>& queue) {
        // One fallback object serves all the polls: it carries the negative field of the connect
        // status, the instance status and the pairing answer together. Tests can thus let polling
        // run on without scripting each tick.
        Scripted answer = queue.empty() ? ok(Json{{"status", "pending"}, {"current_state", "starting"}, {"paired", false}})
                                        : std::move(queue.front());
        // The answer leaves the queue before the gate is awaited. An overlapping poll then takes
        // the next answer instead of the held one, and a test may clear the queue while a call is
        // waiting.
        if (!queue.empty()) queue.pop_front();
        if (answer.gate) co_await *answer.gate;
        if (answer.error) std::rethrow_exception(answer.error);
        co_return JsonValue(std::move(answer.data));
    }
};

class PairingFlowTest : public ::testing::Test {
protected:
    std::shared_ptr<FakeScheduler> scheduler = std::make_shared<FakeScheduler>();
    std::shared_ptr<ScriptedAgents> agents = std::make_shared<ScriptedAgents>();
    QList<AgentChatHandOff> handOffs;
    // Agent ids in the order they were looked up; an empty list proves that no lookup was made.
    QStringList directChatsAsked;

    // The lambda is deliberately not a coroutine: it records the id and hands over to `resolved`,
    // whose by-value parameters live in its own coroutine frame. A coroutine lambda would reach
    // `this` through the lambda object, which might be gone by the time it resumes. For agent "42"
    // the result is chat "cnv_42" and peer "usr_42".
    AgentDirectChatLookup directChats() {
        return [this](QString agentId) -> QCoro::Task<DirectChat> {
            directChatsAsked.append(agentId);
            return resolved(QStringLiteral("cnv_") + agentId, QStringLiteral("usr_") + agentId);
        };
    }
    static QCoro::Task<DirectChat> resolved(QString chatId, QString peerId) { co_return DirectChat{chatId, peerId}; }

    // The error formatter adds a fixed prefix, so a test can tell that the message passed through
    // it. Hand-offs are collected rather than acted on, which makes a duplicate visible as a
    // second entry.
    std::unique_ptr<ConnectAgentController> connectController() {
        return std::make_unique<ConnectAgentController>(
            agents, scheduler, directChats(), [](const QString& error) { return QStringLiteral("Couldn't get connect code: ") + error; },
            [this](AgentChatHandOff handOff) { handOffs.append(handOff); });
    }
    // The name is given up front here, while the connect controller has to learn it from the
    // agent.
    std::unique_ptr<AgentImageCreationController> creationController() {
        return std::make_unique<AgentImageCreationController>(agents, scheduler, QStringLiteral("inst-1"),
                                                              QStringLiteral("Tutor"), directChats(),
                                                              [this](AgentChatHandOff handOff) { handOffs.append(handOff); });
    }
    // Runs the queued continuations without moving the fake clock. It is needed after a request or
    // an opened gate, before the state is checked.
    void settle() { drainEvents(); }
    // An absolute expiry in whole epoch seconds, counted from the fake time at the moment of the
    // call and not from when the code is handed out.
    qint64 inSeconds(qint64 seconds) const { return (scheduler->nowMs() / 1000) + seconds; }
};

// ---- Connect page ------------------------------------------------------------------------------

TEST_F(PairingFlowTest, a_code_counts_down_and_an_expired_one_is_renewed_without_force) {
    // The first code says nothing of its expiry: 30 minutes. The second one expires in 90 s.
    agents->codes.push_back(ok(Json{{"code", "K1"}}));
    // Counted from the start of the test: 1800 + 90 = 1890 s. K2 is handed out when K1 runs out at
    // 1800 s, which leaves it 90 s.
    agents->codes.push_back(ok(Json{{"code", "K2"}, {"expires_at", inSeconds(30 * 60 + 90)}}));
    // The same kind of expiry as for K2, but sent as a string of digits.
    agents->codes.push_back(ok(Json{{"code", "K3"}, {"expires_at", std::to_string(inSeconds(60 * 60))}}));
    auto controller = connectController();
    controller->requestCode(false);
    settle();
    ASSERT_EQ(controller->state().code, QStringLiteral("K1"));
    EXPECT_EQ(controller->state().remainingMs, 30 * 60 * 1000);

    scheduler->advance(10s);
    EXPECT_EQ(controller->state().remainingMs, (30 * 60 - 10) * 1000);
    // Polls run every 3 s and the first waits a full interval: 3, 6 and 9 s make three within 10
    // s.
    EXPECT_EQ(agents->calls.count(QStringLiteral("status K1")), 3);

    // Brings the clock to exactly 1800 s, the end of K1's default life. No status is scripted, so
    // every poll on the way answers "pending".
    scheduler->advance(30min - 10s);
    ASSERT_EQ(controller->state().code, QStringLiteral("K2"));
    EXPECT_EQ(agents->calls.filter(QStringLiteral("code")), (QStringList{"code", "code"}));
    EXPECT_EQ(controller->state().remainingMs, 30 * 60 * 1000);

    // The old code is no longer asked about; the new one is.
    const qsizetype k1Polls = agents->calls.count(QStringLiteral("status K1"));
    scheduler->advance(6s);
    EXPECT_EQ(agents->calls.count(QStringLiteral("status K1")), k1Polls);
    // Polling starts afresh with the new code: 1803 and 1806 s.
    EXPECT_EQ(agents->calls.count(QStringLiteral("status K2")), 2);
    // K2 ends at 1890 s and the clock stands at 1806 s, so 84 s are left.
    EXPECT_EQ(controller->state().remainingMs, 84'000);
    scheduler->advance(84s);
    EXPECT_EQ(controller->state().code, QStringLiteral("K3")) << "the 90 s code expired and a third was asked for";
    EXPECT_EQ(agents->calls.filter(QStringLiteral("code")), (QStringList{"code", "code", "code"}));
    EXPECT_FALSE(agents->calls.contains(QStringLiteral("code forced")));
}

TEST_F(PairingFlowTest, pairing_stops_the_countdown_and_opens_the_chat_once_after_the_pause) {
    agents->codes.push_back(ok(Json{{"code", "K1"}}));
    agents->statuses.push_back(ok(Json{{"status", "pending"}}));
    // The id arrives as a number, yet the lookups below are keyed by the text "42", so the flow
    // has to turn it into a string.
    agents->statuses.push_back(ok(Json{{"status", "paired"}, {"agent_id", 42}}));
    agents->agentUsers.insert("42", "usr_agent42");
    agents->agentNames.insert("42", "Scout");
    auto controller = connectController();
    controller->requestCode(false);
    settle();
    controller->codeCopied(QStringLiteral("command"));
    settle();
    EXPECT_TRUE(controller->state().copied);
    EXPECT_TRUE(agents->calls.contains(QStringLiteral("copied K1 command")));

    // The poll at 3 s takes "pending" and the one at 6 s takes "paired".
    scheduler->advance(6s);
    ASSERT_TRUE(controller->state().connected);
    EXPECT_EQ(controller->state().agentName, "Scout");
    // The user id from getAgent wins over the peer id of the direct chat lookup, which would have
    // been "usr_42".
    EXPECT_EQ(controller->state().peerId, "usr_agent42");
    // Without a conversation id in the answer the direct chat is resolved from the agent id.
    EXPECT_EQ(controller->state().conversationId, "cnv_42");
    EXPECT_FALSE(controller->countdownRunning());
    EXPECT_FALSE(controller->polling());
    // Kept to show at the end that the countdown stays frozen once paired, even after more than
    // ten further seconds.
    const qint64 remaining = controller->state().remainingMs;

    // The two steps pin the pause to 1200 ms: nothing at 1199, the hand-off on the next
    // millisecond.
    scheduler->advance(1199ms);
    EXPECT_TRUE(handOffs.isEmpty());
    scheduler->advance(1ms);
    ASSERT_EQ(handOffs.size(), 1);
    EXPECT_EQ(handOffs[0], (AgentChatHandOff{"Scout", "usr_agent42", "cnv_42"}));
    // The chat was already handed over by the timer, so asking for it by hand must not add a
    // second entry.
    controller->openChat();
    scheduler->advance(10s);
    EXPECT_EQ(handOffs.size(), 1);
    EXPECT_EQ(controller->state().remainingMs, remaining);
}

TEST_F(PairingFlowTest, open_chat_before_the_pause_hands_off_once) {
    agents->codes.push_back(ok(Json{{"code", "K1"}}));
    // "connected" is accepted as a success just like "paired", and a conversation id in the answer
    // is used as it is.
    agents->statuses.push_back(ok(Json{{"status", "connected"}, {"conversation_id", "cnv_given"}}));
    auto controller = connectController();
    controller->requestCode(false);
    settle();
    scheduler->advance(3s);
    ASSERT_TRUE(controller->state().connected);
    // No agent id: the name stays "Agent" and nothing is looked up.
    EXPECT_EQ(controller->state().agentName, "Agent");
    EXPECT_TRUE(directChatsAsked.isEmpty());
    // Three triggers compete here: two calls by hand and the 1.2 s timer, which the 5 s advance
    // would let fire. Only the first may count.
    controller->openChat();
    controller->openChat();
    scheduler->advance(5s);
    ASSERT_EQ(handOffs.size(), 1);
    EXPECT_EQ(handOffs[0].conversationId, "cnv_given");
}

TEST_F(PairingFlowTest, two_overlapping_polls_that_both_see_the_pairing_open_the_chat_once) {
    agents->codes.push_back(ok(Json{{"code", "K1"}}));
    // The service is slow: the first poll is still on its way when the second one starts.
    auto slow = std::make_shared<Gate>();
    // The poll at 3 s takes this answer and waits at the gate; the poll at 6 s takes the next one
    // and gets through first.
    agents->statuses.push_back({Json{{"status", "paired"}, {"agent_id", "agt_1"}}, nullptr, slow});
    agents->statuses.push_back(ok(Json{{"status", "paired"}, {"agent_id", "agt_1"}}));
    auto controller = connectController();
    controller->requestCode(false);
    settle();
    scheduler->advance(6s);
    ASSERT_TRUE(controller->state().connected);
    // Now the first poll also reports the pairing, after the state is already connected. The
    // counts of 1 below show that this answer is dropped before any lookup is repeated, not just
    // before the second hand-off.
    slow->release();
    settle();
    scheduler->advance(5s);
    EXPECT_EQ(handOffs.size(), 1);
    EXPECT_EQ(agents->calls.count(QStringLiteral("agent agt_1")), 1);
    EXPECT_EQ(directChatsAsked, QStringList{"agt_1"});
}

TEST_F(PairingFlowTest, a_failed_request_shows_the_error_and_retry_asks_again_without_force) {
    agents->codes.push_back(failing(std::make_exception_ptr(ApiException(10001, QStringLiteral("Too many codes")))));
    agents->codes.push_back(ok(Json{{"code", ""}}));
    agents->codes.push_back(ok(Json{{"code", "K3"}}));
    auto controller = connectController();
    controller->requestCode(false);
    settle();
    ASSERT_TRUE(controller->state().error);
    EXPECT_TRUE(controller->state().error->startsWith("Couldn't get connect code: ")) << controller->state().error->toStdString();
    // With no code there is nothing to count down or to ask about, so neither timer may be left
    // running after a failure.
    EXPECT_FALSE(controller->countdownRunning());
    EXPECT_FALSE(controller->polling());

    controller->requestCode(false);
    settle();
    ASSERT_TRUE(controller->state().error) << "an empty code counts as a failure";
    controller->requestCode(false);
    settle();
    EXPECT_EQ(controller->state().code, QStringLiteral("K3"));
    // A successful request also has to clear the error of the previous one.
    EXPECT_FALSE(controller->state().error);
    EXPECT_EQ(agents->calls.filter(QStringLiteral("code")), (QStringList{"code", "code", "code"}));
}

TEST_F(PairingFlowTest, connect_codes_stay_out_of_log_lines_and_error_texts) {
    const QString code = QStringLiteral("SECRET-CODE-93");
    agents->codes.push_back(ok(Json{{"code", code}}));
    // Failures that echo the request path, as transport errors and proxies do.
    const QString path = QStringLiteral("/v1/agents/connect-codes/") + code;
    // The two status failures carry the code in different places: this one in the transport
    // message, the next in both the message and the path of an API error. The third failure
    // belongs to the code request itself, whose text reaches the page as well as the log.
    agents->statuses.push_back(failing(std::make_exception_ptr(
        TransportException(TransportFailureKind::connectionError, QStringLiteral("GET ") + path + " refused"))));
    agents->statuses.push_back(failing(std::make_exception_ptr(ApiException(404, "no code " + code, path))));
    agents->codes.push_back(failing(std::make_exception_ptr(ApiException(500, "code " + code + " still active"))));
    // Set up before the controller, so that every line it logs is captured.
    MessageCapture log;
    auto controller = connectController();
    controller->requestCode(false);
    settle();
    // Polls at 3 and 6 s use up both failures.
    scheduler->advance(6s);
    EXPECT_FALSE(controller->state().connected);
    EXPECT_TRUE(controller->polling()) << "a failing poll is retried on the next tick";
    // Forced while K1's successor is not yet due; it meets the scripted 500, whose message repeats
    // the code.
    controller->requestCode(true);
    settle();
    ASSERT_TRUE(controller->state().error);
    EXPECT_FALSE(controller->state().error->contains(code)) << controller->state().error->toStdString();
    // Keeps the next check from passing on an empty log: there were three failures, two polls and
    // one request.
    EXPECT_GE(log.lines().size(), 3);
    EXPECT_FALSE(log.text().contains(code)) << log.text().toStdString();
}

TEST_F(PairingFlowTest, a_closed_page_changes_nothing_when_late_answers_arrive) {
    auto held = std::make_shared<Gate>();
    agents->codes.push_back({Json{{"code", "K1"}}, nullptr, held});
    auto controller = connectController();
    controller->requestCode(false);
    settle();
    // Closed while the request is still held at the gate, so the answer released next resumes into
    // a page that is gone.
    controller->close();
    held->release();
    settle();
    EXPECT_FALSE(controller->state().code);
    // A late answer that was still applied would have started the countdown and the polling, which
    // would show up here as pending timers.
    EXPECT_EQ(scheduler->pendingCount(), 0);
}

// ---- Image creation ----------------------------------------------------------------------------

TEST_F(PairingFlowTest, an_image_instance_runs_then_pairs_and_pairing_without_an_agent_keeps_polling) {
    // Timeline of the 3 s ticks: pending at 3, running at 6, then the pairing polls at 9 (not
    // paired), 12 (paired, no agent id) and 15 (paired with the agent). Seeing "running" uses up
    // its own tick; the first pairing poll waits for the next one.
    agents->instances.push_back(ok(Json{{"current_state", "pending"}}));
    agents->instances.push_back(ok(Json{{"current_state", "running"}}));
    agents->pairings.push_back(ok(Json{{"paired", false}}));
    agents->pairings.push_back(ok(Json{{"paired", true}}));  // the account is not there yet
    agents->pairings.push_back(ok(Json{{"paired", true}, {"agent_id", "agt_img"}}));
    agents->agentUsers.insert("agt_img", "usr_img");
    auto controller = creationController();
    controller->start();
    // 15 minutes in milliseconds, already set when start() returns, before any event has run.
    EXPECT_EQ(controller->state().remainingMs, 900'000);
    scheduler->advance(6s);
    EXPECT_TRUE(controller->state().running);
    scheduler->advance(6s);
    // At 12 s the service already says paired, but without an agent id there is nobody to open a
    // chat with, so the flow must go on polling.
    EXPECT_FALSE(controller->state().paired);
    EXPECT_TRUE(controller->polling());
    scheduler->advance(3s);
    ASSERT_TRUE(controller->state().paired);
    // From getAgent; the direct chat lookup would have said "usr_agt_img".
    EXPECT_EQ(controller->state().peerId, "usr_img");
    EXPECT_EQ(controller->state().conversationId, "cnv_agt_img");
    EXPECT_EQ(agents->calls.filter(QStringLiteral("pairing")).size(), 3);
    scheduler->advance(1200ms);
    ASSERT_EQ(handOffs.size(), 1);
    // The name is the one passed to the controller. No nickname is scripted for this agent, so the
    // empty one from getAgent must not replace it.
    EXPECT_EQ(handOffs[0], (AgentChatHandOff{"Tutor", "usr_img", "cnv_agt_img"}));
    controller->openChat();
    EXPECT_EQ(handOffs.size(), 1);
}

TEST_F(PairingFlowTest, fifteen_minutes_without_pairing_time_out_and_a_late_pairing_is_ignored) {
    agents->instances.push_back(ok(Json{{"current_state", "running"}}));
    // More than enough: 15 minutes hold 300 ticks of 3 s, and the first goes to the instance
    // status.
    for (int i = 0; i < 400; ++i) agents->pairings.push_back(ok(Json{{"paired", false}}));
    auto controller = creationController();
    controller->start();
    // Stops at 896 s. The last poll was at 894 s and the next is due at 897 s, which leaves room
    // to swap the script in between.
    scheduler->advance(15min - 4s);
    EXPECT_FALSE(controller->state().failed);
    // A pairing answer still on its way when the limit passes.
    agents->pairings.clear();
    auto late = std::make_shared<Gate>();
    agents->pairings.push_back({Json{{"paired", true}, {"agent_id", "agt_late"}}, nullptr, late});
    // Passes the tick at 897 s, where a poll takes the held answer, and stops at 899 s with one
    // second left.
    scheduler->advance(3s);
    EXPECT_EQ(controller->state().remainingMs, 1000);
    EXPECT_FALSE(controller->state().failed);
    scheduler->advance(1s);
    EXPECT_TRUE(controller->state().failed);
    EXPECT_TRUE(controller->state().timedOut);
    EXPECT_EQ(controller->state().remainingMs, 0);
    EXPECT_FALSE(controller->polling());
    // The pairing arrives only after the flow has failed. The 5 s that follow are longer than the
    // 1.2 s pause, so a hand-off wrongly scheduled by it would have happened by the time of the
    // checks.
    late->release();
    settle();
    scheduler->advance(5s);
    EXPECT_FALSE(controller->state().paired);
    EXPECT_TRUE(handOffs.isEmpty());
}

TEST_F(PairingFlowTest, a_failed_instance_ends_in_the_failed_view_without_the_timeout) {
    // The poll at 3 s throws and must only be skipped; the one at 6 s reports the instance as
    // failed, which is final.
    agents->instances.push_back(failing(std::make_exception_ptr(ApiException(500, "busy"))));
    agents->instances.push_back(ok(Json{{"current_state", "failed"}}));
    auto controller = creationController();
    controller->start();
    scheduler->advance(3s);
    EXPECT_FALSE(controller->state().failed) << "a failed poll is silent";
    scheduler->advance(3s);
    EXPECT_TRUE(controller->state().failed);
    // Both endings set `failed`; this flag alone tells a reported failure from a run-out limit.
    EXPECT_FALSE(controller->state().timedOut);
    // Neither the poll nor the 15-minute countdown may outlive the failure.
    EXPECT_EQ(scheduler->pendingCount(), 0);
}

}  // namespace
}  // namespace ostrel::test
