#pragma once

// The owner's answers to agent asks: the ones already in a chat's loaded messages, and sending a
// new one.
#include "app/core/models/message.h"
#include "app/core/models/reply_ref.h"
#include "app/framework/state/provider.h"

#include <QHash>
#include <QString>
#include <optional>
#include <qcoro/qcorotask.h>

namespace ostrel {

class ProviderContainer;

/// Ask id -> the outcome its reply marker carries.
using AgentAskAnswers = QHash<QString, QString>;

/// The reply markers of every fragment of the messages in `messages`; a later marker for the
/// same ask replaces an earlier one.
AgentAskAnswers agentAskAnswersIn(const QList<Message>& messages);

/// Per chat id: the answers in that chat's loaded timeline (messageProvider). Ask cards read it,
/// and the ask ticker closes the open chat's answered asks with it.
extern const ProviderFamily<AgentAskAnswers, QString> agentAskResolutionProvider;

/// A quote of the ask message (id, sender id, sender's name, fragments); none when the message
/// has no id yet.
std::optional<ReplyRef> askAnswerReplyRef(const Message& askMessage);

/// The text message that answers an ask: into the ask's chat, to its sender as a direct chat,
/// quoting the ask.
struct AgentAskAnswer {
    QString chatId;
    QString text;
    QString toId;
    QString toType;
    std::optional<ReplyRef> replyTo;

    friend bool operator==(const AgentAskAnswer&, const AgentAskAnswer&) = default;
};
/// Throws AppException when the ask message names no chat.
AgentAskAnswer agentAskAnswerFor(const Message& askMessage, const QString& answerText);

/// Sends `answerText` (which carries the reply marker when it settles an ask) through the ask
/// chat's timeline. Throws AppException at once when the ask message names no chat; the send
/// itself never throws (a failure shows as a failed bubble).
QCoro::Task<void> sendAgentAskAnswer(ProviderContainer& container, const Message& askMessage, const QString& answerText);

}  // namespace ostrel
