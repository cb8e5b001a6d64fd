#include "app/core/network/http_transport.h"
#include "app/core/services/local_agent/connectivity_probe.h"
#include "app/core/services/local_agent/login_shell_proxy_env.h"
#include "app/core/services/local_agent/process_liveness.h"
#include "app/core/services/local_agent/system_proxy.h"
#include "app/framework/async/run_task.h"
#include "app/framework/time/scheduler.h"
#include "tests/support/agent_fakes/agent_fakes.h"
#include "tests/support/canned_http_server.h"
#include "tests/support/ui_helpers.h"

#include <QFile>
#include <QTcpServer>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace ostrel {
namespace {

using namespace std::chrono_literals;

void writeText(const QString& path, const QByteArray& text) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(text);
}

QStringList loggedCalls(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return {};
    return QString::fromUtf8(file.readAll()).split(u'\n', Qt::SkipEmptyParts);
}

QProcessEnvironment environmentOf(const QList<std::pair<QString, QString>>& values) {
    QProcessEnvironment env;
    for (const auto& [name, value] : values) env.insert(name, value);
    return env;
}

class LoginShellTest : public ::testing::Test {
protected:
    QProcessEnvironment shellEnvironment(QList<std::pair<QString, QString>> extra = {}) {
        extra.append({"SHELL", test::agentFake("fake_shell.py")});
        extra.append({"FAKE_SHELL_LOG", dir.filePath("shell.log")});
        extra.append({"FAKE_SHELL_ENV", dir.filePath("env.txt")});
        return environmentOf(extra);
    }
    QStringList shellCalls() const { return loggedCalls(dir.filePath("shell.log")); }

    QTemporaryDir dir;
};

TEST(LoginShellParse, keeps_only_set_proxy_variables) {
    struct Case {
        const char* text;
        ProxyVariables expected;
    };
    const QList<Case> cases = {
        {"HTTPS_PROXY=http://proxy:3128\nPATH=/usr/bin:/bin\n", {{"HTTPS_PROXY", "http://proxy:3128"}}},
        {"https_proxy=\nHOME=/root", {}},
        {"=http://x:1\nno_proxy=  localhost,127.0.0.1  \n", {{"no_proxy", "localhost,127.0.0.1"}}},
        {"HTTP_PROXY=http://a:1\nHTTP_PROXY=http://b:2", {{"HTTP_PROXY", "http://b:2"}}},
        {"HTTP_PROXY=http://a:1\nHTTP_PROXY=   ", {{"HTTP_PROXY", "http://a:1"}}},
        {"ALL_PROXY=http://h:1/?a=b\nMY_HTTPS_PROXY=x\nhttps_proxy", {{"ALL_PROXY", "http://h:1/?a=b"}}},
    };
    for (const Case& c : cases) EXPECT_EQ(LoginShellProxyEnv::parse(c.text), c.expected) << c.text;
}

TEST_F(LoginShellTest, one_shell_run_serves_a_minute_failures_included) {
    writeText(dir.filePath("env.txt"), "PATH=/bin\nhttps_proxy=http://corp:8080\n");
    struct Case {
        const char* exitCode;
        ProxyVariables expected;
    };
    for (const Case& c : {Case{"0", {{"https_proxy", "http://corp:8080"}}}, Case{"1", {}}}) {
        QFile::remove(dir.filePath("shell.log"));
        auto scheduler = std::make_shared<FakeScheduler>();
        LoginShellProxyEnv shell(scheduler, shellEnvironment({{"FAKE_SHELL_EXIT", c.exitCode}}));
        EXPECT_EQ(runTask(shell.capture(), 30s), c.expected);
        scheduler->advance(59s);
        EXPECT_EQ(runTask(shell.capture(), 30s), c.expected);
        EXPECT_EQ(shellCalls(), QStringList{"-lic env"}) << "exit " << c.exitCode;
        scheduler->advance(2s);
        EXPECT_EQ(runTask(shell.capture(), 30s), c.expected);
        EXPECT_EQ(shellCalls().size(), 2) << "exit " << c.exitCode;
    }
}

TEST_F(LoginShellTest, overlapping_captures_share_one_run) {
    writeText(dir.filePath("env.txt"), "HTTPS_PROXY=http://corp:8080\n");
    auto scheduler = std::make_shared<FakeScheduler>();
    LoginShellProxyEnv shell(scheduler, shellEnvironment());
    auto both = [](LoginShellProxyEnv* shell) -> QCoro::Task<QList<ProxyVariables>> {
        auto first = shell->capture();
        auto second = shell->capture();
        QList<ProxyVariables> results;
        results.push_back(co_await std::move(first));
        results.push_back(co_await std::move(second));
        co_return results;
    };
    const QList<ProxyVariables> results = runTask(both(&shell), 30s);
    EXPECT_EQ(results.value(0), results.value(1));
    EXPECT_EQ(results.value(0).value("HTTPS_PROXY"), "http://corp:8080");
    EXPECT_EQ(shellCalls().size(), 1);
}

TEST_F(LoginShellTest, a_hanging_shell_is_killed_with_its_group_at_its_bound) {
    auto scheduler = std::make_shared<QtScheduler>();
    const QString helperPidFile = dir.filePath("helper.pid");
    const QProcessEnvironment environment =
        shellEnvironment({{"FAKE_SHELL_HANG", "1"}, {"FAKE_SHELL_HELPER_PID", helperPidFile}});
    // The bound has to outlast the start of the shell and its helper; a machine too busy to start
    // them within it gets a longer one.
    for (const std::chrono::milliseconds bound : {300ms, 5000ms}) {
        for (const QString& file : {dir.filePath("shell.log"), helperPidFile}) QFile::remove(file);
        LoginShellProxyEnv shell(scheduler, environment, bound);
        EXPECT_TRUE(runTask(shell.capture(), 30s).isEmpty());
        QFile pidFile(helperPidFile);
        const QString helper = pidFile.open(QIODevice::ReadOnly) ? QString::fromUtf8(pidFile.readAll()) : QString();
        if (helper.isEmpty()) continue;
        EXPECT_TRUE(test::waitUntil([&helper] { return !ProcessLiveness::isRunning(helper); }, 10s))
            << "the shell's helper outlived the kill";
        EXPECT_TRUE(runTask(shell.capture(), 30s).isEmpty());
        EXPECT_EQ(shellCalls().size(), 1) << "the failure is cached";
        EXPECT_TRUE(test::zombieChildren().isEmpty());
        return;
    }
    FAIL() << "the shell's helper never started";
}

TEST(GnomeProxy, settings_parse) {
    const QString none = "org.gnome.system.proxy mode 'none'\n"
                         "org.gnome.system.proxy.http host 'web.corp'\norg.gnome.system.proxy.http port 8080\n";
    const QString httpsAndHttp = "org.gnome.system.proxy mode 'manual'\n"
                                 "org.gnome.system.proxy.http host 'web.corp'\norg.gnome.system.proxy.http port 8080\n"
                                 "org.gnome.system.proxy.https host 'secure.corp'\norg.gnome.system.proxy.https port 3129\n";
    const QString httpOnly = "org.gnome.system.proxy mode 'manual'\n"
                             "org.gnome.system.proxy.http host 'web.corp'\norg.gnome.system.proxy.http port 8080\n"
                             "org.gnome.system.proxy.https host ''\norg.gnome.system.proxy.https port 0\n";
    struct Case {
        const char* name;
        QString text;
        std::optional<SystemProxy> expected;
    };
    const QList<Case> cases = {
        {"https first", httpsAndHttp, SystemProxy{"secure.corp", 3129}},
        {"http when https has no host", httpOnly, SystemProxy{"web.corp", 8080}},
        {"not manual", none, std::nullopt},
        {"https port not a number",
         QString(httpsAndHttp).replace("https port 3129", "https port 31x9"), SystemProxy{"web.corp", 8080}},
        {"no usable port", QString(httpOnly).replace("http port 8080", "http port 0"), std::nullopt},
        {"empty hosts", QString(httpOnly).replace("'web.corp'", "''"), std::nullopt},
        {"nothing", "", std::nullopt},
        {"another desktop's error", "No such schema \u201corg.gnome.system.proxy\u201d", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(parseGnomeProxySettings(c.text), c.expected) << c.name;
    const SystemProxy proxy{"secure.corp", 3129};
    EXPECT_EQ(proxy.authority(), "secure.corp:3129");
    EXPECT_EQ(proxy.url(), "http://secure.corp:3129");
    EXPECT_EQ(proxyEnvCommand(proxy), "export HTTPS_PROXY=http://secure.corp:3129");
}

TEST(GnomeProxy, read_through_gsettings_within_its_bound) {
    QTemporaryDir dir;
    const QString log = dir.filePath("gsettings.log");
    writeText(dir.filePath("proxy.txt"), "org.gnome.system.proxy mode 'manual'\n"
                                         "org.gnome.system.proxy.https host 'secure.corp'\n"
                                         "org.gnome.system.proxy.https port 3129\n");
    auto scheduler = std::make_shared<QtScheduler>();
    struct Case {
        const char* name;
        QString program;
        QList<std::pair<QString, QString>> env;
        std::optional<SystemProxy> expected;
    };
    const QString fake = test::agentFake("fake_gsettings.py");
    const QList<Case> cases = {
        {"manual proxy", fake, {{"FAKE_GSETTINGS_PROXY", dir.filePath("proxy.txt")}}, SystemProxy{"secure.corp", 3129}},
        {"no such schema", fake, {}, std::nullopt},
        {"hangs", fake, {{"FAKE_GSETTINGS_HANG", "1"}}, std::nullopt},
        {"no gsettings", "/nonexistent/gsettings", {}, std::nullopt},
    };
    for (const Case& c : cases) {
        QList<std::pair<QString, QString>> env = c.env;
        env.append({"FAKE_GSETTINGS_LOG", log});
        const SystemProxyReader reader{.program = c.program, .environment = environmentOf(env), .bound = 500ms};
        EXPECT_EQ(runTask(readSystemProxy(scheduler, reader), 30s), c.expected) << c.name;
    }
    EXPECT_EQ(loggedCalls(log), QStringList(3, "list-recursively org.gnome.system.proxy"));
    EXPECT_TRUE(test::zombieChildren().isEmpty());
}

TEST(ProxyValues, selection_and_authority) {
    struct SelectCase {
        QList<std::pair<QString, QString>> env;
        std::optional<QString> expected;
    };
    const QList<SelectCase> selections = {
        {{{"ALL_PROXY", "http://all:1"}, {"HTTPS_PROXY", "http://upper:1"}, {"https_proxy", "http://lower:1"}},
         "http://upper:1"},
        {{{"https_proxy", ""}, {"ALL_PROXY", "http://all:1"}, {"all_proxy", "http://small:1"}}, "http://all:1"},
        {{{"all_proxy", "http://small:1"}, {"HTTP_PROXY", "http://plain:1"}}, "http://small:1"},
        {{{"HTTP_PROXY", "http://plain:1"}, {"NO_PROXY", "*"}}, std::nullopt},
    };
    for (const SelectCase& c : selections) EXPECT_EQ(selectProxyValue(environmentOf(c.env)), c.expected);

    struct AuthorityCase {
        QString value;
        std::optional<QString> expected;
    };
    const QList<AuthorityCase> authorities = {
        {"http://user:pa%40ss@Proxy.Corp:3128/", "user:pa%40ss@Proxy.Corp:3128"},
        {"http://proxy.corp", "proxy.corp:80"},
        {"https://proxy.corp/path", "proxy.corp:443"},
        {"HTTP://bob@proxy.corp", "bob@proxy.corp:80"},
        {"http://[::1]:8080", "[::1]:8080"},
        {"  proxy.corp:3128  ", "proxy.corp:3128"},
        {"socks5://proxy.corp:1080", std::nullopt},
        {"proxy.corp", std::nullopt},
        {"   ", std::nullopt},
    };
    for (const AuthorityCase& c : authorities)
        EXPECT_EQ(extractProxyAuthority(c.value), c.expected) << c.value.toStdString();
}

TEST(ProxyValues, classification) {
    const SystemProxy system{"secure.corp", 3129};
    const QProcessEnvironment bare;
    const QProcessEnvironment withProxy = environmentOf({{"HTTPS_PROXY", "http://corp:1"}});
    const QProcessEnvironment emptyProxy = environmentOf({{"HTTPS_PROXY", ""}});
    struct Case {
        const char* name;
        QProcessEnvironment env;
        bool reached;
        std::optional<SystemProxy> systemProxy;
        ConnectivityResult expected;
    };
    const QList<Case> cases = {
        {"reached", bare, true, system, {ConnectivityOutcome::reachable, 5ms, std::nullopt, std::nullopt}},
        {"system proxy, none in the environment", emptyProxy, false, system,
         {ConnectivityOutcome::unreachableWithSystemProxy, 5ms, "refused", system}},
        {"system proxy, one in the environment", withProxy, false, system,
         {ConnectivityOutcome::unreachable, 5ms, "refused", std::nullopt}},
        {"no system proxy", bare, false, std::nullopt, {ConnectivityOutcome::unreachable, 5ms, "refused", std::nullopt}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(classifyConnectivity(c.env, 5ms, c.reached, c.systemProxy, QStringLiteral("refused")), c.expected)
            << c.name;
}

class ConnectivityProbeTest : public ::testing::Test {
protected:
    /// A loopback port nothing listens on.
    static quint16 closedPort() {
        QTcpServer server;
        server.listen(QHostAddress::LocalHost, 0);
        return server.serverPort();
    }
    static SystemProxyRead systemProxy(std::optional<SystemProxy> proxy) {
        return [proxy]() -> QCoro::Task<std::optional<SystemProxy>> { co_return proxy; };
    }

    std::shared_ptr<HttpTransport> transport = std::make_shared<HttpTransport>(std::make_shared<QtScheduler>());
};

TEST_F(ConnectivityProbeTest, goes_through_the_all_proxy_value_when_https_proxy_is_empty) {
    test::CannedHttpServer vendor([](const test::CannedRequest&) { return test::CannedReply{.status = 404}; });
    test::CannedForwardProxy proxy;
    const QProcessEnvironment env = environmentOf({{"https_proxy", ""}, {"ALL_PROXY", proxy.url()}});
    const ConnectivityResult result =
        runTask(probeConnectivity(transport, env, QUrl(vendor.origin() + "/v1/ping"), systemProxy(std::nullopt)), 30s);
    EXPECT_EQ(result.outcome, ConnectivityOutcome::reachable) << result.error.value_or(QString()).toStdString();
    ASSERT_EQ(proxy.requests().size(), 1);
    EXPECT_EQ(proxy.requests()[0].method, "HEAD");
    EXPECT_EQ(proxy.requests()[0].target, (vendor.origin() + "/v1/ping").toLatin1());
    ASSERT_EQ(vendor.requests().size(), 1);
    EXPECT_EQ(vendor.requests()[0].target, "/v1/ping");
}

TEST_F(ConnectivityProbeTest, a_failure_names_the_system_proxy_only_when_the_environment_has_none) {
    const SystemProxy system{"127.0.0.1", closedPort()};
    const QUrl vendor(QStringLiteral("http://127.0.0.1:%1/").arg(closedPort()));
    struct Case {
        const char* name;
        QProcessEnvironment env;
        ConnectivityOutcome outcome;
    };
    const QList<Case> cases = {
        {"no variables", QProcessEnvironment(), ConnectivityOutcome::unreachableWithSystemProxy},
        {"HTTPS_PROXY set", environmentOf({{"HTTPS_PROXY", QStringLiteral("http://127.0.0.1:%1").arg(closedPort())}}),
         ConnectivityOutcome::unreachable},
    };
    for (const Case& c : cases) {
        const ConnectivityResult result = runTask(probeConnectivity(transport, c.env, vendor, systemProxy(system), 5s), 30s);
        EXPECT_EQ(result.outcome, c.outcome) << c.name;
        EXPECT_TRUE(result.error && !result.error->isEmpty()) << c.name;
        EXPECT_EQ(result.systemProxy.has_value(), c.outcome == ConnectivityOutcome::unreachableWithSystemProxy) << c.name;
    }
}

}  // namespace
}  // namespace ostrel
