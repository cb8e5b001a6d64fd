#pragma once

// Resumes an idle terminal session of the Claude Code program with what the owner left in its
// inbox, or starts a new session in a project folder, in the background. The child runs in its own
// process group with its prompt on standard input (closed at once: the program waits for the end
// of its input before it starts), its output discarded; nothing waits for it but its exit.
#include "app/features/local_agents/logic/machine_channel/machine_inbox.h"
#include "app/framework/async/alive.h"

#include <QByteArray>
#include <QHash>
#include <QProcessEnvironment>
#include <QSet>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>

namespace ostrel {

class ChildProcess;
class ClaudeCodeHost;
class LoginShellProxyEnv;
class Scheduler;
class SessionPresence;

enum class WakeOutcome {
    woken,
    sessionUnknown,
    hostUnsupported,
    stillRunning,
    nothingToDeliver,
    noExecutable,
    spawnFailed,
    alreadyWaking,
    created,
    dirMissing,
};

struct MachineWakeSpawn {
    QString executable;
    QStringList arguments;
    QString cwd;
    QProcessEnvironment environment;
    QByteArray standardInput;
};

/// The wake's replaceable operations.
struct MachineWakeOps {
    /// The program's path; none when it cannot be found.
    std::function<QCoro::Task<std::optional<QString>>()> resolveExecutable;
    std::function<QCoro::Task<QProcessEnvironment>()> buildEnvironment;
    /// A started child with its input written and closed; throws when it cannot be started.
    std::function<QCoro::Task<std::shared_ptr<ChildProcess>>(MachineWakeSpawn)> spawn;

    /// The host's executable lookup, its child environment of `appEnvironment` with the login
    /// shell's proxy, and the child-process runner.
    static MachineWakeOps defaults(std::shared_ptr<ClaudeCodeHost> host, std::shared_ptr<LoginShellProxyEnv> proxyEnv,
                                   std::shared_ptr<Scheduler> scheduler,
                                   QProcessEnvironment appEnvironment = QProcessEnvironment::systemEnvironment());
    /// The runner's part alone: one long-lived child, output discarded.
    static QCoro::Task<std::shared_ptr<ChildProcess>> spawnChild(MachineWakeSpawn spawn,
                                                                 std::shared_ptr<Scheduler> scheduler);
};

class MachineChannelWake {
public:
    /// The tools the resumed or new session may use without asking.
    static inline const QString allowedTools = QStringLiteral("mcp__ostrel__ask,mcp__ostrel__notify");
    static inline const QString claudeHostId = QStringLiteral("claudecode");

    MachineChannelWake(SessionPresence& presence, MachineInbox& inbox, MachineWakeOps ops);
    ~MachineChannelWake();

    QCoro::Task<WakeOutcome> wake(QString sessionId);
    /// `created`, `dirMissing`, `noExecutable` or `spawnFailed`; `onExit` gets the exit code.
    QCoro::Task<WakeOutcome> createInProject(QString cwd, QString prompt, std::function<void(int)> onExit);

    /// From the start of a wake until its child ended or it failed.
    bool isWaking(const QString& sessionId) const { return m_waking.contains(sessionId); }

    static QString composeWakePrompt(const QList<MachineInboxItem>& items);
    static QString composeCreatePrompt(const QString& request);
    /// A host session id the program takes after "--resume": letters, digits, "-" and "_",
    /// starting with a letter or digit, at most 128 characters.
    static bool isResumableSessionId(const QString& id);

private:
    /// Keeps the child until it ended, then hands its exit code on.
    void watch(std::shared_ptr<ChildProcess> child, std::function<void(int)> onExit);

    SessionPresence& m_presence;
    MachineInbox& m_inbox;
    MachineWakeOps m_ops;
    QSet<QString> m_waking;
    QHash<ChildProcess*, std::shared_ptr<ChildProcess>> m_children;
    AliveFlag m_alive;
};

}  // namespace ostrel
