#pragma once

// What the pairing page does, without its widgets: ask for a connect code, count it down, poll the
// service until an outside runtime has spent it, and hand off into the new agent's chat. The
// connect code is a credential until it is spent, so it never goes into a log line or an error text.
#include "app/features/agent/logic/pairing_machine.h"

#include <QObject>
#include <QString>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>

namespace ostrel {

/// Connector: a catalogue entry's install command; protocol DIY: the instruction to build the
/// protocol support; code only: the bare code.
enum class ConnectAgentMode { connector, protocolDiy, codeOnly };

ConnectAgentMode connectAgentModeFor(bool hasConnector, bool protocolDiy);

/// How long a fresh code lives when the service does not say.
inline constexpr std::chrono::milliseconds kConnectCodeLifetime = std::chrono::minutes(30);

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

    bool countdownRunning() const { return m_machine.countdownRunning(); }
    bool polling() const { return m_machine.polling(); }
    bool autoOpenPending() const { return m_machine.autoOpenPending(); }

Q_SIGNALS:
    void changed();

private:
    void setState(ConnectAgentState next);
    QCoro::Task<void> registerCode(bool force);
    QCoro::Task<void> pollOnce(QString code);

    PairingMachine m_machine;
    ConnectCodeErrorText m_errorText;
    ConnectAgentState m_state;
    quint64 m_request = 0;
};

/// `text` with every occurrence of `secret` blanked out.
QString withoutSecret(QString text, const QString& secret);

}  // namespace ostrel
