// The platform's command-line program: where it is found, its checked download from the
// stand-in service's downloads folder, and what a login reports, with credentials blotted out.
#include "app/core/network/http_transport.h"
#include "app/features/local_agents/logic/mcp/glimlet_cli.h"
#include "app/framework/async/run_task.h"
#include "tests/support/agent_fakes/agent_fakes.h"
#include "service/service.h"
#include "tests/support/service_fixture.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace ostrel::test {
namespace {

using namespace std::chrono_literals;

/// A runner that answers from a table by program and records what it was asked to run.
struct ScriptedRunner {
    QHash<QString, ProcessRunResult> answers;
    QList<QPair<ProcessLaunch, std::chrono::milliseconds>> launches;

    GlimletCli::Runner runner() {
        return [this](ProcessLaunch launch, std::chrono::milliseconds bound) -> QCoro::Task<ProcessRunResult> {
            launches.push_back({launch, bound});
            co_return answers.value(launch.program, ProcessRunResult{.error = QStringLiteral("not found")});
        };
    }
    QStringList programs() const {
        QStringList all;
        for (const auto& [launch, bound] : launches) all.push_back(launch.program);
        return all;
    }
};

ProcessRunResult exitedWith(int code, QString out = {}, QString err = {}) {
    ProcessRunResult result;
    result.exitCode = code;
    result.standardOutput = std::move(out);
    result.standardError = std::move(err);
    return result;
}

void placeProgram(const QString& path, bool executable) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("#!/bin/sh\nexit 0\n");
    file.close();
    QFile::Permissions mode = QFile::ReadOwner | QFile::WriteOwner;
    if (executable) mode |= QFile::ExeOwner;
    ASSERT_TRUE(QFile::setPermissions(path, mode));
}

TEST(GlimletCli, a_known_place_wins_over_the_lookups_and_a_file_without_an_execute_bit_is_passed_over) {
    struct Case {
        const char* name;
        bool localBin;
        bool localBinExecutable;
        bool glimletBin;
        bool whichFinds;
        bool shellFinds;
        bool downloaded;
        /// Under HOME; empty when nothing is found.
        QString expected;
        QStringList programsRun;
    };
    const QList<Case> cases = {
        {"home's .local/bin before which", true, true, false, true, false, false, "/.local/bin/glimlet", {}},
        {"no execute bit", true, false, true, true, false, false, "/.glimlet/bin/glimlet", {}},
        {"which", false, false, false, true, false, false, "/which/glimlet", {"/usr/bin/which"}},
        {"the login shell", false, false, false, false, true, false, "/shell/glimlet", {"/usr/bin/which", "/bin/fakesh"}},
        {"the downloaded copy", false, false, false, false, false, true, "/install/glimlet", {"/usr/bin/which", "/bin/fakesh"}},
        {"nothing", false, false, false, false, false, false, {}, {"/usr/bin/which", "/bin/fakesh"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir home;
        if (c.localBin) placeProgram(home.filePath(QStringLiteral(".local/bin/glimlet")), c.localBinExecutable);
        if (c.glimletBin) placeProgram(home.filePath(QStringLiteral(".glimlet/bin/glimlet")), true);
        if (c.downloaded) placeProgram(home.filePath(QStringLiteral("install/glimlet")), true);
        placeProgram(home.filePath(QStringLiteral("which/glimlet")), true);
        placeProgram(home.filePath(QStringLiteral("shell/glimlet")), true);
        ScriptedRunner scripted;
        if (c.whichFinds)
            scripted.answers.insert(QStringLiteral("/usr/bin/which"), exitedWith(0, "\n" + home.filePath("which/glimlet") + "\n"));
        else scripted.answers.insert(QStringLiteral("/usr/bin/which"), exitedWith(1));
        scripted.answers.insert(QStringLiteral("/bin/fakesh"),
                                c.shellFinds ? exitedWith(0, home.filePath("shell/glimlet") + "\n") : exitedWith(0, "  \n"));
        GlimletCli cli({.runner = scripted.runner(),
                        .environment = {{QStringLiteral("HOME"), home.path()}, {QStringLiteral("SHELL"), QStringLiteral("/bin/fakesh")}},
                        .installFolder = home.filePath(QStringLiteral("install"))});
        const std::optional<QString> found = runTask(cli.resolve());
        EXPECT_EQ(found.value_or(QString()), c.expected.isEmpty() ? QString() : home.path() + c.expected);
        EXPECT_EQ(scripted.programs(), c.programsRun);
        if (c.programsRun.size() == 2) {
            EXPECT_EQ(scripted.launches[1].first.arguments, (QStringList{"-lc", "command -v glimlet"}));
        }
    }
}

/// The stand-in service publishing the fake program (as the x86-64 build) from its downloads
/// folder, with the program's digest next to it.
struct GlimletDownloadRig {
    GlimletDownloadRig() : service(options(published.path())) {
        QFile fake(agentFake(QStringLiteral("fake_glimlet.py")));
        if (!fake.open(QIODevice::ReadOnly)) ADD_FAILURE() << "no fake program";
        program = fake.readAll();
    }

    static ServiceFixture::Options options(const QString& folder) {
        ServiceFixture::Options options;
        options.configure = [folder](service::ServiceSettings& settings) { settings.glimletDownloadDir = folder; };
        return options;
    }

    /// Publishes the digest of the program, and the build itself with `served` as its bytes.
    void publish(const std::optional<QByteArray>& served) {
        const QByteArray digest = QCryptographicHash::hash(program, QCryptographicHash::Sha256).toHex();
        writePublished(QStringLiteral("glimlet-linux-amd64.sha256"), digest + "  glimlet-linux-amd64\n");
        if (served) writePublished(QStringLiteral("glimlet-linux-amd64"), *served);
    }

    GlimletCli cli(const QString& architecture) {
        GlimletCli::Parts parts;
        parts.runner = [this](ProcessLaunch launch, std::chrono::milliseconds bound) {
            return runProcess(std::move(launch), bound, scheduler);
        };
        parts.environment = {{QStringLiteral("HOME"), home.path()}, {QStringLiteral("SHELL"), QString()}};
        parts.downloader = [this](QUrl address, QString destination) {
            return downloadGlimletBinary(transport, std::move(address), std::move(destination));
        };
        parts.installFolder = home.filePath(QStringLiteral("support/glimlet"));
        parts.downloadOrigin = service.baseUrl();
        parts.cpuArchitecture = [architecture] { return architecture; };
        return GlimletCli(std::move(parts));
    }

    QStringList installedFiles() const {
        return QDir(home.filePath(QStringLiteral("support/glimlet"))).entryList(QDir::Files | QDir::Hidden);
    }

    void writePublished(const QString& name, const QByteArray& bytes) {
        QFile file(QDir(published.path()).filePath(name));
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size()) ADD_FAILURE() << "cannot publish";
    }

    std::shared_ptr<QtScheduler> scheduler = std::make_shared<QtScheduler>();
    std::shared_ptr<HttpTransport> transport = std::make_shared<HttpTransport>(scheduler);
    QTemporaryDir home;
    QTemporaryDir published;
    QByteArray program;
    ServiceFixture service;
};

TEST(GlimletCli, the_program_is_downloaded_only_when_its_published_digest_matches) {
    struct Case {
        const char* name;
        QString architecture;
        bool published;
        bool tamper;
        GlimletLoginOutcome outcome;
    };
    const QList<Case> cases = {
        {"checked and logged in", "x86_64", true, false, GlimletLoginOutcome::ok},
        {"an unknown processor", "mips64", true, false, GlimletLoginOutcome::cliMissing},
        {"not published", "x86_64", false, false, GlimletLoginOutcome::cliMissing},
        {"the bytes do not match", "x86_64", true, true, GlimletLoginOutcome::cliMissing},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GlimletDownloadRig rig;
        std::optional<QByteArray> served;
        if (c.published) served = c.tamper ? rig.program + "\n# changed on the way\n" : rig.program;
        rig.publish(served);
        const QString log = rig.home.filePath(QStringLiteral("glimlet.log"));
        qputenv("FAKE_GLIMLET_LOG", log.toUtf8());
        const GlimletLoginResult result = runTask(rig.cli(c.architecture).login(QStringLiteral("ost_agenttoken")), 30s);
        qunsetenv("FAKE_GLIMLET_LOG");
        EXPECT_EQ(result.outcome, c.outcome);
        if (c.outcome != GlimletLoginOutcome::ok) {
            EXPECT_EQ(rig.installedFiles(), QStringList()) << "nothing is left behind";
            EXPECT_FALSE(QFile::exists(log)) << "nothing ran";
            continue;
        }
        EXPECT_EQ(rig.installedFiles(), QStringList{"glimlet"});
        const QString program = rig.home.filePath(QStringLiteral("support/glimlet/glimlet"));
        const int ownerOnly = int((QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner).toInt());
        EXPECT_EQ(int(QFileInfo(program).permissions().toInt()) & 0x7077, ownerOnly) << "0700: nobody else runs it";
        QFile written(log);
        ASSERT_TRUE(written.open(QIODevice::ReadOnly));
        EXPECT_EQ(written.readAll(), "login --access-token ost_agenttoken\n");
    }
}

TEST(GlimletCli, plain_http_is_refused_unless_the_origin_is_this_computer) {
    const auto transport = std::make_shared<HttpTransport>(std::make_shared<QtScheduler>());
    QTemporaryDir folder;
    const QString destination = folder.filePath(QStringLiteral("glimlet"));
    for (const char* address : {"http://downloads.example.com/glimlet/glimlet-linux-amd64", "ftp://127.0.0.1/glimlet"}) {
        SCOPED_TRACE(address);
        EXPECT_THROW(runTask(downloadGlimletBinary(transport, QUrl(QString::fromLatin1(address)), destination)), AppException);
        EXPECT_FALSE(QFile::exists(destination));
    }
}

TEST(GlimletCli, a_login_reports_the_programs_first_line_without_any_credential) {
    const QString jwt = QStringLiteral("eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiJ1c3JfYSJ9.c2lnbmF0dXJl");
    struct Case {
        const char* name;
        QString token;
        std::optional<ProcessRunResult> run;
        GlimletLoginResult expected;
    };
    ProcessRunResult timedOut;
    timedOut.timedOut = true;
    const QList<Case> cases = {
        {"logged in", "ost_abc", exitedWith(0, "welcome"), {GlimletLoginOutcome::ok, {}}},
        {"empty stderr: stdout's first line", "ost_abc",
         exitedWith(1, "\n  denied for " + jwt + " (token ost_abc-1_Z)  \nsecond line", " \n "),
         {GlimletLoginOutcome::failed, QStringLiteral("denied for <token> (token ost_…)")}},
        {"stderr first", "ost_abc", exitedWith(2, "stdout line", "error: expired\n"),
         {GlimletLoginOutcome::failed, QStringLiteral("error: expired")}},
        {"no token", "", std::nullopt, {GlimletLoginOutcome::failed, QStringLiteral("the agent has no usable login credential")}},
        {"cannot start", "ost_abc", ProcessRunResult{.error = QStringLiteral("execve ost_abc: permission denied")},
         {GlimletLoginOutcome::failed, QStringLiteral("execve ost_…: permission denied")}},
        {"killed at its bound", "ost_abc", timedOut,
         {GlimletLoginOutcome::failed, QStringLiteral("the login did not finish within 150 seconds")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir home;
        const QString program = home.filePath(QStringLiteral(".local/bin/glimlet"));
        placeProgram(program, true);
        ScriptedRunner scripted;
        if (c.run) scripted.answers.insert(program, *c.run);
        GlimletCli cli({.runner = scripted.runner(), .environment = {{QStringLiteral("HOME"), home.path()}}});
        EXPECT_EQ(runTask(cli.login(c.token)), c.expected);
        if (!c.run) {
            EXPECT_TRUE(scripted.launches.isEmpty());
            continue;
        }
        ASSERT_EQ(scripted.launches.size(), 1);
        EXPECT_EQ(scripted.launches[0].first.arguments, (QStringList{"login", "--access-token", c.token}));
        EXPECT_EQ(scripted.launches[0].second, GlimletCli::loginBound);
        EXPECT_FALSE(scripted.launches[0].first.environment.has_value()) << "the program sees the app's environment";
    }
}

TEST(GlimletCli, processor_names_map_to_the_published_builds) {
    const QList<QPair<QString, std::optional<QString>>> cases = {
        {"x86_64", "glimlet-linux-amd64"}, {"arm64", "glimlet-linux-arm64"}, {"aarch64", "glimlet-linux-arm64"},
        {"i386", std::nullopt},            {"riscv64", std::nullopt},
    };
    for (const auto& [architecture, asset] : cases) {
        const QString name = architecture;
        GlimletCli cli({.cpuArchitecture = [name] { return name; }});
        EXPECT_EQ(cli.assetName(), asset) << architecture.toStdString();
    }
}

}  // namespace
}  // namespace ostrel::test
