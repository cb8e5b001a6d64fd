#pragma once

// Everything the owner writes in a pipe's chat: delivered to the bound session's inbox with a
// wake, or answered with a connect card (which session to carry) or a project card (where to
// start a new one), plus a one-time notice when a delivered message sits unread for 120 s.
#include "app/features/local_agents/logic/machine_channel/machine_pipe.h"
#include "app/features/local_agents/logic/machine_channel/machine_project_history.h"
#include "app/features/local_agents/logic/machine_channel/pipe_operator_copy.h"
#include "app/features/local_agents/logic/machine_channel/session_presence.h"
#include "app/framework/time/scheduler.h"

#include <QString>
#include <QStringList>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>

namespace ostrel {

class MachineInbox;

struct PipeOperatorHooks {
    /// The pipe's link: posts a text in the pipe's chat, gives the message id, throws on failure.
    std::function<QCoro::Task<QString>(QString text)> sendText;
    /// The pipe's current record.
    std::function<MachinePipe()> pipeOf;
    /// Binds the pipe to the session; true when bound.
    std::function<QCoro::Task<bool>(QString sessionId)> bindFromRemote;
    /// Wakes the session; false when the machine channel does not know it (or cannot wake at all).
    std::function<QCoro::Task<bool>(QString sessionId)> wakePipeSession;
    /// The owner scope's agent name (its nickname), else the owner scope.
    std::function<QString()> mainAgentName;
    /// The title of the session's transcript, or "".
    std::function<QString(const PresentSession&)> sessionTitleOf;
    /// The owner scope's recent project directories, newest first.
    std::function<QList<MachineProjectEntry>()> pipeProjects;
    /// The owner scope's "remote-session" setting.
    std::function<bool()> remoteSessionOn;
    /// Starts a new session in `cwd` for this pipe; true when started.
    std::function<QCoro::Task<bool>(QString cwd, QString prompt)> spawnInProject;
};

class PipeOperator {
public:
    static constexpr std::chrono::milliseconds kDeliveryCheckDelay{120'000};
    static constexpr int kMaxOffered = 4;

    PipeOperator(PipeOperatorHooks hooks, MachineInbox& inbox, SessionPresence& presence, PipeOperatorCopy copy,
                 Scheduler& scheduler, std::chrono::milliseconds deliveryCheckDelay = kDeliveryCheckDelay);
    ~PipeOperator();
    PipeOperator(const PipeOperator&) = delete;
    PipeOperator& operator=(const PipeOperator&) = delete;

    /// Handles one owner text of the pipe's chat; every text is handled. Completes once the
    /// text's sends and wake are done.
    QCoro::Task<void> onOwnerText(QString text);
    /// Stops the delivery check.
    void dispose();

    enum class CardKind { connect, project };
    /// The open card, for the runtime's and tests' eyes.
    std::optional<QString> openCardId() const;
    std::optional<CardKind> openCardKind() const;
    /// The project waiting for the owner's first instruction.
    std::optional<QString> pickedProject() const;

private:
    struct State;
    std::shared_ptr<State> m_state;
};

}  // namespace ostrel
