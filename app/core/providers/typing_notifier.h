#pragma once

#include "app/core/network/ws/envelope.h"
#include "app/framework/state/notifier.h"
#include "app/framework/state/notifier_provider.h"
#include "app/framework/time/scheduler.h"

#include <QHash>
#include <QString>
#include <memory>

namespace ostrel {

/// Who is typing where: chat id + "::" + user id -> expiry in epoch ms.
struct TypingState {
    QHash<QString, qint64> entries;

    bool isTyping(const QString& chatId, const QString& userId) const {
        return entries.contains(chatId + QStringLiteral("::") + userId);
    }
    friend bool operator==(const TypingState&, const TypingState&) = default;
};

/// Typing indicators from "typing.update"; each entry expires by itself 6 s after its last update.
class TypingNotifier final : public Notifier<TypingState> {
public:
    static constexpr qint64 ttlMs = 6000;
    static constexpr qint64 sweepSlackMs = 50;

    TypingNotifier(Ref ref, std::shared_ptr<Scheduler> scheduler);

    void apply(const Envelope& envelope);
    /// A message from the user in the chat ends their typing there at once: the line must not
    /// linger under the message it announced.
    void endTyping(const QString& chatId, const QString& userId);

private:
    void armSweep(qint64 nowMs);
    void sweep();

    std::shared_ptr<Scheduler> m_scheduler;
    ScopedTimer m_sweep;
};

extern const NotifierProvider<TypingNotifier> typingStatusProvider;

}  // namespace ostrel
