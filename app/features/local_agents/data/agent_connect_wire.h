#pragma once

// What the agent connect client and its social client share: one HTTP transport, the service's
// addresses and the envelope rule. Internal to this folder.
#include "app/core/network/http_transport.h"
#include "app/features/local_agents/data/agent_connect_api.h"
#include "app/framework/json/json.h"

namespace ostrel {

struct AgentConnectApi::Wire {
    Wire(std::shared_ptr<Scheduler> scheduler, ServiceEndpoints endpoints);

    /// The standard headers: "authorization" ("Bearer " + token, nothing after the blank for an
    /// empty token), "x-device-id", "content-type".
    static HttpHeaders headers(const QString& token);
    /// "authorization" and "x-device-id" only, for multipart uploads.
    static HttpHeaders uploadHeaders(const QString& token);

    QUrl restUrl(const QString& path, const Query& query = {}) const;
    /// Sends with the client's time-outs (`send` added for uploads), every status accepted.
    QCoro::Task<HttpResponse> send(HttpRequest request);

    ServiceEndpoints endpoints;
    HttpTransport transport;
};

/// An answer judged by its body alone: `body` is the parsed object (none for anything else), `ok`
/// whether its "code" is a number whose integer value is 0.
struct AgentEnvelope {
    std::optional<Json> body;
    bool ok = false;

    static AgentEnvelope judge(const QByteArray& bytes);
    /// The envelope's integer "code", when it is a number.
    std::optional<qint64> code() const;
    /// The body's non-empty "msg", else `fallback`.
    QString messageOr(const QString& fallback) const;
    /// The "data" member when it is an object.
    const Json* dataObject() const;
};

}  // namespace ostrel
