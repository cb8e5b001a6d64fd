/*
 * Runs a turn through a program outside the app, in one of two ways. If the request declares a
 * command, run hands it to a shell with the prompt on its input and takes its output as the reply.
 * Otherwise it finds the machine channel through a discovery file, pings it and then polls the
 * conversation's transcript until a new entry of the agent's own appears. In this second way the
 * turn carries no text, because the reply is already in the transcript. Both ways share a stop
 * flag that the cancel callback sets and that turns the result into an empty one without a
 * failure.
 */
#include "app/core/services/local_agent/channel_attach_host.h"

#include "app/core/network/http_transport.h"
#include "app/core/services/local_agent/transcript_store.h"
#include "app/framework/json/json.h"
#include "app/framework/paths/app_paths.h"
#include "app/framework/time/scheduler.h"

#include <QFile>
#include <QSet>

namespace ostrel {

namespace {

// Bounds only the connecting; sending and receiving are bounded by the ping bound from the
// options.
constexpr auto kChannelConnectBound = std::chrono::seconds(3);

QString channelNotAnswering(quint16 port) {
    return QStringLiteral("machine channel not answering on 127.0.0.1:") + QString::number(port);
}

const QString kChannelStale = QStringLiteral("machine channel token is stale — restart Ostrel");

/// What "/stop" reaches in a running turn: a flag, and the declared command's process.
struct ChannelTurnStop {
    bool stopped = false;
    // Stays null while a turn only watches the transcript, where the flag alone ends the loop.
    std::shared_ptr<ChildProcess> process;
};

QCoro::Task<void> channelStopTurn(std::shared_ptr<ChannelTurnStop> stop) {
    // Set before the kill, so that whoever is waiting for the process already sees the flag when
    // the exit wakes it.
    stop->stopped = true;
    if (!stop->process || !stop->process->isRunning()) co_return;
    QCoro::Task<bool> killing = stop->process->kill();
    co_await killing;
}

// Ids of the agent's own entries without the boundary marker, which is no reply. run compares two
// of these sets to notice an answer.
QSet<QString> channelOwnIds(const QList<TranscriptEntry>& entries) {
    QSet<QString> ids;
    for (const TranscriptEntry& entry : entries)
        if (entry.role == TranscriptRole::self && entry.id != TranscriptStore::kBoundaryId) ids.insert(entry.id);
    return ids;
}

// Cuts off the fraction, so 2500 ms reads as "2".
QString channelWholeSeconds(std::chrono::milliseconds timeout) {
    return QString::number(std::chrono::duration_cast<std::chrono::seconds>(timeout).count());
}

// An absent or blank value adds no variable, rather than one with an empty value.
void channelPutIfPresent(QProcessEnvironment& environment, const QString& name, const std::optional<QString>& value) {
    if (!value) return;
    const QString trimmed = value->trimmed();
    if (!trimmed.isEmpty()) environment.insert(name, trimmed);
}

}  // namespace

ChannelAttachHost::ChannelAttachHost(Options options, std::optional<QString> instanceId,
                                     std::optional<QString> instanceName)
    : m_options(std::move(options)), m_instanceId(std::move(instanceId)), m_instanceName(std::move(instanceName)) {}

QString ChannelAttachHost::displayName() const {
    if (m_instanceName && !m_instanceName->isEmpty()) return *m_instanceName;
    return QStringLiteral("Device Channel");
}

std::shared_ptr<LocalAgentHost> ChannelAttachHost::forInstance(const QString& id, const std::optional<QString>& name) const {
    // The instance gets a copy of the same options, so it uses the same discovery file and bounds
    // and differs only in id and name.
    return std::make_shared<ChannelAttachHost>(m_options, id, name);
}

QString ChannelAttachHost::discoveryPath() const {
    if (!m_options.discoveryPath.isEmpty()) return m_options.discoveryPath;
    return AppPaths::supportDir() + QStringLiteral("/machine_channel.json");
}

// A file that is missing, unreadable, no JSON object or without a usable port and token all give
// the same empty answer, which callers report as a channel that is not listening.
std::optional<ChannelDiscovery> ChannelAttachHost::readDiscovery(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
    const std::optional<Json> root = parseJsonObject(file.readAll());
    if (!root) return std::nullopt;
    const auto port = root->find("port");
    if (port == root->end() || !port->is_number_integer()) return std::nullopt;
    const qint64 number = port->get<qint64>();
    // Checked before the narrowing to 16 bits below, which would turn 70000 into 4464, a valid but
    // wrong port.
    if (number < 1 || number > 65535) return std::nullopt;
    const QString token = jsonString(*root, "token");
    if (token.isEmpty()) return std::nullopt;
    return ChannelDiscovery{quint16(number), token};
}

QString ChannelAttachHost::condenseProcessOutput(const QString& text) {
    QStringList lines;
    for (const QString& raw : text.split(u'\n')) {
        const QString line = raw.trimmed();
        if (!line.isEmpty()) lines.append(line);
    }
    if (lines.isEmpty()) return {};
    // Keeps the first two and the last three lines around a count of the rest. Ten lines become
    // two, "… (5 more lines)" and three; six lines or fewer stay whole.
    if (lines.size() > 6) {
        const qsizetype count = lines.size();
        lines = lines.mid(0, 2) + QStringList{QStringLiteral("… (%1 more lines)").arg(count - 5)} + lines.mid(count - 3);
    }
    const QString joined = lines.join(u'\n');
    // The limit applies to the joined text, since even a few lines can be very long.
    if (joined.size() > 600) return joined.left(600) + QStringLiteral("…");
    return joined;
}

// Holds only the variables added for the command; runDeclaredCommand lays them over the system
// environment.
QProcessEnvironment ChannelAttachHost::declaredCommandEnvironment(const HostRunRequest& request) {
    QProcessEnvironment environment;
    channelPutIfPresent(environment, QStringLiteral("OSTREL_MODEL"), request.model);
    channelPutIfPresent(environment, QStringLiteral("OSTREL_EFFORT"), request.effort);
    channelPutIfPresent(environment, QStringLiteral("OSTREL_AGENT_ID"), request.agentId);
    channelPutIfPresent(environment, QStringLiteral("OSTREL_AGENT_NAME"), request.agentName);
    channelPutIfPresent(environment, QStringLiteral("OSTREL_AGENT_WORKSPACE"), request.workspaceDir);
    if (const std::optional<HostToolSurface>& grant = request.toolSurface) {
        const QString url = grant->url.toString();
        // The same server is described twice: here as one ready JSON configuration, and below as
        // separate variables for a command that puts together its own.
        const Json server{{"type", "http"},
                          {"url", url.toStdString()},
                          {"headers", Json{{"Authorization", QString(QStringLiteral("Bearer ") + grant->token).toStdString()}}}};
        environment.insert(QStringLiteral("OSTREL_MCP_CONFIG_JSON"),
                           dumpJsonString(Json{{"mcpServers", Json{{grant->serverName.toStdString(), server}}}}));
        environment.insert(QStringLiteral("OSTREL_MCP_URL"), url);
        environment.insert(QStringLiteral("OSTREL_MCP_TOKEN"), grant->token);
        environment.insert(QStringLiteral("OSTREL_MCP_SERVER_NAME"), QStringLiteral("ostrel"));
        // Tool names are given in their prefixed form. With a server named "chat", the tool "send"
        // becomes "mcp__chat__send".
        const QString prefix = QStringLiteral("mcp__") + grant->serverName + QStringLiteral("__");
        QStringList allowed;
        for (const QString& tool : grant->allowedTools) allowed.append(prefix + tool);
        environment.insert(QStringLiteral("OSTREL_MCP_ALLOWED_TOOLS"), allowed.join(u','));
        // Without a permission tool the variable is left out, as a bare prefix would name no tool.
        if (!grant->permissionTool.isEmpty())
            environment.insert(QStringLiteral("OSTREL_MCP_PERMISSION_TOOL"), prefix + grant->permissionTool);
    }
    return environment;
}

QCoro::Task<ChannelPing> ChannelAttachHost::ping(quint16 port, QString token) {
    HttpTransport transport(m_options.scheduler);
    HttpRequest request;
    request.method = "POST";
    request.url = QUrl(QStringLiteral("http://127.0.0.1:%1/v1/ping").arg(port));
    request.headers = {{"authorization", "Bearer " + token.toUtf8()}, {"content-type", "application/json"}};
    request.body = QByteArrayLiteral("{}");
    request.timeouts = {.connect = kChannelConnectBound, .send = m_options.pingBound, .receive = m_options.pingBound};
    // Lets a 401 come back as a response, so that a stale token can be told from a dead port.
    request.acceptAnyStatus = true;
    // The address is the local machine itself, so a proxy set for the system must not be asked to
    // reach it.
    request.proxy = QNetworkProxy(QNetworkProxy::NoProxy);
    try {
        QCoro::Task<HttpResponse> sending = transport.send(std::move(request));
        const HttpResponse response = co_await sending;
        // Only the fact of an answer counts: a status such as 404 or 500 still shows that
        // something is listening.
        co_return response.status == 401 ? ChannelPing::unauthorized : ChannelPing::alive;
    } catch (const TransportException& error) {
        switch (error.kind()) {
        case TransportFailureKind::connectionTimeout:
        case TransportFailureKind::sendTimeout:
        case TransportFailureKind::receiveTimeout:
            co_return ChannelPing::timedOut;
        default:
            co_return ChannelPing::dead;
        }
    } catch (const std::exception&) {
        co_return ChannelPing::dead;
    }
}

QCoro::Task<HostProbe> ChannelAttachHost::probe() {
    QCoro::Task<HostProbe> probing = probeStaged([](const QString&) {});
    co_return co_await probing;
}

// The callback runs once the discovery file has been read and before the ping, so the caller has a
// version to show while the ping is pending. That version is this host's own constant and is not
// asked of the service.
QCoro::Task<HostProbe> ChannelAttachHost::probeStaged(std::function<void(const QString& version)> onVersion) {
    const std::optional<ChannelDiscovery> discovery = readDiscovery(discoveryPath());
    if (!discovery)
        co_return HostProbe{
            .state = HostProbeState::failed,
            .detail = QStringLiteral("machine channel is not listening (no discovery file) — is the machine channel enabled?")};
    if (onVersion) onVersion(kProtocolVersion);
    QCoro::Task<ChannelPing> pinging = ping(discovery->port, discovery->token);
    switch (co_await pinging) {
    case ChannelPing::alive:
        co_return HostProbe{.state = HostProbeState::ready, .version = kProtocolVersion};
    case ChannelPing::unauthorized:
        co_return HostProbe{.state = HostProbeState::failed, .detail = kChannelStale};
    case ChannelPing::dead:
        co_return HostProbe{.state = HostProbeState::failed, .detail = channelNotAnswering(discovery->port)};
    case ChannelPing::timedOut:
        // Leaves the switch for the answer below, which also names the bound that ran out.
        break;
    }
    co_return HostProbe{.state = HostProbeState::failed,
                        .detail = QStringLiteral("machine channel accepted the connection on 127.0.0.1:%1 but did not answer within %2s")
                                      .arg(discovery->port)
                                      .arg(channelWholeSeconds(m_options.pingBound))};
}

QCoro::Task<HostTurn> ChannelAttachHost::run(HostRunRequest request) {
    // A declared command comes first and needs neither a conversation id nor a running channel. A
    // blank one counts as none.
    if (request.runCommand && !request.runCommand->trimmed().isEmpty()) {
        // Copied out before the request is moved into the call below.
        const QString command = *request.runCommand;
        QCoro::Task<HostTurn> running = runDeclaredCommand(std::move(request), command);
        co_return co_await running;
    }
    if (request.conversationId.isEmpty())
        co_return HostTurn{.failure = HostTurnFailure::other,
                           .detail = QStringLiteral("conversationId required — this is an attach host, and without the "
                                                    "conversation id there is no transcript to watch")};
    const std::optional<ChannelDiscovery> discovery = readDiscovery(discoveryPath());
    if (!discovery)
        co_return HostTurn{.failure = HostTurnFailure::other, .detail = QStringLiteral("machine channel is not listening")};
    // Without this check a dead channel or a stale token would show only after the whole turn
    // timeout.
    QCoro::Task<ChannelPing> pinging = ping(discovery->port, discovery->token);
    const ChannelPing alive = co_await pinging;
    if (alive == ChannelPing::unauthorized) co_return HostTurn{.failure = HostTurnFailure::other, .detail = kChannelStale};
    if (alive != ChannelPing::alive)
        co_return HostTurn{.failure = HostTurnFailure::other, .detail = channelNotAnswering(discovery->port)};

    const std::shared_ptr<Scheduler> scheduler = m_options.scheduler;
    const QString conversation = request.conversationId;
    // The cast below shares ownership of the scheduler while pointing at its clock, so the
    // transcript store keeps the clock alive.
    TranscriptStore transcript(request.workspaceRoot.isEmpty() ? request.workdir : request.workspaceRoot,
                               std::shared_ptr<const Clock>(scheduler, &scheduler->clock()));
    QCoro::Task<QList<TranscriptEntry>> reading = transcript.recent(conversation, kTranscriptBudget);
    // The own entries present before the watch starts, so that earlier replies are not taken for
    // the new one.
    const QSet<QString> before = channelOwnIds(co_await reading);

    auto stop = std::make_shared<ChannelTurnStop>();
    if (request.onCancelable) request.onCancelable([stop] { return channelStopTurn(stop); });
    // Measured on the scheduler's clock, the same one the loop compares with and sleeps on.
    const qint64 deadline = scheduler->nowMs() + request.timeout.count();
    while (true) {
        // Looked at once per round, so a stop takes effect after the current sleep and read. It
        // comes before the deadline, so a stopped turn is not reported as a timeout.
        if (stop->stopped) co_return HostTurn{};
        if (scheduler->nowMs() >= deadline)
            co_return HostTurn{.failure = HostTurnFailure::timeout,
                               .detail = QStringLiteral("the service did not reply within ") +
                                         channelWholeSeconds(request.timeout) +
                                         QStringLiteral("s — is it running and connected?")};
        co_await scheduler->sleepFor(kPollInterval);
        QCoro::Task<QList<TranscriptEntry>> polling = transcript.recent(conversation, kTranscriptBudget);
        const QSet<QString> now = channelOwnIds(co_await polling);
        // Only ids that were not there before count. With {a, b} before and {b, c} now, c ends the
        // wait, while a dropping out of the recent entries means nothing.
        if (!(now - before).isEmpty()) co_return HostTurn{};
    }
}

QCoro::Task<HostTurn> ChannelAttachHost::runDeclaredCommand(HostRunRequest request, QString command) {
    // Starts from the app's own environment, so the command finds PATH and the like. Variables of
    // the same name are replaced by the ones inserted next.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(declaredCommandEnvironment(request));
    // Shared with the line callback, which belongs to the child process and not to this
    // coroutine's frame.
    auto output = std::make_shared<QByteArray>();
    auto child = std::make_shared<ChildProcess>(
        ProcessLaunch{QStringLiteral("/bin/sh"), {QStringLiteral("-c"), command}, request.workdir, environment},
        m_options.scheduler, m_options.bounds, [output](const QString& line) {
            const QByteArray bytes = line.toUtf8() + '\n';
            // A line is kept whole or dropped whole. With a limit of 10 bytes and 8 in use, a line
            // of 5 is dropped, yet a later one of 2 with its line break still fits.
            if (output->size() + bytes.size() <= kMaxCommandOutputBytes) output->append(bytes);
        });
    QCoro::Task<std::optional<QString>> starting = child->start();
    if (const std::optional<QString> error = co_await starting)
        co_return HostTurn{.failure = HostTurnFailure::other,
                           .detail = QStringLiteral("declared run command failed to start: ") + *error};
    auto stop = std::make_shared<ChannelTurnStop>();
    // Set before the cancel callback is handed out, so a stop always finds the process to kill.
    stop->process = child;
    if (request.onCancelable) request.onCancelable([stop] { return channelStopTurn(stop); });
    child->write(request.prompt.toUtf8());
    // A command that reads its input to the end would otherwise wait for more and run into the
    // timeout.
    child->closeInput();

    QCoro::Task<bool> waiting = child->waitForExit(request.timeout);
    if (!co_await waiting) {
        QCoro::Task<bool> killing = child->kill();
        co_await killing;
        // The user may have stopped the turn while the kill was awaited, and that outweighs the
        // timeout.
        if (stop->stopped) co_return HostTurn{};
        co_return HostTurn{.failure = HostTurnFailure::timeout,
                           .detail = QStringLiteral("the declared command did not finish within ") +
                                     channelWholeSeconds(request.timeout) + QStringLiteral("s")};
    }
    // Must come before the exit code is judged, since a process killed by a stop would otherwise
    // be reported as a failed command.
    if (stop->stopped) co_return HostTurn{};
    const QString standardOutput = QString::fromUtf8(*output).trimmed();
    // A process without an exit code counts as -1 and so goes down the failure path.
    const int code = child->exitCode().value_or(-1);
    if (code == 0) {
        // Success without output gives a turn with no text at all, not one with an empty text.
        // What the command wrote to standard error is not looked at when it succeeds.
        if (standardOutput.isEmpty()) co_return HostTurn{};
        co_return HostTurn{.text = standardOutput};
    }
    const QString standardError = child->standardError().trimmed();
    QString detail = QStringLiteral("declared command exited ") + QString::number(code);
    // Standard error is the likelier place for the reason; standard output stands in when it is
    // blank. Either is condensed, as the detail is meant to be a short message.
    const QString shown = standardError.isEmpty() ? standardOutput : standardError;
    if (!shown.isEmpty()) detail += QStringLiteral(": ") + condenseProcessOutput(shown);
    co_return HostTurn{.failure = HostTurnFailure::other, .detail = detail};
}

}  // namespace ostrel
