// The checkup side of CodexHost: program, sign-in, connectivity, a real round trip and the app's
// tool surface, and the staged probe that folds the checkup into a HostProbe.
#include "app/core/services/local_agent/codex_host.h"

#include "app/core/services/local_agent/system_proxy.h"
#include "app/framework/json/json.h"
#include "app/framework/paths/app_paths.h"

#include <QRegularExpression>
#include <QTemporaryDir>

namespace ostrel {

namespace {

// Sent on standard input by runTrial(). The reply's wording is not compared: classifyProbeTrial()
// asks for exit code 0 and a non-empty agent message, so "OK!" passes as well.
const QString kCodexTrialPrompt = QStringLiteral("reply with exactly: ok");

// The hint made here carries just its kind. A caller that also needs a command or a subject sets
// the hint itself, as checkup() does for the proxy case.
HostCheck failedCodexCheck(HostCheckKind kind, const QString& detail, std::optional<HostCheckHintKind> hint = std::nullopt) {
    HostCheck check{.kind = kind, .status = HostCheckStatus::fail, .detail = detail};
    if (hint) check.hint = HostCheckHint{.kind = *hint};
    return check;
}

HostCheck passedCodexCheck(HostCheckKind kind, const QString& detail) {
    return HostCheck{.kind = kind, .status = HostCheckStatus::pass, .detail = detail};
}

/// Runs the trial for the tool-surface probe and reports what the program said.
QCoro::Task<std::optional<QString>> codexSurfaceTrial(CodexHost* host, QString executable, QString folder,
                                                      CodexOwnerConfig owner, std::optional<QString> home,
                                                      HostToolSurface surface,
                                                      std::shared_ptr<ProcessRunResult> into);

}  // namespace

// Takes the first dotted number with its pre-release tail: "codex-cli 1.2.3" gives "1.2.3" and
// "v1.2.0-alpha.3" gives "1.2.0-alpha.3". At least one dot is required, so "codex 5" has no match
// and comes back as the first meaningful line of the text.
QString CodexHost::extractVersion(const QString& text) {
    static const QRegularExpression version(QStringLiteral("\\d+(?:\\.\\d+)+(?:-[0-9A-Za-z.]+)?"));
    const QRegularExpressionMatch match = version.match(text);
    if (match.hasMatch()) return match.captured(0);
    return codexFirstMeaningfulLine(text);
}

// Judges the output of `login status`. It is narrower than matchesNotLoggedIn(), which reads the
// output of real runs and also takes a 401 or an expired token as a missing sign-in.
bool CodexHost::isLoggedOut(const QString& text) {
    static const QRegularExpression pattern(QStringLiteral("not logged in|not signed in|no credentials"),
                                            QRegularExpression::CaseInsensitiveOption);
    return pattern.match(text).hasMatch();
}

// A custom provider passes without a look at the status text, since it works with its own
// credential and not the program's sign-in. Otherwise the wording alone decides. A pass here is
// provisional: checkup() turns it into a failure when the round trip shows that the sign-in is not
// accepted.
HostCheck CodexHost::loginCheckFor(const CodexOwnerConfig& owner, const QString& statusText) {
    if (owner.isCustomProvider()) {
        return passedCodexCheck(HostCheckKind::login,
                                QStringLiteral("API credential · provider: ") + owner.provider.value_or(QString()));
    }
    const QString line = codexFirstMeaningfulLine(statusText);
    if (isLoggedOut(statusText)) return failedCodexCheck(HostCheckKind::login, line, HostCheckHintKind::runLogin);
    return passedCodexCheck(HostCheckKind::login, line);
}

// Reduces the provider's base URL to its origin, because the connectivity check asks whether the
// host answers and not whether an API path does. A base of scheme https, port 8443 and path /v1
// keeps scheme, host and port and gets the path "/"; user info and query are dropped. An absent or
// unusable base URL falls back to the vendor's origin.
QUrl CodexHost::probeUrlFor(const CodexOwnerConfig& owner, const QUrl& vendorOrigin) {
    if (!owner.isCustomProvider()) return vendorOrigin;
    // Strict mode makes a malformed address invalid, where the default mode would try to repair it
    // and might probe another host than the one written.
    const QUrl base(owner.baseUrl.value_or(QString()), QUrl::StrictMode);
    if (!base.isValid() || base.scheme().isEmpty() || base.host().isEmpty()) return vendorOrigin;
    QUrl origin;
    origin.setScheme(base.scheme());
    origin.setHost(base.host());
    // QUrl answers -1 when the address names no port; the scheme's default then stays implied.
    if (base.port() >= 0) origin.setPort(base.port());
    origin.setPath(QStringLiteral("/"));
    return origin;
}

// Turns one trial run into a probe state, and the order of the tests matters. A run that broke or
// ran out of time is settled first, then the sign-in words are looked for, and success comes after
// them, so exit code 0 does not outweigh a sign-in message.
HostProbe CodexHost::classifyProbeTrial(const ProcessRunResult& result, const QString& version) {
    if (result.error) return HostProbe{.state = HostProbeState::failed, .version = version, .detail = result.error};
    if (result.timedOut) {
        return HostProbe{.state = HostProbeState::failed,
                         .version = version,
                         .detail = QStringLiteral("codex exec: timed out after 90s")};
    }
    // The program's error output is filtered first, so a warning that happens to mention a login
    // does not count as a missing sign-in.
    const QString combined = result.standardOutput + u'\n' + programErrorText(result.standardError);
    if (matchesNotLoggedIn(combined))
        return HostProbe{.state = HostProbeState::needsLogin, .version = version, .detail = codexFirstMeaningfulLine(combined)};
    // Both are needed: a run that ends with code 0 but gave no agent message is a failure.
    if (result.exitCode == 0 && lastAgentMessage(result.standardOutput))
        return HostProbe{.state = HostProbeState::ready, .version = version};
    // An error event names the cause more exactly than the raw output, whose first meaningful line
    // may be an ordinary event; that line is the fallback.
    const std::optional<QString> detail = errorDetail(result.standardOutput);
    return HostProbe{.state = HostProbeState::failed,
                     .version = version,
                     .detail = codexFirstMeaningfulLine(detail.value_or(combined))};
}

QCoro::Task<HostProbe> CodexHost::probe() {
    auto probing = probeStaged([](const QString&) {});
    co_return co_await std::move(probing);
}

// Runs the full checkup and calls onVersion early, at most once, as soon as the sign-in check
// passes and a version is known. Connectivity and the round trip are still to come then, so the
// final probe may yet be failed or needsLogin, and a caller must let it replace the early news.
QCoro::Task<HostProbe> CodexHost::probeStaged(std::function<void(const QString&)> onVersion) {
    const CodexOwnerConfig owner = CodexOwnerConfig::read(m_options.appEnvironment);
    // Shared, so that the flag stays one and the same however often the callback is copied.
    auto told = std::make_shared<bool>(false);
    auto checking = checkup(
        [told, onVersion](const HostCheckup& progress) {
            // Later reports still carry the passed sign-in check, so without the flag the version
            // would be told again at each following step.
            if (*told || progress.byKind(HostCheckKind::login).status != HostCheckStatus::pass) return;
            if (!progress.version || progress.version->isEmpty()) return;
            *told = true;
            if (onVersion) onVersion(*progress.version);
        },
        owner, nullptr);
    const HostCheckup finished = co_await std::move(checking);
    co_return projectToProbe(finished);
}

QCoro::Task<HostCheckup> CodexHost::checkup(std::function<void(const HostCheckup&)> onProgress,
                                            std::shared_ptr<ToolSurfaceProbe> toolSurface) {
    auto checking = checkup(std::move(onProgress), std::nullopt, std::move(toolSurface));
    co_return co_await std::move(checking);
}

// Walks through executable, sign-in, connectivity, round trip and tool surface in that order.
// `current` is replaced by an updated copy at each step and reported, so the last report equals
// the returned value. A failure in one of the first three steps marks the later ones as skipped
// and ends the checkup; a failed round trip does not, and the tool surface is still judged.
QCoro::Task<HostCheckup> CodexHost::checkup(std::function<void(const HostCheckup&)> onProgress,
                                            std::optional<CodexOwnerConfig> ownerConfig,
                                            std::shared_ptr<ToolSurfaceProbe> toolSurface) {
    // Capturing by reference holds across the awaits because onProgress is a by-value parameter
    // and lives in the coroutine's frame.
    const auto report = [&onProgress](const HostCheckup& progress) {
        if (onProgress) onProgress(progress);
    };
    // Read once, so that the sign-in check, the probed address and the trial go by the same
    // configuration even if the owner edits it meanwhile.
    const CodexOwnerConfig owner = ownerConfig ? *ownerConfig : CodexOwnerConfig::read(m_options.appEnvironment);
    HostCheckup current = HostCheckup::pending();
    report(current);

    auto resolving = resolveExecutable();
    const std::optional<QString> executable = co_await std::move(resolving);
    if (!executable) {
        current = current.withCheck(HostCheck{.kind = HostCheckKind::executable,
                                              .status = HostCheckStatus::fail,
                                              .hint = HostCheckHint{.kind = HostCheckHintKind::install}})
                      .skippingAfter(HostCheckKind::executable);
        report(current);
        co_return current;
    }

    // Both children start before either is awaited, so they run at the same time.
    auto versionRun = exec(*executable, {QStringLiteral("--version")}, m_options.bounds.version, {});
    auto statusRun = exec(*executable, {QStringLiteral("login"), QStringLiteral("status")}, m_options.bounds.loginStatus, {});
    // Both runs are awaited before either result is judged, so the early returns below leave
    // neither of them unfinished.
    const ProcessRunResult versionResult = co_await std::move(versionRun);
    const ProcessRunResult statusResult = co_await std::move(statusRun);

    // The hint is to pick another program, not to install one: a file was found, but it did not
    // answer `--version` as it should.
    const auto failExecutable = [&](const QString& detail) {
        current = current.withCheck(failedCodexCheck(HostCheckKind::executable, detail, HostCheckHintKind::pickExecutable))
                      .skippingAfter(HostCheckKind::executable);
        report(current);
        return current;
    };
    if (versionResult.timedOut) co_return failExecutable(QStringLiteral("codex --version: timed out"));
    if (versionResult.error) co_return failExecutable(QStringLiteral("codex --version: ") + *versionResult.error);
    if (versionResult.exitCode != 0) {
        const QString text = versionResult.combined();
        const QString line = codexFirstMeaningfulLine(text);
        // A non-zero exit with sign-in words still proves that the program runs. The executable
        // check passes, without a version, and the failure is booked on the sign-in instead.
        if (!matchesNotLoggedIn(text)) {
            co_return failExecutable(QStringLiteral("codex --version (exit %1): ").arg(versionResult.exitCode) + line);
        }
        current = current.withCheck(passedCodexCheck(HostCheckKind::executable, *executable));
        report(current);
        current = current.withCheck(failedCodexCheck(HostCheckKind::login, line, HostCheckHintKind::runLogin))
                      .skippingAfter(HostCheckKind::login);
        report(current);
        co_return current;
    }
    const QString version = extractVersion(versionResult.standardOutput);
    current = current.withCheck(passedCodexCheck(HostCheckKind::executable, *executable), version);
    report(current);

    const HostCheck login = loginCheckFor(owner, statusResult.combined());
    current = current.withCheck(login);
    // The skipping is applied before the report, so no progress shows a failed sign-in with later
    // checks still pending.
    if (login.status == HostCheckStatus::fail) current = current.skippingAfter(HostCheckKind::login);
    report(current);
    if (login.status == HostCheckStatus::fail) co_return current;

    auto capturing = m_options.proxyEnv->capture();
    const ProxyVariables proxyEnv = co_await std::move(capturing);
    // The probe gets the environment a child would get, proxy variables included, so that it takes
    // the same way out as the program. No Codex home and no tool token are set, as no child is
    // started with this environment.
    const QProcessEnvironment env =
        buildChildEnv(m_options.appEnvironment, std::nullopt, keepEnvVarFor(owner), std::nullopt, proxyEnv);
    // A reader given in the options takes precedence. The default one copies the scheduler, so it
    // does not depend on this object.
    SystemProxyRead readProxy = m_options.readSystemProxy;
    if (!readProxy) {
        readProxy = [scheduler = m_options.scheduler] { return readSystemProxy(scheduler); };
    }
    auto probing = probeConnectivity(transport(), env, probeUrlFor(owner, m_options.vendorOrigin), std::move(readProxy),
                                     m_options.bounds.connectivity);
    const ConnectivityResult reach = co_await std::move(probing);
    switch (reach.outcome) {
    case ConnectivityOutcome::reachable:
        current = current.withCheck(
            passedCodexCheck(HostCheckKind::connectivity, QString::number(reach.elapsed.count()) + QStringLiteral("ms")));
        report(current);
        break;
    // The direct way failed, but the system has a proxy that the environment does not name. The
    // hint carries a command that sets it, with the proxy's authority as subject. This branch
    // reads systemProxy without a test and so relies on this outcome coming with one.
    case ConnectivityOutcome::unreachableWithSystemProxy: {
        HostCheck check = failedCodexCheck(HostCheckKind::connectivity, reach.error.value_or(QString()));
        check.hint = HostCheckHint{.kind = HostCheckHintKind::setProxyEnv,
                                   .command = proxyEnvCommand(*reach.systemProxy),
                                   .subject = reach.systemProxy->authority()};
        current = current.withCheck(check).skippingAfter(HostCheckKind::connectivity);
        report(current);
        co_return current;
    }
    case ConnectivityOutcome::unreachable:
        current = current.withCheck(failedCodexCheck(HostCheckKind::connectivity, reach.error.value_or(QString())))
                      .skippingAfter(HostCheckKind::connectivity);
        report(current);
        co_return current;
    }

    // Filled by trialRoundTrip() as a second result. It stays empty when no tool surface was given
    // or the trial folder could not be made, and toolSurfaceCheck() is handed that empty value.
    auto observation = std::make_shared<std::optional<ToolSurfaceObservation>>();
    auto trying = trialRoundTrip(*executable, version, owner, toolSurface, observation);
    const HostProbe trial = co_await std::move(trying);
    if (trial.state == HostProbeState::ready) {
        current = current.withCheck(passedCodexCheck(HostCheckKind::roundTrip, version));
    } else if (trial.state == HostProbeState::needsLogin && !owner.isCustomProvider()) {
        // The real run contradicts the earlier sign-in check, so that pass is overwritten and both
        // checks fail with the same detail. A custom provider goes to the branch below instead,
        // since running the program's login would not mend its key.
        const QString detail = trial.detail.value_or(QString());
        current = current.withCheck(failedCodexCheck(HostCheckKind::login, detail, HostCheckHintKind::runLogin))
                      .withCheck(failedCodexCheck(HostCheckKind::roundTrip, detail));
    } else {
        current = current.withCheck(failedCodexCheck(HostCheckKind::roundTrip, trial.detail.value_or(QString())));
    }
    report(current);
    current = current.withCheck(toolSurfaceCheck(*observation, trial.state == HostProbeState::ready));
    report(current);
    co_return current;
}

// Makes one real run in an empty folder. Without a probe, runTrial() is called directly. With one,
// observe() decides when the run starts and which surface it gets, and the run's own result comes
// back through `ran`.
QCoro::Task<HostProbe> CodexHost::trialRoundTrip(QString executable, QString version, CodexOwnerConfig owner,
                                                 std::shared_ptr<ToolSurfaceProbe> toolSurface,
                                                 std::shared_ptr<std::optional<ToolSurfaceObservation>> observation) {
    // A fresh folder in the app's private temporary folder, never a fixed name in a shared one.
    const QString parent = AppPaths::privateTempDir();
    // The folder is deleted when this coroutine ends, so the trial has to be awaited before
    // returning; the X's are replaced by a unique ending.
    QTemporaryDir folder(parent + QStringLiteral("/ostrel-codex-probe-XXXXXX"));
    // The parent is tested too, because an empty one would place the folder at the root of the
    // file system.
    if (parent.isEmpty() || !folder.isValid()) {
        co_return HostProbe{.state = HostProbeState::failed,
                            .version = version,
                            .detail = QStringLiteral("cannot create the trial folder: ") + folder.errorString()};
    }
    std::optional<QString> home;
    // A custom provider is defined in the owner's own configuration, which the generated home does
    // not carry over, so it runs without one. For others a failed ensure() leaves `home` empty and
    // runTrial() falls back to ignoring the user's configuration.
    if (!owner.isCustomProvider()) {
        CodexControlledHome controlled(m_options.appEnvironment);
        auto ensuring = controlled.ensure();
        home = co_await std::move(ensuring);
    }
    ProcessRunResult result;
    if (!toolSurface) {
        auto running = runTrial(executable, folder.path(), owner, home, std::nullopt);
        result = co_await std::move(running);
    } else {
        // observe() answers with its observation alone; the process result that
        // classifyProbeTrial() needs is carried out through this shared object.
        auto ran = std::make_shared<ProcessRunResult>();
        ToolSurfaceTrial trial = [this, executable, path = folder.path(), owner, home, ran](HostToolSurface surface) {
            return codexSurfaceTrial(this, executable, path, owner, home, std::move(surface), ran);
        };
        auto observing = toolSurface->observe(std::move(trial));
        *observation = co_await std::move(observing);
        result = *ran;
    }
    co_return classifyProbeTrial(result, version);
}

// Builds a harmless variant of a normal run: read-only sandbox instead of a writable workspace,
// and no kept session. Isolation, tool surface and kept key variable come from the same helpers as
// in run(), so the trial meets the same sign-in and configuration rules as a real turn.
QCoro::Task<ProcessRunResult> CodexHost::runTrial(QString executable, QString folder, CodexOwnerConfig owner,
                                                  std::optional<QString> home, std::optional<HostToolSurface> surface) {
    QStringList args = {QStringLiteral("exec")};
    args += isolationArgs(resolveIsolation(owner, home));
    args.push_back(QStringLiteral("--skip-git-repo-check"));
    args += toolSurfaceArgs(surface);
    args += {QStringLiteral("--ephemeral"), QStringLiteral("--sandbox"), QStringLiteral("read-only"),
             QStringLiteral("--json"),      QStringLiteral("-C"),        folder};
    CodexExecOptions options{.workdir = folder,
                             .standardInput = kCodexTrialPrompt.toUtf8(),
                             .mcpToken = toolTokenFor(surface),
                             .codexHome = home,
                             .keepEnvVar = keepEnvVarFor(owner)};
    auto running = exec(std::move(executable), std::move(args), m_options.bounds.trial, std::move(options));
    co_return co_await std::move(running);
}

namespace {

// A free coroutine with by-value parameters: the copies live in its own frame, so it does not
// depend on the lambda that started it. The result is stored in `into` before the reply is read
// from it. Without an agent message the first meaningful line of the output is answered.
QCoro::Task<std::optional<QString>> codexSurfaceTrial(CodexHost* host, QString executable, QString folder,
                                                      CodexOwnerConfig owner, std::optional<QString> home,
                                                      HostToolSurface surface,
                                                      std::shared_ptr<ProcessRunResult> into) {
    auto running = host->runTrial(std::move(executable), std::move(folder), std::move(owner),
                                            std::move(home), std::move(surface));
    *into = co_await std::move(running);
    const std::optional<QString> reply = CodexHost::lastAgentMessage(into->standardOutput);
    if (reply) co_return reply;
    co_return CodexHost::codexFirstMeaningfulLine(into->combined());
}

}  // namespace

}  // namespace ostrel
