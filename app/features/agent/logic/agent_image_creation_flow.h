#pragma once

// What the agent-image creating page does, without its widgets: watch the new platform-hosted
// instance until it runs, then until it has paired as the user's agent, within 15 minutes, and hand
// off into the new agent's chat.
#include "app/features/agent/logic/pairing_machine.h"

#include <QObject>
#include <QString>
#include <functional>
#include <memory>

namespace ostrel {

/// How long creation may take before the page gives up.
inline constexpr std::chrono::milliseconds kAgentImageCreateLimit = std::chrono::minutes(15);

struct AgentImageCreationState {
    bool running = false;
    bool paired = false;
    bool failed = false;
    bool timedOut = false;
    QString peerId;
    QString conversationId;
    bool opened = false;
    qint64 remainingMs = kAgentImageCreateLimit.count();
};

class AgentImageCreationController final : public QObject {
    Q_OBJECT

public:
    /// `instance` is the name the create call answered with; `displayName` goes into the texts and
    /// the hand-off.
    AgentImageCreationController(std::shared_ptr<AgentRepository> agents, std::shared_ptr<Scheduler> scheduler,
                                 QString instance, QString displayName, AgentDirectChatLookup directChat,
                                 std::function<void(AgentChatHandOff)> handOff, QObject* parent = nullptr);
    ~AgentImageCreationController() override;

    const AgentImageCreationState& state() const { return m_state; }
    const QString& displayName() const { return m_displayName; }

    /// Starts the countdown and the polling (once).
    void start();
    /// Opens the agent's chat, at most once.
    void openChat();
    /// The page closed: timers stop, later answers are dropped.
    void close();

    bool polling() const { return m_machine.polling(); }

Q_SIGNALS:
    void changed();

private:
    void setState(AgentImageCreationState next);
    void timedOut();
    QCoro::Task<void> pollOnce();

    PairingMachine m_machine;
    QString m_instance;
    QString m_displayName;
    AgentImageCreationState m_state;
    bool m_started = false;
};

}  // namespace ostrel
