#pragma once

// Shared set-up of the program-host tests: a temporary HOME with the fake program linked where
// the host looks, the app's folders in a temporary root, a fake login shell whose proxy capture
// the children must see, and the fake's log read back as JSON lines.
#include "app/core/services/local_agent/local_agent_host.h"
#include "app/core/services/local_agent/login_shell_proxy_env.h"
#include "app/framework/json/json.h"
#include "app/framework/time/scheduler.h"
#include "tests/core/services/agent_hosts/host_printers.h"
#include "tests/support/agent_fakes/agent_fakes.h"
#include "tests/support/temp_roots.h"
#include "tests/support/ui_helpers.h"

#include <QDir>
#include <QFile>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <chrono>
#include <gtest/gtest.h>
#include <memory>

namespace ostrel {

inline void PrintTo(const HostProbe& probe, std::ostream* os) {
    *os << "HostProbe{state=" << int(probe.state) << ", version=" << probe.version.value_or("<none>").toStdString()
        << ", detail=" << probe.detail.value_or("<none>").toStdString() << "}";
}

}  // namespace ostrel

namespace ostrel::test {

class ProgramHostFixture : public ::testing::Test {
protected:
    ProgramHostFixture() {
        QDir(home.path()).mkpath(QStringLiteral(".local/bin"));
        QDir(home.path()).mkpath(QStringLiteral("work"));
        QFile shellEnv(shellEnvPath());
        shellEnv.open(QIODevice::WriteOnly);
        shellEnv.write("HTTPS_PROXY=http://captured.example:8443\nHTTP_PROXY=http://captured.example:8080\n");
    }

    void TearDown() override {
        for (const pid_t pid : m_pids) ::kill(pid, SIGKILL);
        EXPECT_TRUE(zombieChildren().isEmpty()) << "an ended child was never reaped";
    }

    QString workdir() const { return home.filePath(QStringLiteral("work")); }
    QString logPath() const { return home.filePath(QStringLiteral("fake.log")); }
    QString shellEnvPath() const { return home.filePath(QStringLiteral("shell.env")); }

    /// Links the fake as `name` into HOME/.local/bin.
    void installFake(const QString& fake, const QString& name) {
        QFile::link(agentFake(fake), home.filePath(QStringLiteral(".local/bin/") + name));
    }

    /// The app's environment: a small, known one.
    QProcessEnvironment appEnvironment() const {
        QProcessEnvironment env;
        env.insert(QStringLiteral("HOME"), home.path());
        env.insert(QStringLiteral("PATH"), QStringLiteral("/usr/bin:/bin"));
        env.insert(QStringLiteral("LANG"), QStringLiteral("C.UTF-8"));
        return env;
    }

    std::shared_ptr<LoginShellProxyEnv> proxyCapture() const {
        QProcessEnvironment shellEnv = appEnvironment();
        shellEnv.insert(QStringLiteral("SHELL"), agentFake(QStringLiteral("fake_shell.py")));
        shellEnv.insert(QStringLiteral("FAKE_SHELL_ENV"), shellEnvPath());
        return std::make_shared<LoginShellProxyEnv>(scheduler, shellEnv);
    }

    /// Every JSON line the fake logged, in order.
    QList<Json> logEntries() const {
        QList<Json> entries;
        QFile file(logPath());
        if (!file.open(QIODevice::ReadOnly)) return entries;
        for (const QByteArray& line : file.readAll().split('\n')) {
            if (line.trimmed().isEmpty()) continue;
            if (std::optional<Json> entry = parseJsonObject(line)) entries.push_back(std::move(*entry));
        }
        return entries;
    }

    /// Process ids the fake logged under `key`, killed after the test whatever happens.
    QList<pid_t> loggedPids(const char* key) {
        QList<pid_t> pids;
        for (const Json& entry : logEntries())
            if (const std::optional<qint64> pid = jsonInt(entry, key)) pids.push_back(pid_t(*pid));
        m_pids += pids;
        return pids;
    }

    static bool processAlive(pid_t pid) {
        for (const ProcessTableEntry& entry : readProcessTable())
            if (entry.pid == pid && entry.state != 'Z') return true;
        return false;
    }

    TempRoots roots;
    QTemporaryDir home;
    std::shared_ptr<Scheduler> scheduler = std::make_shared<QtScheduler>();

private:
    QList<pid_t> m_pids;
};

}  // namespace ostrel::test
