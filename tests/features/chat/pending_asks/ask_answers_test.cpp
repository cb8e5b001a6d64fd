/*
 * Checks how answers to an agent's asks are found in messages, how they close pending asks, and
 * how an outgoing answer is addressed. Reply markers in the messages become a map from ask id to
 * outcome. The inbox tests skip the messages and put such maps into a settable provider, one per
 * chat. An ask leaves the pending list when its chat is the active one and that chat's map holds
 * its id. Changes to either side go through the container, and events must be drained before the
 * list is read.
 */
#include "app/core/models/ask_marker.h"
#include "app/core/providers/chat_ui_state_providers.h"
#include "app/features/chat/logic/agent_ask_answers.h"
#include "app/framework/errors/app_exception.h"
#include "app/framework/json/json.h"
#include "tests/features/chat/pending_asks/pending_asks_test_support.h"

namespace ostrel::test {
namespace {

const QString kAnswerChat = QStringLiteral("cnv_agent");
const QString kAskAgent = QStringLiteral("agt_helper");

// Puts ordinary text before the marker, so the reader has to find it inside a longer message.
QString replyText(const QString& askId, const QString& outcome) {
    return QStringLiteral("Allowed.\n\n") + buildAskReplyMarker(askId, outcome);
}

// Every message gets the same time, so when two of them answer one ask, the later place in the
// list decides.
Message agentMessage(const QString& id, QList<Fragment> fragments) {
    Message m;
    m.id = id;
    m.chatId = kAnswerChat;
    m.senderId = kAskAgent;
    m.emittedAt = 1000;
    m.fragments = std::move(fragments);
    return m;
}

// ask-1 is answered with 1 in m1 and with 2 in m3, where the marker sits in the second fragment,
// so 2 is kept. ask-3 is read from the text of a fragment of unknown kind. ask-2 is only asked,
// and the v2 marker of ask-9 is not accepted, so neither appears.
TEST(AgentAskAnswersIn, reads_reply_markers_from_every_fragment_and_keeps_the_latest_per_ask) {
    const QString unknownKindText = buildAskReplyMarker(QStringLiteral("ask-3"), QStringLiteral("deny"));
    const QList<Message> messages = {
        agentMessage(QStringLiteral("m1"), {TextFragment{replyText(QStringLiteral("ask-1"), QStringLiteral("1"))}}),
        // An ask is not an answer.
        agentMessage(QStringLiteral("m2"),
                     {TextFragment{QStringLiteral("Pick\n\n1. a\n\nok\n\n") +
                                   buildAskMarker(QStringLiteral("ask-2"), AskKind::choice, std::nullopt, std::chrono::seconds(60))}}),
        agentMessage(QStringLiteral("m3"), {MediaFragment{.kind = QStringLiteral("image"), .url = QStringLiteral("https://x/i.png")},
                                            TextFragment{replyText(QStringLiteral("ask-1"), QStringLiteral("2"))}}),
        agentMessage(QStringLiteral("m4"), {UnsupportedFragment{JsonValue(Json{{"kind", "poll"}, {"text", unknownKindText}})}}),
        agentMessage(QStringLiteral("m5"), {TextFragment{QStringLiteral("[ostrel:ask-reply]: # (v2 id=ask-9 outcome=x)")}}),
    };
    EXPECT_EQ(agentAskAnswersIn(messages),
              (AgentAskAnswers{{QStringLiteral("ask-1"), QStringLiteral("2")}, {QStringLiteral("ask-3"), QStringLiteral("deny")}}));
}

/// Stands in for the chats' loaded timelines: the answers each chat holds.
const StateProvider<QHash<QString, AgentAskAnswers>> loadedAnswers{QStringLiteral("loadedAnswers"),
                                                                   [](Ref&) { return QHash<QString, AgentAskAnswers>(); }};

// Wires the inbox to a fake clock and to the answers in loadedAnswers, with the active chat set by
// hand.
class AskAnswersTest : public ::testing::Test {
protected:
    AgentAskInboxNotifier& inbox() { return container.read(agentAskInboxProvider); }
    QStringList openIds() { return askIds(*container.read(pendingAsksProvider)); }
    void openOnScreen(const std::optional<QString>& chatId) {
        container.set(activeChatProvider, chatId);
        drainEvents();
    }
    // Works on a copy of the whole map and returns it, so the provider sees a new value and
    // notifies its watchers.
    void answer(const QString& chatId, const QString& askId, const QString& outcome) {
        container.update(loadedAnswers, [&](QHash<QString, AgentAskAnswers> all) {
            all[chatId].insert(askId, outcome);
            return all;
        });
        drainEvents();
    }

    // Declared before the container, whose initializer already uses it.
    std::shared_ptr<FakeScheduler> scheduler = std::make_shared<FakeScheduler>();
    ProviderContainer container{{schedulerProvider.overrideWithValue(std::shared_ptr<Scheduler>(scheduler)),
                                 agentAskResolutionProvider.overrideWith([](Ref& ref, const QString& chatId) {
                                     // Watching, not just reading, makes a new answer reach the
                                     // inbox. A chat without answers yields an empty map.
                                     return ref.watch(loadedAnswers)->value(chatId);
                                 })}};
    // Keeps the pending list listened to for the whole test, so it reacts to changes between
    // reads. Declared after the container, it is released first.
    ProviderSubscription listening = container.listen(pendingAsksProvider, [](const auto&) {});
};

TEST_F(AskAnswersTest, an_answer_in_a_chat_that_is_not_open_closes_its_ask_only_once_the_chat_is_opened) {
    // Both asks end a minute ahead on a clock this test does not move, so neither can vanish by
    // expiring.
    inbox().noteAsk(QStringLiteral("ask-1"), kAnswerChat, scheduler->nowMs() + 60'000);
    inbox().noteAsk(QStringLiteral("ask-2"), kAnswerChat, scheduler->nowMs() + 60'000);
    answer(kAnswerChat, QStringLiteral("ask-1"), QStringLiteral("allow"));
    openOnScreen(QStringLiteral("cnv_other"));
    EXPECT_EQ(openIds(), (QStringList{"ask-1", "ask-2"}));

    // The answer was there before the chat opened: no change of the answers announces it.
    openOnScreen(kAnswerChat);
    EXPECT_EQ(openIds(), QStringList{"ask-2"});
}

TEST_F(AskAnswersTest, answers_arriving_in_the_open_chat_close_its_asks_until_another_chat_opens) {
    inbox().noteAsk(QStringLiteral("ask-1"), kAnswerChat, scheduler->nowMs() + 60'000);
    inbox().noteAsk(QStringLiteral("ask-2"), kAnswerChat, scheduler->nowMs() + 60'000);
    openOnScreen(kAnswerChat);

    answer(kAnswerChat, QStringLiteral("ask-1"), QStringLiteral("deny"));
    EXPECT_EQ(openIds(), QStringList{"ask-2"});
    // The ask is gone from the inbox itself, not only from the list shown.
    EXPECT_FALSE(inbox().isPending(QStringLiteral("ask-1")));

    // With no chat active, the answer to ask-2 is recorded but closes nothing.
    openOnScreen(std::nullopt);
    answer(kAnswerChat, QStringLiteral("ask-2"), QStringLiteral("allow"));
    EXPECT_EQ(openIds(), QStringList{"ask-2"});
}

// The answer takes its chat, its receiver and its quote from the ask message. Without a message id
// there is nothing to quote and the answer still goes out, but without a chat id there is nowhere
// to send it, so it throws.
TEST(AskAnswerMessage, quotes_the_ask_and_goes_to_its_sender_as_a_direct_chat) {
    Message ask = agentMessage(QStringLiteral("msg-ask"), {TextFragment{QStringLiteral("Allow?")}});
    ask.senderDisplayName = QStringLiteral("Helper");

    const AgentAskAnswer answer = agentAskAnswerFor(ask, QStringLiteral("yes"));
    EXPECT_EQ(answer, (AgentAskAnswer{.chatId = kAnswerChat,
                                      .text = QStringLiteral("yes"),
                                      .toId = kAskAgent,
                                      .toType = QStringLiteral("direct"),
                                      .replyTo = ReplyRef{.replyToMsgId = QStringLiteral("msg-ask"),
                                                          .senderId = kAskAgent,
                                                          .senderNickName = QStringLiteral("Helper"),
                                                          .fragments = ask.fragments}}));

    Message unsent = ask;
    unsent.id.clear();
    EXPECT_EQ(askAnswerReplyRef(unsent), std::nullopt);
    EXPECT_EQ(agentAskAnswerFor(unsent, QStringLiteral("yes")).replyTo, std::nullopt) << "sent without a quote";

    Message chatless = ask;
    chatless.chatId.clear();
    EXPECT_THROW(agentAskAnswerFor(chatless, QStringLiteral("yes")), AppException);
}

}  // namespace
}  // namespace ostrel::test
