#pragma once

// Every child the app starts is registered here with a mark of its own, an environment variable
// that every process below it inherits: its commands keep it when they leave its session or are
// re-parented, so a tree can be found and ended as a whole (stop, time-out, quit).
//
// A child leads a session of its own and dies with the app's thread that started it
// (PR_SET_PDEATHSIG). Its commands cannot be tied to the app that way, so a watchdog (a shell the
// app starts once, in a session of its own) waits for the app's end on a pipe only the app holds
// open, and then ends every marked process of this run: a killed or crashed app leaves no agent
// program or command behind either.
#include <QByteArray>
#include <QList>
#include <chrono>
#include <functional>
#include <sys/types.h>

namespace ostrel {

/// How long a gentle end waits for the processes to go by themselves before SIGKILL.
inline constexpr std::chrono::milliseconds kTreeEndGrace{2'000};
/// How long an ending of trees may take in all, from its first signal: the grace and a few
/// rounds of SIGKILL for what forks meanwhile.
inline constexpr std::chrono::milliseconds kTreeEndBound = kTreeEndGrace + std::chrono::milliseconds(3'000);
/// How often an ending looks again at what is left of its trees.
inline constexpr std::chrono::milliseconds kTreeEndPoll{50};

/// The name of the environment variable that marks a child's tree.
inline constexpr char kTreeMarkName[] = "OSTREL_AGENT_TREE";

/// The child-process modifier of every child: a session of its own, and death with the app.
std::function<void()> childProcessModifier();

/// The watchdog's shell text. It reads standard input to its end (the app's end), then ends every
/// process marked for the app named by $OSTREL_WATCHED_APP: SIGTERM, and SIGKILL once kTreeEndGrace
/// has passed since the app's end.
const char* watchdogScript();

/// A new mark, "OSTREL_AGENT_TREE=<app pid>.<n>"; also starts the watchdog once.
QByteArray newTreeMark();

/// The live processes of a tree: `root` (none when 0) and every process with `mark` (none when
/// empty), their descendants, and every process in a process group or session that one of them
/// leads (what left its parent stays there), in the order found: `root` first, then level by
/// level.
QList<pid_t> processesOfTree(pid_t root, const QByteArray& mark);

/// A tree to end: its root process (0 when it has gone) and its mark (empty when it has none).
struct ProcessTree {
    pid_t root = 0;
    QByteArray mark;
};

/// Sends a signal; stands in for kill(2) in tests. 0 on success.
using TreeSignalSender = std::function<int(pid_t pid, int signal)>;

/// The one way the app ends trees of processes, for every Stop (the composer's, the activity
/// log's, a host's own) and for quitting: SIGTERM to every process of the trees at the first
/// round, SIGKILL to whatever is left at every round once the grace has passed (at the first
/// one when there is no grace). The caller drives the rounds at its own pace (every
/// kTreeEndPoll) and gives up at its bound.
class TreeEnding {
public:
    TreeEnding(QList<ProcessTree> trees, std::chrono::milliseconds grace, TreeSignalSender send = {});

    /// One round, `elapsed` after the first; true once no process of the trees is left.
    bool round(std::chrono::milliseconds elapsed);
    /// The roots are gone (their parent reaped them): their ids may be taken by others.
    void forgetRoots();

private:
    QList<ProcessTree> m_trees;
    std::chrono::milliseconds m_grace;
    TreeSignalSender m_send;
    bool m_terminated = false;
};

class ChildProcessReaper {
public:
    /// Registers a child right after its start, with the mark its environment carries.
    static void adopt(qint64 pid, const QByteArray& mark);
    /// Forgets a child once it ended.
    static void release(qint64 pid);
    static QList<qint64> adopted();
    /// The mark of a registered child; empty when none.
    static QByteArray markOf(qint64 pid);
    /// Sends `signal` to every process of the tree and to the groups they lead; false when none was
    /// left.
    static bool signalTree(pid_t root, const QByteArray& mark, int signal, const TreeSignalSender& send = {});
    /// Ends `trees` with a TreeEnding, blocking the calling thread between rounds, for at most
    /// `bound`; true once none of their processes is left. Off the event loop, or while quitting.
    static bool endTrees(QList<ProcessTree> trees, std::chrono::milliseconds grace,
                         std::chrono::milliseconds bound = kTreeEndBound, TreeSignalSender send = {});
    /// Ends every registered tree gently (SIGTERM, the grace, SIGKILL) and waits at most `bound`;
    /// for quitting, when the event loop no longer runs.
    static void endAll(std::chrono::milliseconds bound = kTreeEndGrace + std::chrono::milliseconds(1'000));
};

}  // namespace ostrel
