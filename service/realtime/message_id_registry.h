#pragma once

#include <QString>
#include <optional>

namespace ostrel {
class Clock;
}

namespace ostrel::service {

class ServiceStore;

/// The answer to one request for a message id.
struct MessageIdClaim {
    enum class Outcome {
        fresh,     ///< the id is new and now belongs to this sender and chat: relay the message
        repeat,    ///< the same sender sent it to the same chat before: acknowledge again, relay nothing
        conflict,  ///< another sender or chat owns the id: refuse
    };
    Outcome outcome = Outcome::fresh;
    QString messageId;
};

/// Hands out each message id once. A client proposes ids; a proposed id is bound to the first
/// (chat, sender) that uses it. A frame without an id gets a minted one, remembered under the
/// sender's trace id, so that a replayed frame (same trace) gets the same id again.
class MessageIdRegistry {
public:
    MessageIdRegistry(ServiceStore& store, const Clock& clock);

    /// Runs no transaction of its own; the caller commits the claim together with the relay.
    MessageIdClaim claim(const std::optional<QString>& proposedId, const QString& chatId, const QString& senderId,
                         const std::optional<QString>& traceId);

private:
    ServiceStore& m_store;
    const Clock& m_clock;
};

}  // namespace ostrel::service
