#pragma once

// An agent harness web server on 127.0.0.1, in-process: the RPC routes ("/api/" + method), the
// answers to its own requests ("/api/respond") and the event socket "/api/events.mux" on one
// port. Each prompted session plays a script of steps. Like the real harness it is an MCP client
// of whatever the managed block of its profile patch file names: it watches the file under its
// home, connects and lists the tools when the block appears or changes, lists again on
// "list_changed", and calls tools through it when a script says so.
#include "app/framework/json/json.h"

#include <QByteArray>
#include <QtGlobal>
#include <QHash>
#include <QList>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <functional>
#include <memory>
#include <optional>

class QFileSystemWatcher;
class QNetworkAccessManager;
class QNetworkReply;
class QTcpServer;
class QTcpSocket;
class QWebSocket;
class QWebSocketServer;

namespace ostrel::test {

/// Sets an environment variable (the harness's address, its home) for the life of the object.
class ScopedHarnessEnv {
public:
    ScopedHarnessEnv(const char* name, const QByteArray& value)
        : m_name(name), m_had(qEnvironmentVariableIsSet(name)), m_old(qgetenv(name)) {
        qputenv(name, value);
    }
    ~ScopedHarnessEnv() {
        if (m_had) qputenv(m_name, m_old);
        else qunsetenv(m_name);
    }
    ScopedHarnessEnv(const ScopedHarnessEnv&) = delete;
    ScopedHarnessEnv& operator=(const ScopedHarnessEnv&) = delete;

private:
    const char* m_name;
    bool m_had;
    QByteArray m_old;
};

struct FakeHarnessStep {
    enum class Kind { event, frame, approval, question, toolCall, closeSockets, awaitSocket, hold };
    Kind kind = Kind::event;
    Json data;
    QString name;

    /// An "assistant/message" event with one text part.
    static FakeHarnessStep assistant(const QString& text);
    static FakeHarnessStep toolCallEvent(const QString& callId, const QString& name, const QString& arguments);
    static FakeHarnessStep toolResultEvent(const QString& callId, bool isError);
    /// "turn/end" with that reason kind; an empty kind leaves the reason out.
    static FakeHarnessStep end(const QString& kind);
    /// A frame sent as it is (another session's, or one without an id).
    static FakeHarnessStep rawFrame(const Json& frame);
    /// An "approval/requested" of this session; the script goes on once it is answered.
    static FakeHarnessStep approval(const Json& payload);
    /// A "question/requested" of this session; the script goes on once it is answered.
    static FakeHarnessStep question();
    /// Calls `tool` through the MCP server of the managed block, then sends an assistant message
    /// with the text of the tool's answer (or "tool error: " + the error's message).
    static FakeHarnessStep callTool(const QString& tool);
    /// Closes every event socket.
    static FakeHarnessStep closeSockets();
    /// Goes on as soon as a new event socket is open.
    static FakeHarnessStep awaitSocket();
    /// Stops here: the turn never ends by itself.
    static FakeHarnessStep hold();
};

class FakeHarness {
public:
    struct Call {
        QString method;
        Json payload;
    };

    /// `home` is the harness's home folder (its profile patch file lies under it).
    explicit FakeHarness(QString home);
    ~FakeHarness();

    QUrl base() const;
    QString patchPath() const;

    QString version = QStringLiteral("0.9.1");
    /// "home" in "host.describe"; none leaves it out.
    std::optional<QString> reportedHome;
    Json providers = Json{{"providers", Json::array({Json{{"id", "deepseek"}, {"active", true}}})}};
    Json models = Json{{"groups", Json::array({Json{{"models", Json::array({Json{{"id", "deepseek-chat"},
                                                                                  {"reasoning",
                                                                                   Json{{"defaultEffort", "medium"},
                                                                                        {"efforts", Json::array({Json{{"id", "low"}},
                                                                                                                 Json{{"id", "medium"}}})}}}}})}}})}};
    /// The "result" object a method answers with, in place of the harness's own answer.
    QHash<QString, Json> results;
    /// Whether answers on "/api/respond" get an accepted receipt.
    bool acceptResponses = true;
    /// The script a prompt plays, given the prompt's text.
    std::function<QList<FakeHarnessStep>(const QString& text)> script = [](const QString&) {
        return QList<FakeHarnessStep>{FakeHarnessStep::assistant(QStringLiteral("done")),
                                      FakeHarnessStep::end(QStringLiteral("completed"))};
    };

    const QList<Call>& calls() const { return m_calls; }
    QList<Json> payloadsOf(const QString& method) const;
    /// The bodies posted to "/api/respond", in order.
    const QList<Json>& responses() const { return m_responses; }
    int socketsOpened() const { return m_socketsOpened; }
    /// The tool names of the last listing the MCP client received.
    const QStringList& listedTools() const { return m_listedTools; }
    /// Whether the MCP client is connected to the server the block names.
    bool mcpConnected() const { return !m_mcpUrl.isEmpty(); }

private:
    struct Session {
        QList<FakeHarnessStep> steps;
        int at = 0;
        bool ended = false;
        bool awaitingSocket = false;
    };

    void accept(QTcpSocket* socket);
    void read(QTcpSocket* socket);
    QByteArray handle(const QByteArray& target, const QByteArray& body);
    Json answerCall(const QString& method, const Json& payload);
    void broadcast(const Json& frame);
    void sendEvent(const QString& sessionId, const Json& event);
    void advance(const QString& sessionId);
    void endSession(const QString& sessionId, const QString& kind);

    void syncMcp(std::function<void(bool)> then);
    void mcpPost(const Json& message, std::function<void(int, Json)> then);
    void openMcpStream();
    void dropMcp();

    QString m_home;
    std::unique_ptr<QTcpServer> m_server;
    std::unique_ptr<QWebSocketServer> m_sockets;
    QList<QPointer<QWebSocket>> m_clients;
    QList<QPointer<QTcpSocket>> m_connections;
    QHash<QTcpSocket*, QByteArray> m_buffers;
    int m_socketsOpened = 0;
    int m_sessionCounter = 0;
    int m_requestCounter = 0;
    QHash<QString, Session> m_sessions;
    /// rpc id of an open approval or question → its session.
    QHash<QString, QString> m_pendingRequests;
    QList<Call> m_calls;
    QList<Json> m_responses;

    std::unique_ptr<QNetworkAccessManager> m_network;
    std::unique_ptr<QFileSystemWatcher> m_watcher;
    QString m_mcpUrl;
    QString m_mcpToken;
    bool m_mcpSyncing = false;
    QList<std::function<void(bool)>> m_mcpWaiters;
    QPointer<QNetworkReply> m_mcpStream;
    int m_mcpId = 0;
    QStringList m_listedTools;
};

}  // namespace ostrel::test
