/*
 * Runs the host's checkup against a fake program, with a local HTTP server as the vendor and a
 * grant server for the tool stage. The checks come in a fixed order: executable, login,
 * connectivity, round trip, tool surface. A failed stage leaves later ones skipped, but a failed
 * trial can also turn the earlier login check into a failure. Tests configure the host through an
 * options callback, block until the checkup is done and compare statuses by position. The staged
 * probe, which reports state and version, is tested last.
 */
#include "app/framework/async/run_task.h"
#include "tests/core/services/local_agent_hosts/codex_test_support.h"
#include "tests/support/canned_http_server.h"
#include "tests/support/mcp_grant_server.h"

#include <QRegularExpression>
#include <QTcpServer>

namespace ostrel {
namespace {

using namespace std::chrono_literals;
using Status = HostCheckStatus;
using Kind = HostCheckKind;

/// Opens a listing-only grant, runs the trial with it and reports whether the program listed the
/// tools with that token.
class GrantToolSurfaceProbe final : public ToolSurfaceProbe {
public:
    explicit GrantToolSurfaceProbe(test::McpGrantServer& grants) : m_grants(grants) {}
    // The trial is taken by value, so it stays in the coroutine frame while its task is awaited.
    QCoro::Task<std::optional<ToolSurfaceObservation>> observe(ToolSurfaceTrial trial) override {
        const QByteArray token = m_grants.grantListingOnly({"send_text"});
        auto running = trial(HostToolSurface{.url = m_grants.url(), .token = token, .allowedTools = {"send_text"}});
        const std::optional<QString> report = co_await std::move(running);
        // Whether the tools were mounted is decided by the server's own record for this token, not
        // by what the program reports. It is read before the grant is revoked.
        const bool mounted = m_grants.listedWith(token);
        m_grants.revoke(token);
        co_return ToolSurfaceObservation{.mounted = mounted, .detail = report};
    }

private:
    // Not owned: the server has to outlive the probe and any checkup that uses it.
    test::McpGrantServer& m_grants;
};

class CodexCheckupTest : public test::CodexHostFixture {
protected:
    // Opening with Truncate is the whole effect: the temporary QFile closes at the end of the
    // statement and leaves an empty file.
    CodexCheckupTest() {
        // The checkup's own connectivity stage must not go through the captured test proxy.
        QFile(shellEnvPath()).open(QIODevice::WriteOnly | QIODevice::Truncate);
    }

    HostCheckup check(std::shared_ptr<CodexHost> host, std::shared_ptr<ToolSurfaceProbe> surface = nullptr) {
        return runTask(host->checkup({}, std::move(surface)), 60s);
    }

    // Returns a callback that points the host at the given origin. With no proxy given, the reader
    // reports none, so the desktop settings of the machine running the tests play no part. Values
    // are copied because the proxy reader runs after this function has returned.
    std::function<void(CodexHost::Options&)> target(const QString& origin, std::optional<SystemProxy> proxy = {}) {
        return [origin, proxy](CodexHost::Options& options) {
            options.vendorOrigin = QUrl(origin + "/");
            options.readSystemProxy = [proxy]() -> QCoro::Task<std::optional<SystemProxy>> { co_return proxy; };
        };
    }

    // Keeps the order of the checks, so a position in the list stands for a stage.
    static QList<Status> statuses(const HostCheckup& checkup) {
        QList<Status> all;
        for (const HostCheck& c : checkup.checks) all.push_back(c.status);
        return all;
    }

    // Answers each request with 204 whatever its path, which is enough for connectivity to pass.
    test::CannedHttpServer vendor{[](const test::CannedRequest&) { return test::CannedReply{.status = 204}; }};
};

TEST_F(CodexCheckupTest, ready_with_the_tool_surface_mounted) {
    test::McpGrantServer grants;
    auto progress = std::make_shared<QList<HostCheckup>>();
    auto host = codex({}, {}, target(vendor.origin()));
    const HostCheckup done = runTask(
        host->checkup([progress](const HostCheckup& c) { progress->push_back(c); },
                      std::make_shared<GrantToolSurfaceProbe>(grants)),
        60s);
    EXPECT_EQ(statuses(done), (QList<Status>{Status::pass, Status::pass, Status::pass, Status::pass, Status::pass}));
    EXPECT_EQ(done.version, "0.46.0-alpha.2");
    EXPECT_EQ(done.byKind(Kind::executable).detail, home.filePath(".local/bin/codex"));
    EXPECT_EQ(done.byKind(Kind::login).detail, "Logged in using ChatGPT");
    // The detail is a measured time and varies, so only its form is checked, as in "12ms". A
    // missing detail becomes an empty string and fails the match.
    EXPECT_TRUE(QRegularExpression("^\\d+ms$").match(done.byKind(Kind::connectivity).detail.value_or("")).hasMatch());
    // The trial asks for exactly "ok" and the report reads "sure: ok", yet the stage passes, so
    // extra words around the answer are accepted.
    EXPECT_EQ(done.byKind(Kind::toolSurface).detail, "sure: ok");
    // The first report shows the checks as pending, before any result is in, and the last one
    // equals the returned checkup.
    EXPECT_EQ(progress->first(), HostCheckup::pending());
    EXPECT_EQ(progress->last(), done);
    EXPECT_EQ(vendor.requests().size(), 1);
    EXPECT_EQ(vendor.requests().first().method, "HEAD");

    // A single exec call serves both the round trip and the tool surface check. It runs in a
    // folder of its own under the private temp directory.
    const QList<Json> trials = calls("exec");
    ASSERT_EQ(trials.size(), 1);
    const QString folder = jsonString(trials[0], "cwd");
    EXPECT_TRUE(folder.startsWith(AppPaths::privateTempDir() + "/ostrel-codex-probe")) << folder.toStdString();
    EXPECT_FALSE(QFileInfo::exists(folder)) << "the trial folder is removed afterwards";
    EXPECT_EQ(jsonString(trials[0], "stdin"), "reply with exactly: ok");
}

TEST_F(CodexCheckupTest, failing_stages) {
    struct Case {
        const char* name;
        QProcessEnvironment env;
        CodexBounds bounds;
        QList<Status> statuses;
        std::optional<HostCheck> failed;
    };
    CodexBounds slowTrial;
    // Cuts the wait for the slow trial to one second so that the case ends quickly.
    slowTrial.trial = 1s;
    // In the last case login passes at first, then the trial reports 401 and login is set to fail,
    // while connectivity keeps its pass. The expected first failure is therefore login, which
    // stands before the round trip in the order.
    const QList<Case> cases = {
        {"sign-in text on --version",
         envWith({{"FAKE_CODEX_VERSION", "signed-out"}}),
         {},
         {Status::pass, Status::fail, Status::skipped, Status::skipped, Status::skipped},
         HostCheck{Kind::login, Status::fail, "Not logged in. Run `codex login` first.",
                   HostCheckHint{.kind = HostCheckHintKind::runLogin}}},
        {"signed out in the status",
         envWith({{"FAKE_CODEX_LOGGED_IN", "0"}}),
         {},
         {Status::pass, Status::fail, Status::skipped, Status::skipped, Status::skipped},
         HostCheck{Kind::login, Status::fail, "Not logged in", HostCheckHint{.kind = HostCheckHintKind::runLogin}}},
        {"a slow trial",
         envWith({{"FAKE_CODEX_TRIAL", "slow"}}),
         slowTrial,
         {Status::pass, Status::pass, Status::pass, Status::fail, Status::skipped},
         HostCheck{Kind::roundTrip, Status::fail, "codex exec: timed out after 90s"}},
        {"a signed-out trial fails sign-in too",
         envWith({{"FAKE_CODEX_TRIAL", "signed-out"}}),
         {},
         {Status::pass, Status::fail, Status::pass, Status::fail, Status::skipped},
         HostCheck{Kind::login, Status::fail, "401 Unauthorized: please log in",
                   HostCheckHint{.kind = HostCheckHintKind::runLogin}}},
    };
    for (const Case& c : cases) {
        const HostCheckup done = check(codex(c.env, c.bounds, target(vendor.origin())));
        EXPECT_EQ(statuses(done), c.statuses) << c.name;
        EXPECT_EQ(done.firstFailure(), c.failed) << c.name;
    }

    // Has to come after the loop, whose cases need the program. With it gone the first check fails
    // with an install hint and the other four are skipped.
    QFile::remove(home.filePath(".local/bin/codex"));
    const HostCheckup missing = check(codex({}, {}, target(vendor.origin())));
    EXPECT_EQ(missing.checks.first().hint, HostCheckHint{.kind = HostCheckHintKind::install});
    EXPECT_EQ(statuses(missing), (QList<Status>{Status::fail, Status::skipped, Status::skipped, Status::skipped,
                                                Status::skipped}));
}

TEST_F(CodexCheckupTest, custom_provider_passes_sign_in_and_tests_its_own_origin) {
    // The base URL carries a path on purpose: "/v1/chat" must be dropped, so that the request seen
    // by the server asks for "/".
    writeOwnerFile("config.toml", ("model_provider = \"corp\"\n[model_providers.corp]\nbase_url = \"" + vendor.origin() +
                                   "/v1/chat\"\nenv_key = \"CORP_KEY\"\n")
                                      .toUtf8());
    // The vendor origin points to a port where no answer is expected, so connectivity can pass
    // only through the provider's address. The fake is signed out both in its status and in the
    // trial, yet login stays a pass because the provider uses its own key.
    const HostCheckup done = check(codex(envWith({{"FAKE_CODEX_LOGGED_IN", "0"}, {"FAKE_CODEX_TRIAL", "signed-out"}}), {},
                                         target("http://127.0.0.1:1")));
    EXPECT_EQ(done.byKind(Kind::login), (HostCheck{Kind::login, Status::pass, "API credential · provider: corp"}));
    EXPECT_EQ(done.byKind(Kind::connectivity).status, Status::pass) << "the provider's origin, not the vendor's";
    EXPECT_EQ(done.byKind(Kind::roundTrip).status, Status::fail) << "only the round trip fails";
    EXPECT_EQ(vendor.requests().first().target, "/");
    // "corp.example/v1" has no scheme and can't be probed as a URL, so the vendor origin is used
    // instead.
    EXPECT_EQ(CodexHost::probeUrlFor({.provider = "corp", .baseUrl = "corp.example/v1"}, QUrl("https://v/")),
              QUrl("https://v/"));
}

TEST_F(CodexCheckupTest, closed_port_behind_a_desktop_proxy_suggests_exporting_it) {
    QTcpServer closed;
    // Port 0 lets the system pick a free port. Its number is read while the server listens, then
    // the server is closed so that connections to it are refused.
    closed.listen(QHostAddress::LocalHost, 0);
    const QString origin = QStringLiteral("http://127.0.0.1:%1").arg(closed.serverPort());
    closed.close();
    QFile proxySettings(home.filePath("gsettings.txt"));
    proxySettings.open(QIODevice::WriteOnly);
    proxySettings.write("org.gnome.system.proxy mode 'manual'\norg.gnome.system.proxy.https host 'proxy.corp'\n"
                        "org.gnome.system.proxy.https port 3128\n");
    proxySettings.close();
    QProcessEnvironment gsettingsEnv = appEnvironment();
    gsettingsEnv.insert("FAKE_GSETTINGS_PROXY", proxySettings.fileName());
    auto host = codex({}, {}, [&](CodexHost::Options& options) {
        options.vendorOrigin = QUrl(origin + "/");
        // The scheduler and the environment are copied into this reader because the host calls it
        // during the checkup, after the configuring lambda has returned.
        options.readSystemProxy = [scheduler = scheduler, gsettingsEnv] {
            return readSystemProxy(scheduler, {.program = test::agentFake("fake_gsettings.py"), .environment = gsettingsEnv});
        };
    });
    const HostCheck connectivity = check(host).byKind(Kind::connectivity);
    EXPECT_EQ(connectivity.status, Status::fail);
    EXPECT_EQ(connectivity.hint, (HostCheckHint{.kind = HostCheckHintKind::setProxyEnv,
                                                .command = "export HTTPS_PROXY=http://proxy.corp:3128",
                                                .subject = "proxy.corp:3128"}));
}

TEST_F(CodexCheckupTest, staged_probe_tells_the_version_once_after_sign_in) {
    QStringList told;
    auto host = codex({}, {}, target(vendor.origin()));
    // The callback holds a reference to the local list, which is fine since runTask blocks until
    // the probe is done.
    EXPECT_EQ(runTask(host->probeStaged([&](const QString& v) { told.push_back(v); }), 60s),
              (HostProbe{.state = HostProbeState::ready, .version = "0.46.0-alpha.2"}));
    EXPECT_EQ(told, QStringList{"0.46.0-alpha.2"});

    // Emptied so that the check below sees only the signed-out probe, which must not tell any
    // version.
    told.clear();
    const HostProbe signedOut =
        runTask(codex(envWith({{"FAKE_CODEX_LOGGED_IN", "0"}}), {}, target(vendor.origin()))
                    ->probeStaged([&](const QString& v) { told.push_back(v); }),
                60s);
    EXPECT_EQ(signedOut.state, HostProbeState::needsLogin);
    EXPECT_TRUE(told.isEmpty());
}

}  // namespace
}  // namespace ostrel
