// How a local agent's turn that ended badly is told. A Codex agent's project folder holds the
// folders the program's sandbox leaves there, so the program warns about its project
// configuration on every run; when its program is killed mid-command the chat says how it ended,
// with none of the warning, and its command, gone with it, is not shown as unconfirmed.
#include "app/l10n/app_localizations.h"
#include "tests/journeys/journey_fixture.h"
#include "tests/journeys/local_agents_journey_support.h"
#include "tests/support/agent_fakes/agent_fakes.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <gtest/gtest.h>
#include <signal.h>

namespace ostrel::journey {
namespace {

const QString kEndingsOwner = QStringLiteral("usr_alice");

class LocalAgentsEndingsJourney : public Journey {
protected:
    void TearDown() override {
        for (const char* name : {"FAKE_CODEX_LOG", "FAKE_CODEX_SCENARIO"}) qunsetenv(name);
        Journey::TearDown();
    }

    /// The value of `key` in every line the fake logged that has it, in order.
    static QList<qint64> fakeLogged(const QString& path, const QString& key) {
        QList<qint64> values;
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) return values;
        for (const QByteArray& line : file.readAll().split('\n')) {
            const QJsonObject entry = QJsonDocument::fromJson(line).object();
            if (entry.contains(key)) values.push_back(entry.value(key).toInteger());
        }
        return values;
    }
    /// The program and the commands it marked as its own (they run in sessions of their own).
    static QList<pid_t> programAndCommands(qint64 program) {
        QList<pid_t> found = test::processesWithMarker("OSTREL_COMMAND_OF=" + QByteArray::number(program));
        QFile stat(QStringLiteral("/proc/%1/stat").arg(program));
        if (stat.open(QIODevice::ReadOnly) && !stat.readAll().contains(") Z ")) found.push_back(pid_t(program));
        return found;
    }
};

TEST_F(LocalAgentsEndingsJourney, a_killed_codex_program_is_told_by_how_it_ended_without_its_warnings) {
    App& alice = app(QStringLiteral("alice"), {.theme = QStringLiteral("light"), .language = QStringLiteral("en")});
    const AppLocalizations& texts = alice.l10n();
    const QString log = alice.folder() + QStringLiteral("/fake_codex.log");
    qputenv("FAKE_CODEX_LOG", log.toUtf8());
    qputenv("FAKE_CODEX_SCENARIO", "long-command");
    ASSERT_TRUE(installFakeProgram(alice, QStringLiteral("fake_codex.py"), QStringLiteral("codex")));
    // Her own configuration names another model provider: turns run through `codex exec`.
    ASSERT_TRUE(writeCodexRelayConfig(alice, service().origin()));
    QJsonObject binding = pairLocalAgent(service(), kEndingsOwner, QStringLiteral("Coder"),
                                         alice.folder() + QStringLiteral("/home/Coder"));
    ASSERT_FALSE(binding.value("access_token").toString().isEmpty());
    binding.insert(QStringLiteral("host_id"), QStringLiteral("codex"));
    const QString workdir = binding.value("workdir").toString();
    for (const char* left : {".codex", ".git", ".agents"}) ASSERT_TRUE(QDir(workdir).mkpath(QString::fromLatin1(left)));
    ASSERT_TRUE(bindLocalAgents(alice, QJsonArray{binding}));
    ASSERT_TRUE(startSignedIn(alice, kEndingsOwner));
    ASSERT_TRUE(alice.openChat(QStringLiteral("Coder"))) << alice.describe().toStdString();

    ASSERT_TRUE(alice.sendText(QStringLiteral("run the long build")));
    qint64 program = 0;
    ASSERT_TRUE(eventually(
        [&] {
            const QList<qint64> programs = fakeLogged(log, QStringLiteral("program"));
            program = programs.isEmpty() ? 0 : programs.last();
            return program > 0 && programAndCommands(program).size() >= 3;
        },
        60s));
    ASSERT_EQ(fakeLogged(log, QStringLiteral("warned")), QList<qint64>{program}) << "the program warned on its way in";
    ASSERT_TRUE(alice.waitFor({{"object", "agentActivityStatusLine"}}, 30s));
    EXPECT_FALSE(alice.shot(QStringLiteral("codex-running")).isEmpty());

    ASSERT_EQ(::kill(pid_t(program), SIGKILL), 0);
    const QString reason =
        texts.localAgentFailureOtherDetail(texts.localAgentProcessEndedBySignal(QStringLiteral("9 (SIGKILL)")));
    ASSERT_TRUE(alice.waitText(reason, {}, 60s)) << alice.describe().toStdString();
    for (const QString& shown : alice.texts()) {
        EXPECT_FALSE(shown.contains(QStringLiteral("warning"), Qt::CaseInsensitive)) << shown.toStdString();
        EXPECT_FALSE(shown.contains(QStringLiteral("--trust"))) << shown.toStdString();
    }
    EXPECT_TRUE(eventually([&] { return programAndCommands(program).isEmpty(); }, 30s)) << "its command lives on";
    // The command went with its program: the header tells no unconfirmed command.
    EXPECT_TRUE(alice.waitGone({{"object", "agentActivityStatusLine"}}, 30s)) << alice.describe().toStdString();
    for (const QString& shown : alice.texts())
        EXPECT_FALSE(shown.contains(texts.localAgentActivityUnverified())) << shown.toStdString();
    EXPECT_FALSE(alice.shot(QStringLiteral("codex-killed")).isEmpty());
}

}  // namespace
}  // namespace ostrel::journey
