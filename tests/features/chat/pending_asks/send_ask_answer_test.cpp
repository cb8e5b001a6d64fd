/*
 * Checks that answering an agent's ask puts one message on the uplink, addressed directly to the
 * ask's sender although it belongs to the open chat, and quoting the ask as a reply.
 */
#include "app/core/models/ask_marker.h"
#include "app/features/chat/logic/agent_ask_answers.h"
#include "tests/features/chat/logic/timeline/timeline_test_support.h"

namespace ostrel::test {
namespace {

using SendAskAnswerTest = TimelineTest;

TEST_F(SendAskAnswerTest, the_answer_goes_out_as_a_direct_text_quoting_the_ask) {
    Message ask = storedText(QStringLiteral("msg-ask"), 1000, QStringLiteral("agt_helper"), QStringLiteral("Allow?"));
    ask.senderDisplayName = QStringLiteral("Helper");
    open(kChat);
    // The marker with the ask id and the choice is part of the text, so the whole string has to
    // arrive as one unchanged text fragment.
    const QString text = QStringLiteral("Allowed.\n\n") + buildAskReplyMarker(QStringLiteral("ask-1"), QStringLiteral("allow"));

    run(sendAgentAskAnswer(*container, ask, text));
    ASSERT_EQ(uplink->sent.size(), 1);
    const Envelope& sent = uplink->sent[0];
    EXPECT_EQ(sent.event, "message.send");
    EXPECT_EQ(sent.chatId, kChat);
    EXPECT_EQ(sent.to, (ChatRef{QStringLiteral("agt_helper"), QStringLiteral("direct")}));
    const Json& message = (*sent.payload)["message"];
    EXPECT_EQ(message["body"]["fragments"], (Json::array({{{"kind", "text"}, {"text", text}}})));
    EXPECT_EQ(message["context"]["reply"]["reply_to_msg_id"], "msg-ask");
    // The quoted name comes from the display name set on the ask above, not from the sender id
    // agt_helper.
    EXPECT_EQ(message["context"]["reply"]["reply_preview"]["nick_name"], "Helper");
}

}  // namespace
}  // namespace ostrel::test
