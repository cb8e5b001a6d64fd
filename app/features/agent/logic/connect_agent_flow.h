#pragma once

// What the pairing page does, without its widgets: ask for a connect code, count it down, poll the
// service until an outside runtime has spent it, and hand off into the new agent's chat. The
// connect code is a credential until it is spent, so it never goes into a log line or an error text.
#include "app/core/providers/chat_list_direct_chats.h"
#include "app/framework/async/alive.h"
#include "app/framework/time/scheduler.h"

#include <QObject>
#include <QString>
#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>

namespace ostrel {

class AgentRepository;

/// Connector: a catalogue entry's install command; protocol DIY: the instruction to build the
/// protocol support; code only: the bare code.
enum class ConnectAgentMode { connector, protocolDiy, codeOnly };

ConnectAgentMode connectAgentModeFor(bool hasConnector, bool protocolDiy);

/// How long a fresh code lives when the service does not say.
inline constexpr std::chrono::milliseconds kConnectCodeLifetime = std::chrono::minutes(30);
inline constexpr std::chrono::milliseconds kConnectCountdownTick = std::chrono::seconds(1);
inline constexpr std::chrono::milliseconds kConnectPollInterval = std::chrono::seconds(3);
/// The pause between "connected" and opening the chat by itself.
inline constexpr std::chrono::milliseconds kAutoOpenDelay = std::chrono::milliseconds(1200);

/// The hand-off into a new agent's chat; empty texts where nothing was found.
struct AgentChatHandOff {
    QString agentName;
    /// The agent account's user id.
    QString peerId;
    QString conversationId;
    friend bool operator==(const AgentChatHandOff&, const AgentChatHandOff&) = default;
};

struct ConnectAgentState {
    /// None while a code is being requested.
    std::optional<QString> code;
    std::optional<QString> error;
    qint64 expiresAtMs = 0;
    qint64 remainingMs = kConnectCodeLifetime.count();
    bool copied = false;
    bool connected = false;
    QString agentName;
    QString peerId;
    QString conversationId;
    bool opened = false;
};

/// The direct chat with an agent, by its agent id.
using AgentDirectChatLookup = std::function<QCoro::Task<DirectChat>(QString agentId)>;
/// Builds the failure text shown for a failed code request from the failure's own sentence.
using ConnectCodeErrorText = std::function<QString(const QString& humanError)>;

/// The pairing page's state holder. Everything runs on the UI thread; after close() nothing of
/// it changes any more and answers still on their way are dropped.
class ConnectAgentController final : public QObject {
    Q_OBJECT

public:
    ConnectAgentController(std::shared_ptr<AgentRepository> agents, std::shared_ptr<Scheduler> scheduler,
                           AgentDirectChatLookup directChat, ConnectCodeErrorText errorText,
                           std::function<void(AgentChatHandOff)> handOff, QObject* parent = nullptr);
    ~ConnectAgentController() override;

    const ConnectAgentState& state() const { return m_state; }

    /// Asks for a new code; `force` spends the codes not yet used (the refresh link).
    void requestCode(bool force);
    /// After the code (or a command holding it) reached the clipboard: reports the copy without
    /// waiting, with `source` "code" or "command", and shows the waiting row.
    void codeCopied(const QString& source);
    /// Opens the agent's chat, at most once.
    void openChat();
    /// The page closed: timers stop, later answers are dropped.
    void close();

    bool countdownRunning() const { return m_countdown.isActive(); }
    bool polling() const { return m_poll.isActive(); }
    bool autoOpenPending() const { return m_autoOpen.isActive(); }

Q_SIGNALS:
    void changed();

private:
    void setState(ConnectAgentState next);
    QCoro::Task<void> registerCode(bool force);
    void tick();
    void startPolling(const QString& code);
    QCoro::Task<void> pollOnce(QString code);

    std::shared_ptr<AgentRepository> m_agents;
    std::shared_ptr<Scheduler> m_scheduler;
    AgentDirectChatLookup m_directChat;
    ConnectCodeErrorText m_errorText;
    std::function<void(AgentChatHandOff)> m_handOff;
    ConnectAgentState m_state;
    bool m_closed = false;
    /// Set by the first poll that saw the code spent, so a second one on its way changes nothing.
    bool m_pairing = false;
    quint64 m_request = 0;
    ScopedTimer m_countdown;
    ScopedTimer m_poll;
    ScopedTimer m_autoOpen;
    AliveFlag m_alive;
};

/// A failure as a log line may carry it: the service code or the transport kind, never the
/// request's path or the texts that echo it (a connect code travels in the path).
QString describeFailureWithoutPath(std::exception_ptr error);

/// `text` with every occurrence of `secret` blanked out.
QString withoutSecret(QString text, const QString& secret);

}  // namespace ostrel
