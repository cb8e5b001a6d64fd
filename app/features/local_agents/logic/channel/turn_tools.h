#pragma once

// The tools a turn lends its agent program: the connection's tool server, the reader of web pages
// made for each turn, and the actions behind the tool calls. Other parts of the app fill these
// in; by default the server never starts, so every turn runs text-only and says so in its prompt.
#include "app/core/models/json_value.h"
#include "app/features/local_agents/logic/channel/inbound_types.h"
#include "app/framework/errors/app_exception.h"

#include <QString>
#include <QStringList>
#include <QUrl>
#include <functional>
#include <memory>
#include <qcoro/qcorotask.h>

namespace ostrel {

class LocalAgentHost;
class TurnEnvironment;

/// A tool call that did not do what was asked; its text goes back to the agent's program.
class McpToolError : public AppException {
public:
    using AppException::AppException;
};

/// How logging the hosting platform's command-line program in went.
enum class GlimletLoginOutcome { ok, cliMissing, failed };

struct GlimletLoginResult {
    GlimletLoginOutcome outcome = GlimletLoginOutcome::failed;
    /// Why it failed, with any credential blotted out; empty otherwise.
    QString detail;

    friend bool operator==(const GlimletLoginResult&, const GlimletLoginResult&) = default;
};

/// Logs the platform's command-line program in with an agent's access token.
using GlimletLogin = std::function<QCoro::Task<GlimletLoginResult>(QString accessToken)>;

/// Carries out one tool call of a turn: (tool name, arguments) → the text the program reads.
using TurnToolHandler = std::function<QCoro::Task<QString>(QString toolName, JsonValue arguments)>;

/// The connection's local tool server. One per connection, started on the first turn that needs
/// it and closed with the connection; each turn holds its own grant token.
class TurnToolServer {
public:
    virtual ~TurnToolServer() = default;
    /// The tools offered to this host's program; empty means there is no tool surface at all.
    virtual QStringList toolNamesFor(const LocalAgentHost& host) const = 0;
    /// False when the server could not start.
    virtual QCoro::Task<bool> start() = 0;
    virtual QString mintToken() = 0;
    virtual void grant(const QString& token, TurnToolHandler handler) = 0;
    /// A token that may list the tools but call none; valid until `close`.
    virtual void grantListing(const QString& token) = 0;
    virtual void revoke(const QString& token) = 0;
    /// Whether the program listed the tools with this token since it was granted.
    virtual bool toolSurfaceMounted(const QString& token) const = 0;
    virtual QUrl endpoint() const = 0;
    virtual void close() = 0;
};

/// The server of a build without the app's tools: it offers none and never starts.
std::unique_ptr<TurnToolServer> makeNeverStartingToolServer();

/// Reads one to five web addresses for the agent; failures are McpToolError texts.
class TurnPageReader {
public:
    virtual ~TurnPageReader() = default;
    virtual QCoro::Task<QString> readAll(QStringList urls) = 0;
};

/// The page reader of one turn, with its sign-in door flow for that turn's scope; none when the
/// app has no page reader.
using TurnPageReaderFactory =
    std::function<std::shared_ptr<TurnPageReader>(TurnEnvironment& env, const McpTurnScope& scope)>;

/// One tool call as the tool actions receive it. The scope is the turn's own: an action that
/// answers through a mention marks it, and the turn then sends no reply of its own.
struct TurnToolCall {
    QString toolName;
    JsonValue arguments;
    std::shared_ptr<McpTurnScope> scope;
    std::shared_ptr<TurnPageReader> pageReader;
};

/// The app's tool actions; without them every call is refused.
using TurnToolActions = std::function<QCoro::Task<QString>(TurnEnvironment& env, TurnToolCall call)>;

/// The addresses a "read_page" call asks for: "urls", or "url" when that is absent; blanks
/// trimmed, empty ones left out.
QStringList readPageUrls(const JsonValue& arguments);

}  // namespace ostrel
