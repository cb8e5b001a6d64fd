/*
 * Collects the outcomes that ask replies carry by scanning every fragment of a chat's messages for
 * markers, and builds and sends new answers. The collected map is served per chat by a provider
 * that watches that chat's message provider, so it is derived again when the messages change.
 * Sending runs the other way: the ask message becomes a plain value holding chat, recipient and
 * quote, which goes to the notifier of that same chat.
 */
#include "app/features/chat/logic/agent_ask_answers.h"

#include "app/core/models/ask_marker.h"
#include "app/features/chat/logic/message_notifier.h"
#include "app/framework/errors/app_exception.h"
#include "app/framework/json/json.h"

namespace ostrel {

namespace {

/// The "text" member of the fragment's JSON form. Only text, link-preview and unknown fragments
/// have one; text fragments skip the JSON round trip.
std::optional<QString> fragmentText(const Fragment& fragment) {
    if (const TextFragment* text = fragment.as<TextFragment>()) return text->text;
    if (!fragment.is<LinkPreviewFragment>() && !fragment.is<UnsupportedFragment>()) return std::nullopt;
    return jsonOptString(fragment.toJson(), "text");
}

}  // namespace

AgentAskAnswers agentAskAnswersIn(const QList<Message>& messages) {
    AgentAskAnswers answers;
    for (const Message& message : messages) {
        for (const Fragment& fragment : message.fragments) {
            const std::optional<QString> text = fragmentText(fragment);
            // A text may hold a marker that does not parse as a reply, so passing this check alone
            // adds nothing to the map.
            if (!text || !hasAskMarker(*text)) continue;
            // QHash::insert overwrites, so walking in list order lets the last reply win: outcomes
            // A and then B for one id leave B.
            if (const auto reply = parseAskReplyMarker(*text)) answers.insert(reply->id, reply->outcome);
        }
    }
    return answers;
}

const ProviderFamily<AgentAskAnswers, QString> agentAskResolutionProvider{
    QStringLiteral("agentAskResolutionProvider"),
    [](Ref& ref, const QString& chatId) { return agentAskAnswersIn(ref.watch(messageProvider(chatId)).state().items); },
    ProviderOptions{.autoDispose = true}};

std::optional<ReplyRef> askAnswerReplyRef(const Message& askMessage) {
    // A message without an id gives no quote, but agentAskAnswerFor still builds an answer, with
    // replyTo empty.
    if (askMessage.id.isEmpty()) return std::nullopt;
    return ReplyRef{.replyToMsgId = askMessage.id,
                    .senderId = askMessage.senderId,
                    .senderNickName = askMessage.senderDisplayName,
                    .fragments = askMessage.fragments};
}

AgentAskAnswer agentAskAnswerFor(const Message& askMessage, const QString& answerText) {
    // The chat id later selects the timeline in sendAgentAskAnswer, so an empty one is refused
    // before any notifier is read.
    if (askMessage.chatId.isEmpty()) throw AppException(QStringLiteral("cannot answer an ask whose message names no chat"));
    return AgentAskAnswer{.chatId = askMessage.chatId,
                          .text = answerText,
                          .toId = askMessage.senderId,
                          .toType = QStringLiteral("direct"),
                          .replyTo = askAnswerReplyRef(askMessage)};
}

QCoro::Task<void> sendAgentAskAnswer(ProviderContainer& container, const Message& askMessage, const QString& answerText) {
    // Not a coroutine: sendText takes its arguments by value, so the task owns everything it needs.
    AgentAskAnswer answer = agentAskAnswerFor(askMessage, answerText);
    MessageNotifier& timeline = container.read(messageProvider(answer.chatId));
    return timeline.sendText(std::move(answer.text), std::move(answer.toId), std::move(answer.toType),
                             std::move(answer.replyTo));
}

}  // namespace ostrel
