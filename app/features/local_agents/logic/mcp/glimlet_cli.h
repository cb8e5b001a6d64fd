#pragma once

// The hosting platform's command-line program, `glimlet`, as the app uses it: found on this
// computer or downloaded (over https, checked against the SHA-256 published next to it), then
// logged in with the agent's own access token, so every later `glimlet` command the agent's
// program runs is signed in. The token goes on the program's command line, which is the program's
// own contract; it never reaches a log line or a tool result.
#include "app/core/services/local_agent/local_agent_process.h"
#include "app/features/local_agents/logic/channel/turn_tools.h"

#include <QHash>
#include <QString>
#include <QUrl>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>

namespace ostrel {

class HttpTransport;

class GlimletCli {
public:
    /// Runs a child to its end within a bound; never throws.
    using Runner = std::function<QCoro::Task<ProcessRunResult>(ProcessLaunch launch, std::chrono::milliseconds bound)>;
    /// Fetches an address to a file; throws when no checked file landed there.
    using Downloader = std::function<QCoro::Task<void>(QUrl address, QString destination)>;

    /// The login runs within the tool call's own limit.
    static constexpr std::chrono::seconds loginBound{150};
    static constexpr std::chrono::seconds lookupBound{10};

    struct Parts {
        Runner runner;
        /// Read before the process environment (HOME, SHELL).
        QHash<QString, QString> environment;
        Downloader downloader;
        /// None: the support folder's "glimlet".
        std::optional<QString> installFolder;
        /// Where "/glimlet/<asset>" is downloaded from.
        QString downloadOrigin;
        /// `QSysInfo::currentCpuArchitecture` unless given.
        std::function<QString()> cpuArchitecture;
    };

    explicit GlimletCli(Parts parts);

    QCoro::Task<GlimletLoginResult> login(QString accessToken) const;
    /// A usable program, downloading it when none is installed; none when that fails.
    QCoro::Task<std::optional<QString>> ensureInstalled() const;
    /// An installed program: a known place, then the lookups, then the downloaded copy.
    QCoro::Task<std::optional<QString>> resolve() const;
    /// "glimlet-linux-amd64" or "glimlet-linux-arm64"; none for another processor.
    std::optional<QString> assetName() const;
    QString installFolder() const;
    QString downloadedProgram() const { return installFolder() + QStringLiteral("/glimlet"); }

    /// The service's access tokens become their prefix and "…", JSON Web Tokens "<token>".
    static QString redactSecrets(const QString& text);

private:
    QString environmentValue(const QString& name) const;

    Parts m_parts;
};

/// GETs `address` into `destination` after its published "<address>.sha256": only https, or http
/// from a loopback host; the body streams into "<destination>.part", which becomes `destination`
/// only when non-empty and matching the digest, and is deleted otherwise.
QCoro::Task<void> downloadGlimletBinary(std::shared_ptr<HttpTransport> transport, QUrl address, QString destination);

/// The login of the app's own build: children through the host runner, downloads from the
/// service's media origin.
GlimletLogin makeGlimletLogin(std::shared_ptr<Scheduler> scheduler, QString downloadOrigin);

}  // namespace ostrel
