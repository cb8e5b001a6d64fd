#include "app/core/services/local_agent/local_agent_process.h"
#include "app/core/services/local_agent/process_liveness.h"
#include "app/framework/async/run_task.h"
#include "app/framework/time/scheduler.h"
#include "tests/support/agent_fakes/agent_fakes.h"
#include "tests/support/ui_helpers.h"

#include <QFile>
#include <QSet>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace ostrel {
namespace {

using namespace std::chrono_literals;

/// Records every signal terminate sends, and sends it.
struct SentSignals {
    QList<pid_t> pids;
    QList<int> signalsSent;
    ProcessControl::SignalSender sender() {
        return [this](pid_t pid, int signal) {
            pids.push_back(pid);
            signalsSent.push_back(signal);
            return ::kill(pid, signal);
        };
    }
};

class ProcessLivenessTest : public ::testing::Test {
protected:
    void TearDown() override {
        for (const pid_t pid : m_cleanup) ::kill(pid, SIGKILL);
        EXPECT_TRUE(test::waitUntil([] { return test::zombieChildren().isEmpty(); }, 10s));
    }

    /// Starts the fake with `steps` and collects its lines until `until` holds.
    std::unique_ptr<ChildProcess> startFake(QStringList steps, const std::function<bool(const QStringList&)>& until) {
        auto child = std::make_unique<ChildProcess>(
            ProcessLaunch{.program = test::agentFake(QStringLiteral("fake_child.py")), .arguments = std::move(steps)},
            scheduler, ProcessBounds{}, [this](const QString& line) { lines.push_back(line); });
        EXPECT_FALSE(runTask(child->start()));
        m_cleanup.push_back(-pid_t(child->pid()));
        EXPECT_TRUE(test::waitUntil([&] { return until(lines); }, 30s));
        return child;
    }

    QStringList recordedSignals() const {
        QFile file(dir.filePath("signals"));
        if (!file.open(QIODevice::ReadOnly)) return {};
        return QString::fromUtf8(file.readAll()).split(u'\n', Qt::SkipEmptyParts);
    }

    std::shared_ptr<Scheduler> scheduler = std::make_shared<QtScheduler>();
    QTemporaryDir dir;
    QStringList lines;
    QList<pid_t> m_cleanup;
};

TEST_F(ProcessLivenessTest, ids_that_are_not_process_ids_are_never_running_nor_signalled) {
    for (const QString pid : {"12a", "", "-5", "0", "99999999999", " 1", "+1", "1.0", "٣"}) {
        SentSignals sent;
        EXPECT_FALSE(ProcessLiveness::isRunning(pid)) << pid.toStdString();
        EXPECT_FALSE(ProcessControl::terminate(pid, sent.sender())) << pid.toStdString();
        EXPECT_TRUE(sent.pids.isEmpty()) << pid.toStdString();
    }
    EXPECT_TRUE(ProcessLiveness::isRunning(QString::number(::getpid())));
    EXPECT_TRUE(ProcessLiveness::isRunning("1")) << "another user's process is alive too";
}

TEST_F(ProcessLivenessTest, a_tree_is_terminated_root_first_then_level_by_level) {
    const auto child = startFake({"tree", "2", "60", dir.filePath("signals")},
                                 [](const QStringList& seen) { return seen.size() == 7; });
    QHash<int, QSet<pid_t>> levels;
    for (const QString& line : lines) {
        const QStringList fields = line.split(u' ');
        ASSERT_EQ(fields.size(), 4) << line.toStdString();
        levels[fields[1].toInt()].insert(pid_t(fields[2].toInt()));
    }
    ASSERT_EQ(levels.value(0).size(), 1);
    ASSERT_EQ(levels.value(1).size(), 2);
    ASSERT_EQ(levels.value(2).size(), 4);
    // The fake itself, below its guard.
    const pid_t root = *levels.value(0).begin();

    SentSignals sent;
    EXPECT_TRUE(ProcessControl::terminate(QString::number(root), sent.sender()));
    ASSERT_GE(sent.pids.size(), 7);
    EXPECT_EQ(sent.pids[0], root);
    EXPECT_EQ(QSet<pid_t>(sent.pids.begin() + 1, sent.pids.begin() + 3), levels.value(1));
    EXPECT_EQ(QSet<pid_t>(sent.pids.begin() + 3, sent.pids.begin() + 7), levels.value(2));
    for (qsizetype i = 0; i < 7; ++i) EXPECT_EQ(sent.signalsSent[i], SIGTERM) << "the gentle signal comes first";

    // Every node got its SIGTERM (delivery order between processes is not defined).
    EXPECT_TRUE(test::waitUntil([this] { return recordedSignals().size() == 7; }, 30s));
    for (const QString& record : recordedSignals()) EXPECT_TRUE(record.endsWith(" SIGTERM")) << record.toStdString();
    EXPECT_TRUE(runTask(child->waitForExit(30s)));
}

TEST_F(ProcessLivenessTest, terminate_answers_only_once_the_tree_is_gone_also_what_ignores_sigterm_or_left_its_parent) {
    // A command as the agent programs start it, in a session of its own: it leaves a helper that
    // double-forked away from it (no one's descendant any more, still in its session), and then
    // ignores SIGTERM, as does everything it forks from then on.
    const auto command = startFake({"double-fork", "60", dir.filePath("signals"), "ignore-term", "grandchild", "60",
                                    "pid", "sleep", "60"},
                                   [](const QStringList& seen) { return seen.size() >= 3; });
    ASSERT_TRUE(lines.first().startsWith("orphan ")) << lines.join(u'|').toStdString();
    const pid_t orphan = pid_t(lines.first().mid(7).toInt());
    m_cleanup.push_back(orphan);
    const pid_t stubborn = pid_t(lines.at(1).mid(11).toInt());
    const QString root = QString::number(command->pid());

    EXPECT_TRUE(ProcessControl::terminate(root));
    // No waiting here: terminate answers once they are gone.
    const QSet<pid_t> left = [&] {
        QSet<pid_t> pids;
        for (const ProcessTableEntry& entry : readProcessTable())
            if (entry.state != 'Z' && (entry.pid == orphan || entry.pid == stubborn || entry.pid == command->pid()))
                pids.insert(entry.pid);
        return pids;
    }();
    EXPECT_TRUE(left.isEmpty()) << "left running: " << left.size();
    EXPECT_TRUE(recordedSignals().contains(QStringLiteral("orphan %1 SIGTERM").arg(orphan)))
        << "the helper that left had its SIGTERM first";
    EXPECT_TRUE(runTask(command->waitForExit(30s)));
    EXPECT_EQ(command->exitSignal(), SIGKILL);
    EXPECT_FALSE(ProcessControl::terminate(root)) << "a tree that is gone is not there to stop";
}

TEST_F(ProcessLivenessTest, a_process_that_left_the_apps_tree_is_refused_and_stays_alive) {
    // The fake ends at once, and its guard with it: the orphan is left to the system.
    const auto child = startFake({"double-fork", "60", dir.filePath("signals")},
                                 [](const QStringList& seen) { return !seen.isEmpty(); });
    ASSERT_TRUE(lines.first().startsWith("orphan "));
    const QString orphan = lines.first().mid(7);
    m_cleanup.push_back(pid_t(orphan.toInt()));
    // Its parent ends at once; from then on the orphan hangs under another process.
    ASSERT_TRUE(test::waitUntil([&orphan] {
        QHash<pid_t, pid_t> parents;
        for (const ProcessTableEntry& entry : readProcessTable()) parents.insert(entry.pid, entry.parentPid);
        if (!parents.contains(orphan.toInt())) return false;
        for (pid_t up = parents.value(orphan.toInt()); up > 0; up = parents.value(up))
            if (up == ::getpid()) return false;
        return true;
    }, 10s));

    SentSignals sent;
    EXPECT_FALSE(ProcessControl::terminate(orphan, sent.sender()));
    EXPECT_TRUE(sent.pids.isEmpty());
    EXPECT_TRUE(ProcessLiveness::isRunning(orphan));
    EXPECT_TRUE(recordedSignals().isEmpty());
}

TEST_F(ProcessLivenessTest, a_dead_process_is_not_running_and_not_terminated) {
    const ProcessRunResult result = runTask(runProcess(
        ProcessLaunch{.program = test::agentFake(QStringLiteral("fake_child.py")), .arguments = {"pid", "exit", "0"}},
        30s, scheduler));
    const QString pid = result.standardOutput.trimmed().mid(4);
    ASSERT_FALSE(pid.isEmpty());
    SentSignals sent;
    EXPECT_FALSE(ProcessLiveness::isRunning(pid));
    EXPECT_FALSE(ProcessControl::terminate(pid, sent.sender()));
    EXPECT_TRUE(sent.pids.isEmpty());
}

TEST(RestrictToOwner, leaves_only_the_owner_able_to_read_and_write) {
    QTemporaryDir dir;
    const QString path = dir.filePath("creds.json");
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), 0644), 0);
    EXPECT_TRUE(restrictToOwner(path));
    struct stat info {};
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_FALSE(restrictToOwner(dir.filePath("missing")));
}

}  // namespace
}  // namespace ostrel
