/*
 * Starts the agent program for one turn, either to resume an idle session with its waiting inbox
 * messages or to open a new session in a project directory. Both paths find the executable, build
 * the environment, compose a prompt and spawn a child that gets the prompt on standard input;
 * watch() then holds the child until it exits. The outside steps come in through MachineWakeOps.
 * m_waking allows one wake per session at a time. The coroutines can resume after this object is
 * gone, so they test an AliveToken before they touch members again.
 */
#include "app/features/local_agents/logic/machine_channel/machine_channel_wake.h"

#include "app/core/services/local_agent/claude_code_host.h"
#include "app/core/services/local_agent/local_agent_process.h"
#include "app/core/services/local_agent/login_shell_proxy_env.h"
#include "app/core/services/local_agent/process_liveness.h"
#include "app/framework/logging/logger.h"
#include "app/features/local_agents/logic/machine_channel/session_presence.h"
#include "app/framework/async/event_loop.h"
#include "app/framework/errors/app_exception.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

namespace ostrel {

namespace {

const Logger machineWakeLog(QStringLiteral("machine_channel.wake"));

const QString kWakeAwayTail = QStringLiteral(
    "They are away from the terminal — nothing you print here will be seen, so report the outcome back with "
    "the ostrel notify tool (use ask for any new question).");

// The pair "\r\n" is replaced first, so "a\r\nb" becomes "a b" with one space and not two. One
// line per message keeps a multi-line text from looking like several list items in the prompt.
QString wakeOneLine(QString text) {
    text.replace(QLatin1String("\r\n"), QLatin1String(" "));
    text.replace(QLatin1Char('\n'), QLatin1Char(' '));
    text.replace(QLatin1Char('\r'), QLatin1Char(' '));
    return text;
}

// Only the text is handed back, so an item's first arrival time is not kept.
void putBackWakeItems(MachineInbox& inbox, const QString& sessionId, const QList<MachineInboxItem>& items) {
    for (const MachineInboxItem& item : items) inbox.leaveFor(sessionId, item.text);
}

}  // namespace

// ---- operations ---------------------------------------------------------------------------------

QCoro::Task<std::shared_ptr<ChildProcess>> MachineWakeOps::spawnChild(MachineWakeSpawn spawn,
                                                                      std::shared_ptr<Scheduler> scheduler) {
    ProcessLaunch launch;
    launch.program = spawn.executable;
    launch.arguments = spawn.arguments;
    launch.workingDirectory = spawn.cwd;
    launch.environment = spawn.environment;
    // A line callback keeps the output from piling up in memory: nobody reads it.
    auto child = std::make_shared<ChildProcess>(std::move(launch), std::move(scheduler), ProcessBounds{},
                                                [](const QString&) {});
    auto starting = child->start();
    const std::optional<QString> error = co_await std::move(starting);
    if (error) throw AppException(*error);
    const bool written = spawn.standardInput.isEmpty() || child->write(spawn.standardInput);
    if (!written) throw AppException(QStringLiteral("stdio is not connected"));
    // Ends the child's standard input: a program that reads its prompt to the end of the stream
    // would otherwise keep waiting.
    child->closeInput();
    co_return child;
}

MachineWakeOps MachineWakeOps::defaults(std::shared_ptr<ClaudeCodeHost> host,
                                        std::shared_ptr<LoginShellProxyEnv> proxyEnv,
                                        std::shared_ptr<Scheduler> scheduler, QProcessEnvironment appEnvironment) {
    MachineWakeOps ops;
    ops.resolveExecutable = [host]() { return host->resolveExecutable(); };
    ops.buildEnvironment = [proxyEnv, appEnvironment]() -> QCoro::Task<QProcessEnvironment> {
        // Copied into the coroutine's own frame, because captures live in the lambda object and
        // that may be gone when the await resumes.
        const QProcessEnvironment parent = appEnvironment;
        auto capturing = proxyEnv->capture();
        const ProxyVariables proxy = co_await std::move(capturing);
        co_return ClaudeCodeHost::buildChildEnv(parent, proxy, std::nullopt);
    };
    ops.spawn = [scheduler](MachineWakeSpawn spawn) { return spawnChild(std::move(spawn), scheduler); };
    return ops;
}

// ---- the wake -----------------------------------------------------------------------------------

MachineChannelWake::MachineChannelWake(SessionPresence& presence, MachineInbox& inbox, MachineWakeOps ops)
    : m_presence(presence), m_inbox(inbox), m_ops(std::move(ops)) {}

// Turns every token handed out false, so a coroutine or exit callback that runs later leaves the
// members alone.
MachineChannelWake::~MachineChannelWake() { m_alive.kill(); }

bool MachineChannelWake::isResumableSessionId(const QString& id) {
    // One leading letter or digit plus up to 127 more characters, so 1 to 128 in all; "-p" fails
    // on its first character. "\z" is the very end of the text, where "$" would also accept "abc"
    // followed by a line feed.
    static const QRegularExpression form(QStringLiteral("^[A-Za-z0-9][A-Za-z0-9_-]{0,127}\\z"));
    return form.match(id).hasMatch();
}

// An item that arrived at 09:05 local time with the text "fix" and "tests" on two lines becomes "-
// [09:05] fix tests".
QString MachineChannelWake::composeWakePrompt(const QList<MachineInboxItem>& items) {
    QStringList lines;
    for (const MachineInboxItem& item : items) {
        const QDateTime local = item.at.toLocalTime();
        lines.push_back(QStringLiteral("- [%1:%2] ")
                            .arg(local.time().hour(), 2, 10, QLatin1Char('0'))
                            .arg(local.time().minute(), 2, 10, QLatin1Char('0')) +
                        wakeOneLine(item.text));
    }
    return QStringLiteral("Your partner reached this session through Ostrel while it was idle:\n") +
           lines.join(QLatin1Char('\n')) +
           QStringLiteral("\n\nAct on this now, continuing from where the session left off. ") + kWakeAwayTail;
}

QString MachineChannelWake::composeCreatePrompt(const QString& request) {
    return QStringLiteral("Your partner started this new session from their phone through Ostrel, in this project "
                          "directory:\n- ") +
           wakeOneLine(request) + QStringLiteral("\n\nWork on this now. ") + kWakeAwayTail;
}

// `woken` means the child was started with the prompt, not that its turn succeeded; the exit code
// is handled later, in the callback given to watch().
QCoro::Task<WakeOutcome> MachineChannelWake::wake(QString sessionId) {
    if (m_waking.contains(sessionId)) co_return WakeOutcome::alreadyWaking;
    const std::optional<PresentSession> session = m_presence.byId(sessionId);
    if (!session) co_return WakeOutcome::sessionUnknown;
    // An id outside the program's form could read as one of its options after "--resume".
    if (session->host != claudeHostId || !session->hostSessionId || !isResumableSessionId(*session->hostSessionId))
        co_return WakeOutcome::hostUnsupported;
    if (ProcessLiveness::isRunning(QString::number(session->pid))) co_return WakeOutcome::stillRunning;
    if (m_waking.contains(sessionId)) co_return WakeOutcome::alreadyWaking;
    // Set before the first await, so a second call for this session cannot slip in while this one
    // is suspended. The mark stays until the child exits, and each earlier way out must remove it
    // while the object lives, or the session would answer alreadyWaking from then on.
    m_waking.insert(sessionId);

    const AliveToken alive = m_alive.token();
    QList<MachineInboxItem> items;
    MachineWakeSpawn spawn;
    try {
        auto resolving = m_ops.resolveExecutable();
        const std::optional<QString> executable = co_await std::move(resolving);
        if (!alive) co_return WakeOutcome::noExecutable;
        if (!executable) {
            m_waking.remove(sessionId);
            co_return WakeOutcome::noExecutable;
        }
        auto building = m_ops.buildEnvironment();
        spawn.environment = co_await std::move(building);
        if (!alive) co_return WakeOutcome::nothingToDeliver;
        // Taken only after both awaits: with no executable or a failed environment the messages
        // are still in the inbox. From here they exist only in `items`.
        items = m_inbox.takeFor(sessionId);
        if (items.isEmpty()) {
            m_waking.remove(sessionId);
            co_return WakeOutcome::nothingToDeliver;
        }
        spawn.executable = *executable;
        spawn.arguments = {QStringLiteral("-p"), QStringLiteral("--resume"), *session->hostSessionId,
                           QStringLiteral("--allowedTools"), allowedTools};
        spawn.cwd = session->cwd;
        // The messages travel on standard input, so none of their text can be taken for a
        // command-line option.
        spawn.standardInput = composeWakePrompt(items).toUtf8();
    } catch (...) {
        if (alive) m_waking.remove(sessionId);
        throw;
    }

    std::shared_ptr<ChildProcess> child;
    // A spawn that throws, be it on start or on writing the prompt, leaves `child` null, and the
    // code below handles that as one case.
    try {
        auto spawning = m_ops.spawn(std::move(spawn));
        child = co_await std::move(spawning);
    } catch (const std::exception&) {
        machineWakeLog.w(QStringLiteral("resuming session %1 failed").arg(sessionId), std::current_exception());
    }
    if (!alive) co_return child ? WakeOutcome::woken : WakeOutcome::spawnFailed;
    if (!child) {
        putBackWakeItems(m_inbox, sessionId, items);
        m_waking.remove(sessionId);
        co_return WakeOutcome::spawnFailed;
    }
    // `items` is copied into the callback because this coroutine ends long before the child may
    // fail. With exit code 1, for example, the mark is cleared and the messages go back, so a
    // later wake can deliver them again.
    watch(std::move(child), [this, alive, sessionId, items](int exitCode) {
        if (!alive) return;
        m_waking.remove(sessionId);
        // Nothing the owner wrote is lost: the session gets it again, stamped now.
        if (exitCode != 0) putBackWakeItems(m_inbox, sessionId, items);
    });
    co_return WakeOutcome::woken;
}

// There is no id to mark yet, so two calls for one directory start two sessions. `onExit` is not
// called on any early return; the caller learns of those from the outcome alone.
QCoro::Task<WakeOutcome> MachineChannelWake::createInProject(QString cwd, QString prompt,
                                                             std::function<void(int)> onExit) {
    // Checked before the other steps; an empty path or a plain file also ends here.
    if (!QFileInfo(cwd).isDir()) co_return WakeOutcome::dirMissing;
    const AliveToken alive = m_alive.token();
    auto resolving = m_ops.resolveExecutable();
    const std::optional<QString> executable = co_await std::move(resolving);
    if (!executable) co_return WakeOutcome::noExecutable;
    if (!alive) co_return WakeOutcome::spawnFailed;
    MachineWakeSpawn spawn;
    auto building = m_ops.buildEnvironment();
    spawn.environment = co_await std::move(building);
    if (!alive) co_return WakeOutcome::spawnFailed;
    spawn.executable = *executable;
    spawn.arguments = {QStringLiteral("-p"), QStringLiteral("--allowedTools"), allowedTools};
    spawn.cwd = cwd;
    spawn.standardInput = composeCreatePrompt(prompt).toUtf8();
    std::shared_ptr<ChildProcess> child;
    try {
        auto spawning = m_ops.spawn(std::move(spawn));
        child = co_await std::move(spawning);
    } catch (const std::exception&) {
        machineWakeLog.w(QStringLiteral("starting a session in %1 failed").arg(cwd), std::current_exception());
    }
    if (!child) co_return WakeOutcome::spawnFailed;
    if (!alive) co_return WakeOutcome::created;
    watch(std::move(child), std::move(onExit));
    co_return WakeOutcome::created;
}

// m_children owns the child from here until it exits. Exit handling takes two steps: `onExit` runs
// at once, and the map entry goes on a later turn.
void MachineChannelWake::watch(std::shared_ptr<ChildProcess> child, std::function<void(int)> onExit) {
    ChildProcess* key = child.get();
    const AliveToken alive = m_alive.token();
    // Holds the plain pointer on purpose: a shared one, stored in the child's own connection,
    // would keep the child alive for good. The token is needed because the removal is posted on
    // the application object, which outlives this one.
    const auto finished = [this, alive, key, onExit](int exitCode) {
        // Dropped on a later turn: the child is inside its own signal now.
        postMicrotask(QCoreApplication::instance(), [this, alive, key] {
            if (alive) m_children.remove(key);
        });
        if (onExit) onExit(exitCode);
    };
    // A short-lived child may have exited before anyone connected to its signal, and that signal
    // will not come again, so the handler is called by hand. The insert comes first so that the
    // posted removal has an entry to remove.
    if (const std::optional<int> ended = child->exitCode()) {
        m_children.insert(key, std::move(child));
        finished(*ended);
        return;
    }
    QObject::connect(key, &ChildProcess::exited, key, finished);
    m_children.insert(key, std::move(child));
}

}  // namespace ostrel
