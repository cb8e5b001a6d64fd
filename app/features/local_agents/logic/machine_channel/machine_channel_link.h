#pragma once

// One realtime connection of a machine-channel agent account (a label or a pipe). It hands the
// owner's messages in the account's direct chat to one callback, keeps every readable chat's recent
// messages for the fetch verb, and sends the machine channel's own messages, each completing only
// once the service took it.
//
// The account's tokens may be shared with a local agent bound to the same account: renewals go
// through the shared refresher, which spends a refresh token once per pair.
#include "app/core/models/json_value.h"
#include "app/core/network/ws/envelope.h"
#include "app/core/network/ws/ws_conn_status.h"
#include "app/core/network/ws/ws_v2_client.h"
#include "app/framework/async/shared_completion.h"
#include "app/features/local_agents/logic/channel/recent_id_set.h"
#include "app/features/local_agents/logic/machine_channel/inbound_retention.h"
#include "app/features/local_agents/logic/machine_channel_records.h"
#include "app/framework/async/alive.h"
#include "app/framework/errors/app_exception.h"
#include "app/framework/time/scheduler.h"

#include <QHash>
#include <QObject>
#include <QString>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>

namespace ostrel {

class AgentRealtimeSession;
class AgentTokenRefresher;

/// A send that could not happen, or that the service refused (its reason is the message).
class MachineChannelSendException : public AppException {
public:
    using AppException::AppException;
};

/// An owner's message in the account's direct chat.
struct MachineOwnerText {
    QString text;
    QString messageId;
    std::optional<QString> replyToId;
    QString senderName;
    friend bool operator==(const MachineOwnerText&, const MachineOwnerText&) = default;
};

class MachineChannelLink : public QObject {
    Q_OBJECT
public:
    static constexpr std::chrono::hours refreshInterval{6};
    /// The user's own bound for a send the service has not answered.
    static constexpr std::chrono::seconds sendAnswerTimeout{45};
    /// A failed renewal is tried again after this, doubling up to the refresh interval.
    static constexpr std::chrono::minutes firstRenewalRetry{1};
    static constexpr int handledIdsCap = 512;
    static inline const QString deviceRole = QStringLiteral("machine-channel");

    /// Saves renewed credentials; the link takes them only once this completed.
    using CredsChanged = std::function<QCoro::Task<void>(MachineChannelCreds)>;
    using OwnerTextHandler = std::function<void(MachineOwnerText)>;

    struct Deps {
        std::shared_ptr<Scheduler> scheduler;
        WsV2Client::ChannelFactory channelFactory;
        std::shared_ptr<AgentTokenRefresher> refresher;
        /// Empty: this computer's name (the device id depends on it).
        QString hostName;
        std::function<double()> random;
    };

    MachineChannelLink(MachineChannelCreds creds, Deps deps, CredsChanged onCredsChanged,
                       OwnerTextHandler onOwnerText, QObject* parent = nullptr);
    ~MachineChannelLink() override;

    /// One connection attempt; afterwards the connection comes back by itself until dispose.
    QCoro::Task<void> connect();
    /// A text to the account's chat with the owner; the new message id.
    QCoro::Task<QString> sendText(QString text);
    /// Sends one message and completes with its id once the service acknowledged it. Throws
    /// MachineChannelSendException "machine channel is not connected" when there is no connection,
    /// the service's reason when it refuses the message, and a time-out after 45 s of silence.
    QCoro::Task<QString> sendTo(QString chatId, JsonValue fragments, JsonValue mentions = JsonValue());
    bool isConnected() const;
    std::optional<WsConnStatus> status() const;
    /// Renews the pair; a failure keeps the held one and tries again with back-off.
    QCoro::Task<void> refreshTokens();
    /// Frames the service delivered, batch items one by one.
    void handleEnvelope(const Envelope& envelope);
    /// Closes everything; a disposed link never connects again.
    void dispose();

    const MachineChannelCreds& creds() const { return m_creds; }
    const InboundRetention& retention() const { return m_retention; }
    /// A message of one of the account's chats that reached it another way (a local agent bound
    /// to the same account).
    void retain(RetainedMessage message) { m_retention.add(std::move(message)); }
    /// The device id the link connects as.
    QString deviceId() const;

Q_SIGNALS:
    void statusChanged(ostrel::WsConnStatus status);

private:
    QCoro::Task<bool> renew();
    void scheduleRenewalRetry();
    void settleSend(const Envelope& envelope);

    MachineChannelCreds m_creds;
    Deps m_deps;
    CredsChanged m_onCredsChanged;
    OwnerTextHandler m_onOwnerText;
    std::unique_ptr<AgentRealtimeSession> m_session;
    ScopedTimer m_refreshTimer;
    ScopedTimer m_retryTimer;
    std::chrono::milliseconds m_nextRetry{firstRenewalRetry};
    bool m_disposed = false;
    InboundRetention m_retention;
    RecentIdSet m_handledIds{handledIdsCap};
    /// Sends waiting for the service's answer, by trace id.
    QHash<QString, SharedCompletion<QString>> m_pendingSends;
    AliveFlag m_alive;
};

}  // namespace ostrel
