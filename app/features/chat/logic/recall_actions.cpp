#include "app/features/chat/logic/recall_actions.h"

#include "app/core/services/recall/local_recall_purger.h"
#include "app/features/chat/logic/message_notifier.h"
#include "app/framework/state/provider_container.h"
#include "app/framework/time/time_providers.h"
#include "app/l10n/app_localizations.h"

#include <QSet>

namespace ostrel {

namespace {

constexpr int kIconResend = 983273;
constexpr int kIconCopy = 63084;
constexpr int kIconDelete = 63126;

}  // namespace

std::optional<QString> reeditableTextOf(const Message& message) {
    if (message.fragments.isEmpty()) return std::nullopt;
    QString joined;
    for (const Fragment& fragment : message.fragments) {
        const TextFragment* text = fragment.as<TextFragment>();
        // Mentions, media and previews cannot be rebuilt from plain text in the composer.
        if (!text) return std::nullopt;
        joined += text->text;
    }
    if (joined.trimmed().isEmpty()) return std::nullopt;
    return joined;
}

bool canReeditRecalled(qint64 nowMs, qint64 recalledAtMs, const std::optional<QString>& text) {
    if (!text || text->trimmed().isEmpty()) return false;
    const qint64 elapsed = nowMs - recalledAtMs;
    return elapsed <= kRecallReeditWindowMs;
}

bool canOfferRecall(ProviderContainer& container, const Message& message, bool own) {
    if (message.id.isEmpty()) return false;
    const MessageNotifier& timeline = container.read(messageProvider(message.chatId));
    const QList<QString> waiting = timeline.state().pendingTraceToClient.values();
    if (isRecallOutboxBlocked(message.clientMsgId, QSet<QString>(waiting.cbegin(), waiting.cend()))) return false;
    const qint64 now = (*container.read(clockProvider))->nowMs();
    return canRecallMessage(message.emittedAt, isAtLeast(message.localStatus, LocalStatus::sent), own, now);
}

QString failedReasonLabel(const AppLocalizations& texts, std::optional<FailedSendReason> reason) {
    if (reason == FailedSendReason::uploadFailed) return texts.chatFailedReasonUpload();
    return texts.chatFailedReasonNotDelivered();
}

QList<FailedMessageAction> failedMessageActions(const AppLocalizations& texts, const QString& text,
                                                std::function<void()> flash, std::function<void()> remove,
                                                std::function<void()> resend,
                                                std::function<void(const QString&)> copyToClipboard) {
    using Kind = FailedMessageAction::Kind;
    QList<FailedMessageAction> entries;
    if (resend) entries.push_back({Kind::resend, texts.chatFailedMessageResend(), kIconResend, false, std::move(resend)});
    if (!text.isEmpty()) {
        entries.push_back({Kind::copy, texts.chatCopyAll(), kIconCopy, false,
                           [text, flash = std::move(flash), copy = std::move(copyToClipboard)] {
                               if (copy) copy(text);
                               if (flash) flash();
                           }});
    }
    entries.push_back({Kind::remove, texts.commonDelete(), kIconDelete, true, std::move(remove)});
    return entries;
}

}  // namespace ostrel
