/*
 * Finds the hermes-acp program, judges whether it can be used, and runs single agent turns with
 * it. A probe and a run both resolve the program anew and then create a client for that one call,
 * so nothing found by one call carries over to the next. A probe works against the default home,
 * while a run works against the home of the profile named in its request. Outcomes the code
 * foresees, such as a missing program or a timeout, come back as a HostProbe or HostTurn instead
 * of being thrown.
 */
#include "app/core/services/local_agent/hermes_host.h"

#include "app/core/services/local_agent/hermes_acp_client.h"
#include "app/core/services/local_agent/hermes_home.h"
#include "app/framework/json/json.h"
#include "app/l10n/app_localizations.h"

#include <QFileInfo>
#include <QRegularExpression>

namespace ostrel {

namespace {

// QFileInfo follows links, so a link such as the one expected in ~/.local/bin counts when its
// target is a program. Folders often carry execute bits as well, which is why isFile() is asked
// first.
bool hermesIsExecutable(const QString& path) {
    if (path.isEmpty()) return false;
    const QFileInfo info(path);
    return info.isFile() && (info.permissions() & (QFileDevice::ExeOwner | QFileDevice::ExeGroup | QFileDevice::ExeOther));
}

}  // namespace

HermesHost::HermesHost(Options options) : m_options(std::move(options)) {}

// The order is the priority, because resolveExecutable takes the first entry that is executable.
// With a default home of /data/h and HOME=/home/a the list starts with
// /data/h/hermes-agent/venv/bin/hermes-acp, then the same folder under /home/a/.hermes. When the
// default home is HOME's own ".hermes", both entries are the same path, which costs only a second
// file check.
QStringList HermesHost::candidatePaths(const QString& defaultHome) {
    QStringList candidates;
    if (!defaultHome.isEmpty()) candidates.append(defaultHome + QStringLiteral("/hermes-agent/venv/bin/hermes-acp"));
    const QString home = qEnvironmentVariable("HOME");
    if (!home.isEmpty()) {
        candidates.append(home + QStringLiteral("/.hermes/hermes-agent/venv/bin/hermes-acp"));
        candidates.append(home + QStringLiteral("/.local/bin/hermes-acp"));
    }
    candidates.append(QStringLiteral("/opt/homebrew/bin/hermes-acp"));
    candidates.append(QStringLiteral("/usr/local/bin/hermes-acp"));
    return candidates;
}

QCoro::Task<std::optional<QString>> HermesHost::resolveExecutable() {
    for (const QString& candidate : candidatePaths(HermesHomes::defaultHome()))
        if (hermesIsExecutable(candidate)) co_return candidate;
    // Asked only after every fixed place has failed, so a program in one of those places wins over
    // one found through PATH.
    QCoro::Task<ProcessRunResult> which = runProcess({QStringLiteral("/usr/bin/which"), {QStringLiteral("hermes-acp")}},
                                                     std::chrono::seconds(8), m_options.scheduler,
                                                     {.bounds = m_options.bounds});
    const ProcessRunResult found = co_await which;
    const QString path = firstMeaningfulLine(found.standardOutput);
    // The path itself is the test of the lookup: an empty line or a message instead of a path
    // fails this check and ends as "not found".
    if (hermesIsExecutable(path)) co_return path;
    co_return std::nullopt;
}

// Without a tool surface the list is empty and the turn runs without the app's tools. Otherwise it
// holds one HTTP server entry whose Authorization header carries the surface's token in readable
// form, so the result is as confidential as the token.
QList<Json> HermesHost::mcpServersFor(const std::optional<HostToolSurface>& toolSurface) {
    if (!toolSurface) return {};
    Json server = Json::object();
    server["type"] = "http";
    server["name"] = toolSurface->serverName.toStdString();
    server["url"] = toolSurface->url.toString().toStdString();
    Json header = Json::object();
    header["name"] = "Authorization";
    header["value"] = QString(QStringLiteral("Bearer ") + toolSurface->token).toStdString();
    server["headers"] = Json::array();
    server["headers"].push_back(std::move(header));
    return {server};
}

// Folds the system prompt into the user prompt as one text. A system prompt of "  Be brief. " with
// the prompt "Hi" gives "Be brief.", a blank line, then "Hi". A system prompt of nothing but white
// space counts as none, and the request's own prompt is passed on untrimmed.
QString HermesHost::composePrompt(const HostRunRequest& request) {
    const QString system = request.systemPrompt.value_or(QString()).trimmed();
    return system.isEmpty() ? request.prompt : system + QStringLiteral("\n\n") + request.prompt;
}

// Only the first meaningful line is searched. "hermes-acp 1.4.2-rc.1 (x)" gives "1.4.2-rc.1",
// while "hermes 0.3" has no three-part number and comes back as the whole line, so a caller may
// get text that is not a version.
QString HermesHost::extractVersion(const QString& text) {
    static const QRegularExpression pattern(QStringLiteral(R"(\d+\.\d+\.\d+(?:[-+][\w.]+)?)"));
    const QString line = firstMeaningfulLine(text);
    const QRegularExpressionMatch match = pattern.match(line);
    return match.hasMatch() ? match.captured(0) : line;
}

// Keeps the order of HermesHomes::list, so "default" stays first; the last value of an option is
// true for that profile alone.
QCoro::Task<QList<HostProfileOption>> HermesHost::listProfiles() {
    QCoro::Task<QList<HermesProfile>> listing = HermesHomes::list();
    const QList<HermesProfile> profiles = co_await listing;
    QList<HostProfileOption> options;
    for (const HermesProfile& profile : profiles)
        options.append({profile.name, profile.name, profile.path, profile.name == u"default"});
    co_return options;
}

// Runs the staged probe with a callback that does nothing, so both entry points reach the same
// verdict.
QCoro::Task<HostProbe> HermesHost::probe() {
    QCoro::Task<HostProbe> probing = probeStaged([](const QString&) {});
    co_return co_await probing;
}

// Goes from cheap facts to a real exchange: program, version command, home folder, handshake. The
// first stage that fails decides the result and the later ones do not run. `onVersion` is called
// at most once, after the home check and before the handshake, and may be empty.
QCoro::Task<HostProbe> HermesHost::probeStaged(std::function<void(const QString& version)> onVersion) {
    QCoro::Task<std::optional<QString>> resolving = resolveExecutable();
    const std::optional<QString> program = co_await resolving;
    if (!program) co_return kHostProbeNotInstalled;
    QCoro::Task<ProcessRunResult> asking = runProcess({*program, {QStringLiteral("--version")}},
                                                      std::chrono::seconds(20), m_options.scheduler,
                                                      {.bounds = m_options.bounds});
    const ProcessRunResult versioned = co_await asking;
    // A timeout is reported ahead of an error, and both ahead of the exit code, so the code is
    // read only for a child that ran to its end. An exit code of 2 with the output "bad flag"
    // gives "hermes-acp --version (exit 2): bad flag".
    if (versioned.timedOut)
        co_return HostProbe{.state = HostProbeState::failed, .detail = QStringLiteral("hermes-acp --version: timed out")};
    if (versioned.error)
        co_return HostProbe{.state = HostProbeState::failed,
                            .detail = QStringLiteral("hermes-acp --version: ") + *versioned.error};
    if (versioned.exitCode != 0)
        co_return HostProbe{.state = HostProbeState::failed,
                            .detail = QStringLiteral("hermes-acp --version (exit %1): %2")
                                          .arg(versioned.exitCode)
                                          .arg(firstMeaningfulLine(versioned.combined()))};
    const QString stdoutVersion = extractVersion(versioned.standardOutput);
    const QString home = HermesHomes::defaultHome();
    // The client works against this folder, so a missing one ends the probe before the client
    // exists. The version is already known here and goes into the failed result.
    if (home.isEmpty() || !QFileInfo(home).isDir()) {
        QString detail = QStringLiteral("Hermes home not found");
        if (!home.isEmpty()) detail += QStringLiteral(" at ") + home;
        co_return HostProbe{.state = HostProbeState::failed, .version = stdoutVersion, .detail = detail};
    }
    if (onVersion) onVersion(stdoutVersion);
    HermesAcpClient client(*program, home, m_options.scheduler, m_options.bounds);
    QCoro::Task<AcpHandshake> shaking = client.handshake();
    const AcpHandshake handshake = co_await shaking;
    // What the program says in the handshake wins over the version read from its command output.
    const QString version = handshake.version.value_or(stdoutVersion);
    if (handshake.error) co_return HostProbe{.state = HostProbeState::failed, .version = version, .detail = handshake.error};
    // The error was tested first, so from here on the handshake itself worked. The non-terminal
    // auth flag alone then separates ready from needsLogin.
    if (handshake.nonTerminalAuth) co_return HostProbe{.state = HostProbeState::ready, .version = version};
    co_return HostProbe{.state = HostProbeState::needsLogin,
                        .version = version,
                        .detail = QStringLiteral("Hermes has no model provider configured")};
}

// Turns a host request into one client turn and the client's result back into a HostTurn. The
// program and the profile's home are settled first, and either one missing ends the run before a
// client is created.
QCoro::Task<HostTurn> HermesHost::run(HostRunRequest request) {
    QCoro::Task<std::optional<QString>> resolving = resolveExecutable();
    const std::optional<QString> program = co_await resolving;
    if (!program)
        co_return HostTurn{.failure = HostTurnFailure::other,
                           .detail = activeAppLocalizations().localAgentFailureProgramNotFound(displayName())};
    // A request that names no profile runs in "default".
    const QString profile = request.hostProfile.value_or(QStringLiteral("default"));
    QCoro::Task<std::optional<QString>> locating = HermesHomes::homeFor(profile);
    const std::optional<QString> home = co_await locating;
    if (!home)
        co_return HostTurn{.failure = HostTurnFailure::other,
                           .detail = QStringLiteral("Hermes profile \"%1\" no longer exists").arg(profile)};
    // The client sits in this coroutine's frame and so outlives the turn awaited below.
    HermesAcpClient client(*program, *home, m_options.scheduler, m_options.bounds);
    AcpTurnOptions options{.mcpServers = mcpServersFor(request.toolSurface),
                           .model = request.model,
                           .prompt = composePrompt(request),
                           .resumeSessionId = request.resumeSessionId,
                           .timeout = request.timeout,
                           .cwd = request.workdir,
                           .onActivity = request.onActivity,
                           .onApproval = request.onApproval,
                           .onCancelable = request.onCancelable};
    QCoro::Task<AcpTurnResult> running = client.runTurn(std::move(options));
    const AcpTurnResult result = co_await running;
    if (result.failure) {
        // Only a missing login and a timeout keep their meaning; every other client failure
        // becomes `other`, with the client's detail to tell them apart. The session id is handed
        // on here and in each result below.
        HostTurnFailure failure = HostTurnFailure::other;
        if (*result.failure == AcpFailure::authRequired) failure = HostTurnFailure::notLoggedIn;
        if (*result.failure == AcpFailure::timeout) failure = HostTurnFailure::timeout;
        co_return HostTurn{.sessionId = result.sessionId, .failure = failure, .detail = result.detail};
    }
    // A cancelled turn arrives as a stop reason, not as a client failure, so it needs its own
    // test. It comes before the text is read, so a partial answer is dropped.
    if (result.stopReason == u"cancelled")
        co_return HostTurn{.sessionId = result.sessionId,
                           .failure = HostTurnFailure::other,
                           .detail = QStringLiteral("cancelled by owner")};
    const QString text = result.text.value_or(QString()).trimmed();
    // A blank answer is not a failure: the turn then has neither text nor failure set, and a
    // caller must be ready for that.
    if (text.isEmpty()) co_return HostTurn{.sessionId = result.sessionId};
    co_return HostTurn{.text = text, .sessionId = result.sessionId};
}

}  // namespace ostrel
