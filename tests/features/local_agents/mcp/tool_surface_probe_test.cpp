// The tool-surface probe with trials that play the agent program over real loopback HTTP: what a
// program that lists, or only initialises, or calls a tool, is told; probes side by side; and a
// trial that fails.
#include "app/core/network/http_transport.h"
#include "app/framework/async/shared_completion.h"
#include "app/features/local_agents/logic/mcp/mcp_catalogue.h"
#include "app/features/local_agents/logic/mcp/tool_surface_probe.h"
#include "app/framework/async/run_task.h"
#include "app/framework/json/json.h"
#include "app/framework/time/scheduler.h"
#include "tests/support/ui_helpers.h"

#include <QNetworkProxy>
#include <QRegularExpression>
#include <QTcpSocket>
#include <gtest/gtest.h>

namespace ostrel::test {
namespace {

/// One JSON-RPC request of the program; the whole answer (status 0 when none came).
struct ProbeRpcAnswer {
    int status = 0;
    Json body;
};

QCoro::Task<ProbeRpcAnswer> probeRpc(std::shared_ptr<Scheduler> scheduler, HostToolSurface surface, QString token,
                                     QByteArray method, Json params) {
    HttpTransport transport(scheduler);
    HttpRequest request;
    request.method = "POST";
    request.url = surface.url;
    request.headers = {{"content-type", "application/json"}, {"authorization", "Bearer " + token.toUtf8()}};
    request.body = dumpJson(Json::object({{"jsonrpc", "2.0"}, {"id", 1}, {"method", method.toStdString()}, {"params", std::move(params)}}));
    request.acceptAnyStatus = true;
    request.proxy = QNetworkProxy(QNetworkProxy::NoProxy);
    QCoro::Task<HttpResponse> sending = transport.send(std::move(request));
    const HttpResponse response = co_await sending;
    co_return ProbeRpcAnswer{response.status, parseJson(response.body).value_or(Json())};
}

class ToolSurfaceProbeTest : public ::testing::Test {
protected:
    std::shared_ptr<QtScheduler> scheduler = std::make_shared<QtScheduler>();
    LocalMcpToolSurfaceProbe probe{scheduler};
};

TEST_F(ToolSurfaceProbeTest, a_program_that_lists_mounts_and_one_that_only_initialises_does_not) {
    std::optional<HostToolSurface> seen;
    const auto initialiseOnly = [this, &seen](HostToolSurface surface) -> QCoro::Task<std::optional<QString>> {
        seen = surface;
        auto initialising = probeRpc(scheduler, surface, surface.token, "initialize", Json::object());
        const ProbeRpcAnswer answer = co_await initialising;
        co_return QStringLiteral("initialised with %1").arg(answer.status);
    };
    const std::optional<ToolSurfaceObservation> initialised = runTask(probe.observe(initialiseOnly));
    ASSERT_TRUE(initialised);
    EXPECT_FALSE(initialised->mounted);
    EXPECT_EQ(initialised->detail, QStringLiteral("initialised with 200"));

    ASSERT_TRUE(seen);
    EXPECT_EQ(seen->allowedTools, ostrelMcpToolNames());
    EXPECT_EQ(seen->serverName, QStringLiteral("ostrel"));
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^[0-9a-f]{40}$")).match(seen->token).hasMatch());
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^http://127\\.0\\.0\\.1:\\d+/mcp$")).match(seen->url.toString()).hasMatch());

    const auto lists = [this](HostToolSurface surface) -> QCoro::Task<std::optional<QString>> {
        auto listing = probeRpc(scheduler, surface, surface.token, "tools/list", Json::object());
        const ProbeRpcAnswer answer = co_await listing;
        co_return QString::number(answer.body["result"]["tools"].size());
    };
    const std::optional<ToolSurfaceObservation> listed = runTask(probe.observe(lists));
    ASSERT_TRUE(listed);
    EXPECT_TRUE(listed->mounted);
    EXPECT_EQ(listed->detail, QStringLiteral("30"));
}

TEST_F(ToolSurfaceProbeTest, a_tool_call_is_refused_as_a_health_check) {
    ProbeRpcAnswer called;
    const auto calls = [this, &called](HostToolSurface surface) -> QCoro::Task<std::optional<QString>> {
        auto calling = probeRpc(scheduler, surface, surface.token, "tools/call",
                                Json::object({{"name", "send_message"}, {"arguments", Json::object({{"text", "hello"}})}}));
        called = co_await calling;
        co_return std::nullopt;
    };
    const std::optional<ToolSurfaceObservation> observed = runTask(probe.observe(calls));
    ASSERT_TRUE(observed);
    EXPECT_FALSE(observed->mounted);
    EXPECT_EQ(called.status, 200);
    EXPECT_EQ(called.body["result"]["isError"], true);
    EXPECT_EQ(called.body["result"]["content"][0]["text"],
              "Failed: Bad state: This is a Ostrel health check, not a conversation: no tool can run here. Nothing was "
              "sent or changed.");
}

TEST_F(ToolSurfaceProbeTest, two_probes_at_once_have_servers_of_their_own) {
    SharedCompletion<void> bothStarted;
    SharedCompletion<void> crossed;
    std::optional<HostToolSurface> first;
    std::optional<HostToolSurface> second;
    int crossStatus = 0;
    const auto lister = [&](HostToolSurface surface) -> QCoro::Task<std::optional<QString>> {
        first = surface;
        if (second) bothStarted.resolve();
        auto waiting = bothStarted.wait();
        co_await waiting;
        // The other probe's request reaches this server while it still runs.
        auto waitingForCross = crossed.wait();
        co_await waitingForCross;
        auto listing = probeRpc(scheduler, surface, surface.token, "tools/list", Json::object());
        co_await listing;
        co_return std::nullopt;
    };
    const auto idler = [&](HostToolSurface surface) -> QCoro::Task<std::optional<QString>> {
        second = surface;
        if (first) bothStarted.resolve();
        auto waiting = bothStarted.wait();
        co_await waiting;
        // This probe's token means nothing to the other probe's server.
        auto crossing = probeRpc(scheduler, *first, surface.token, "tools/list", Json::object());
        crossStatus = (co_await crossing).status;
        crossed.resolve();
        co_return std::nullopt;
    };
    const auto both = [&]() -> QCoro::Task<std::pair<std::optional<ToolSurfaceObservation>, std::optional<ToolSurfaceObservation>>> {
        QCoro::Task<std::optional<ToolSurfaceObservation>> a = probe.observe(lister);
        QCoro::Task<std::optional<ToolSurfaceObservation>> b = probe.observe(idler);
        std::optional<ToolSurfaceObservation> ra = co_await std::move(a);
        std::optional<ToolSurfaceObservation> rb = co_await std::move(b);
        co_return std::pair(std::move(ra), std::move(rb));
    };
    const auto [listed, idle] = runTask(both());
    ASSERT_TRUE(first && second);
    EXPECT_NE(first->url.port(), second->url.port());
    EXPECT_NE(first->token, second->token);
    EXPECT_EQ(crossStatus, 401);
    ASSERT_TRUE(listed && idle);
    EXPECT_TRUE(listed->mounted);
    EXPECT_FALSE(idle->mounted);
}

TEST_F(ToolSurfaceProbeTest, a_failing_trial_passes_through_and_the_server_is_gone_either_way) {
    std::optional<HostToolSurface> seen;
    const auto fails = [&](HostToolSurface surface) -> QCoro::Task<std::optional<QString>> {
        seen = surface;
        throw AppException(QStringLiteral("the program would not start"));
        co_return std::nullopt;
    };
    try {
        runTask(probe.observe(fails));
        ADD_FAILURE() << "the trial's failure was swallowed";
    } catch (const AppException& e) {
        EXPECT_EQ(e.message(), QStringLiteral("the program would not start"));
    }
    ASSERT_TRUE(seen);
    QTcpSocket afterwards;
    afterwards.connectToHost(QStringLiteral("127.0.0.1"), quint16(seen->url.port()));
    EXPECT_TRUE(waitUntil([&] { return afterwards.error() == QAbstractSocket::ConnectionRefusedError; }))
        << "nothing listens on the probe's port any more";
}

}  // namespace
}  // namespace ostrel::test
