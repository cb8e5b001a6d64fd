#pragma once

// A small MCP tool server for the agent-host tests, on the loopback HTTP layer (127.0.0.1): one
// bearer token per grant, plus listing-only tokens, "tools/list" and "tools/call" (the grant's
// tools and "owner_permission"), 401 with "WWW-Authenticate: Bearer" for a token it does not
// hold, 202 for notifications, and a log of every request it accepted. The fake agent programs
// call it over loopback as MCP clients.
#include "app/framework/http/loopback_http_server.h"
#include "app/framework/time/scheduler.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <memory>

namespace ostrel::test {

struct McpGrantRequest {
    QByteArray token;
    QString method;
    /// The tool of a "tools/call".
    QString tool;
    /// Whether the server answered with a result (not an error).
    bool answered = false;
};

class McpGrantServer {
public:
    McpGrantServer();
    ~McpGrantServer();

    /// A token that may list and call `tools`.
    QByteArray grant(const QStringList& tools);
    /// A token that may only list `tools`; every call is refused.
    QByteArray grantListingOnly(const QStringList& tools);
    void revoke(const QByteArray& token);

    QUrl url() const;
    const QList<McpGrantRequest>& requests() const { return m_requests; }
    /// Whether a request with `token` listed the tools.
    bool listedWith(const QByteArray& token) const;

private:
    struct Grant {
        QStringList tools;
        bool listingOnly = false;
    };
    QByteArray mint(const QStringList& tools, bool listingOnly);
    void handle(const LoopbackRequest& request, LoopbackResponder responder);

    QtScheduler m_scheduler;
    std::unique_ptr<LoopbackHttpServer> m_server;
    QHash<QByteArray, Grant> m_grants;
    QList<McpGrantRequest> m_requests;
};

}  // namespace ostrel::test
