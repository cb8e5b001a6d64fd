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

/// The name of the environment variable that marks a child's tree.
inline constexpr char kTreeMarkName[] = "OSTREL_AGENT_TREE";

/// The child-process modifier of every child: a session of its own, and death with the app.
std::function<void()> childProcessModifier();

/// A new mark, "OSTREL_AGENT_TREE=<app pid>.<n>"; also starts the watchdog once.
QByteArray newTreeMark();

/// The live processes of a tree: `root` and its descendants, and every process with `mark`.
QList<pid_t> processesOfTree(pid_t root, const QByteArray& mark);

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
    static bool signalTree(pid_t root, const QByteArray& mark, int signal);
    /// Ends every registered tree gently (SIGTERM, the grace, SIGKILL) and waits at most `bound`;
    /// for quitting, when the event loop no longer runs.
    static void endAll(std::chrono::milliseconds bound = kTreeEndGrace + std::chrono::milliseconds(1'000));
};

}  // namespace ostrel
