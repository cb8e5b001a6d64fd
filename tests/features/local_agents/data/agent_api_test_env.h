#pragma once

// The agent connect client against a canned HTTP server on loopback: each test sets how the server
// answers and reads what reached it.
#include "app/features/local_agents/data/agent_connect_api.h"
#include "app/features/local_agents/data/agent_social_api.h"
#include "app/framework/async/run_task.h"
#include "app/framework/json/json.h"
#include "app/framework/time/scheduler.h"
#include "tests/support/canned_http_server.h"

#include <functional>
#include <memory>

namespace ostrel::test {

class AgentApiTestEnv {
public:
    using Responder = std::function<CannedReply(const CannedRequest&)>;

    AgentApiTestEnv()
        : server([this](const CannedRequest& request) { return std::optional<CannedReply>(respond(request)); }),
          api(scheduler, ServiceEndpoints(server.origin())) {}

    /// Every request gets `body` with HTTP `status`.
    void answerAll(QByteArray body, int status = 200) {
        respond = [body, status](const CannedRequest&) { return CannedReply{status, {}, body}; };
    }
    void answerAll(const Json& body, int status = 200) { answerAll(dumpJson(body), status); }

    template <typename T>
    T run(QCoro::Task<T> task) {
        return runTask(std::move(task));
    }

    /// The request bodies' JSON, in order.
    Json bodyOf(qsizetype index) const { return parseJson(server.requests().at(index).body).value_or(Json()); }
    QList<QByteArray> targets() const {
        QList<QByteArray> all;
        for (const CannedRequest& request : server.requests()) all.append(request.target);
        return all;
    }

    static CannedReply ok(const Json& data) { return CannedReply{200, {}, dumpJson(Json{{"code", 0}, {"data", data}})}; }

    std::shared_ptr<FakeScheduler> scheduler = std::make_shared<FakeScheduler>();
    Responder respond = [](const CannedRequest&) { return CannedReply{404, {}, {}}; };
    CannedHttpServer server;
    AgentConnectApi api;
};

/// The exception `task` fails with; fails the test when it succeeds or throws something else.
template <typename E, typename T>
E agentApiFailureOf(QCoro::Task<T> task) {
    try {
        runTask(std::move(task));
    } catch (const E& error) {
        return error;
    }
    throw std::runtime_error("the expected exception was not thrown");
}

}  // namespace ostrel::test
