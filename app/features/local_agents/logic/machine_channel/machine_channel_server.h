#pragma once

// The loopback endpoint through which terminal sessions on this computer reach the owner's chat.
// The shim that a terminal agent runs as its tool server turns each tool call into one POST here.
// The server only parses, checks and answers; every effect happens in the runtime's handlers and
// in the shared inbox and presence registry. Its paths, keys and texts are a wire protocol: the
// shim and the channel-attach host depend on them.
#include "app/core/models/json_value.h"
#include "app/features/local_agents/logic/machine_channel/machine_ask.h"
#include "app/features/local_agents/logic/machine_channel/machine_service_declaration.h"
#include "app/framework/async/alive.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>

namespace ostrel {

class LoopbackHttpServer;
class MachineInbox;
class Scheduler;
class SessionPresence;

/// What a verb handler answers: `error` is a 400; `blocked` is a 200 with "ok": false; `payload`
/// (an object, or null for none) is copied into the reply.
struct MachineVerbOutcome {
    std::optional<QString> error;
    std::optional<QString> blocked;
    JsonValue payload;

    static MachineVerbOutcome failed(QString text) { return {std::move(text), std::nullopt, {}}; }
    static MachineVerbOutcome refused(QString text) { return {std::nullopt, std::move(text), {}}; }
};

/// A send request, checked.
struct MachineSend {
    QString to;
    QString text;
    /// Absolute paths.
    QStringList files;
    /// Mention fragments.
    QList<JsonValue> mentions;
    /// Empty when the session is not known.
    QString sessionId;
    QString label;
};

/// The runtime's handlers behind the verbs.
struct MachineChannelVerbs {
    /// None on success, else the text for "blocked".
    std::function<QCoro::Task<std::optional<QString>>(MachineAsk ask)> ask;
    std::function<QCoro::Task<std::optional<QString>>(QString text, QString source, QString label, QString sessionId)>
        notify;
    std::function<QCoro::Task<MachineVerbOutcome>(MachineSend send)> send;
    std::function<QCoro::Task<MachineVerbOutcome>(QString conversation, int limit, QString label)> fetch;
    std::function<QCoro::Task<MachineVerbOutcome>(QString label)> token;
    /// The number of sessions told.
    std::function<QCoro::Task<int>(bool away, QString sessionId)> away;
    std::function<QCoro::Task<MachineVerbOutcome>(QString conversation, int days, QString label, QString sessionId,
                                                  QString source)>
        transcript;
    std::function<QCoro::Task<MachineVerbOutcome>(QString label, QString sessionId, QString source)> prompts;
    std::function<QCoro::Task<MachineVerbOutcome>(QString label, QString sessionId, QString source)> promptsSubmit;
};

/// What the session verb tells the runtime; each runs without being waited for.
struct MachineSessionHooks {
    std::function<void(const QString& cwd, const QString& label)> onProject;
    std::function<void(const QString& sessionId, const QString& cwd, const QString& label)> onSession;
    std::function<void(const QString& label, const QString& name)> onName;
    std::function<void(const QString& label, const DeclaredServiceSpec& declared)> onDeclare;
    std::function<void(const QString& label)> onSkill;
    std::function<std::optional<QString>(const QString& label)> serveErrorOf;
    std::function<std::optional<QString>(const QString& label)> serveOkOf;
};

class MachineChannelServer {
public:
    static constexpr qint64 maxBodyBytes = 1024 * 1024;

    /// Mints this run's token. `inbox` and `presence` must outlive the server.
    MachineChannelServer(MachineChannelVerbs verbs, MachineInbox& inbox, SessionPresence& presence,
                         MachineSessionHooks hooks, std::shared_ptr<Scheduler> scheduler);
    ~MachineChannelServer();

    /// Binds 127.0.0.1 on a free port; the port. Throws AppException when nothing can be bound.
    quint16 start();
    std::optional<quint16> port() const;
    /// {"version": 1, "port", "token"}, written atomically, owner-only in an owner-only folder.
    /// Throws AppException when it cannot be written.
    void writeDiscovery(const QString& file) const;
    /// Closes the server and every open connection.
    void stop();

    /// Never logged.
    const QString& token() const { return m_token; }

    /// 43 base64url characters over 32 bytes from the secure generator.
    static QString mintToken();
    /// The token a discovery file holds; none when unreadable or without one.
    static std::optional<QString> readDiscoveryToken(const QString& file);
    /// A request's "agent": trimmed and lower-cased when it is a label, else the default label.
    static QString labelFrom(const QString& raw);

    /// What the request handlers share with the server; they may outlive it.
    struct Shared;

private:
    std::shared_ptr<Shared> m_shared;
    QString m_token;
    std::shared_ptr<Scheduler> m_scheduler;
    std::unique_ptr<LoopbackHttpServer> m_http;
    AliveFlag m_alive;
};

}  // namespace ostrel
