/*
 * Finds or fetches the glimlet program and signs it in with an access token. A login goes through
 * ensureInstalled, which asks resolve for a program already present and downloads one when there
 * is none; the resulting path is then run with the token. Running processes, downloading and
 * naming the processor come in through Parts, and makeGlimletLogin supplies the real runner and
 * downloader. Download problems travel as exceptions up to ensureInstalled, whose catch answers
 * none, while login reports its outcome as a value. The runner's error text and the program's
 * output pass through redactSecrets before they leave.
 */
#include "app/features/local_agents/logic/mcp/glimlet_cli.h"

#include "app/core/network/http_transport.h"
#include "app/core/network/service_endpoints.h"
#include "app/core/services/local_agent/host_executable_store.h"
#include "app/framework/io/atomic_file.h"
#include "app/framework/paths/app_paths.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QSysInfo>

namespace ostrel {

namespace {

/// The service's access tokens start with this.
const QString kGlimletServiceTokenPrefix = QStringLiteral("ost_");
const QByteArray kGlimletUserAgent = QByteArrayLiteral("ostrel-glimlet-installer");
constexpr std::chrono::seconds kGlimletConnectTimeout{20};
constexpr qsizetype kGlimletDigestHexLength = 64;

/// The first word of a published digest file ("<hex>  <name>" or the hex alone), when it is one.
std::optional<QByteArray> glimletPublishedDigest(const QByteArray& body) {
    // simplified() turns tabs, line ends and runs of spaces into single spaces, so "AB12…
    // glimlet-linux-amd64\n" yields "AB12…" as its first word. Lower case matters because the
    // digest is later compared with toHex(), which writes lower-case letters.
    const QList<QByteArray> words = body.simplified().split(' ');
    if (words.isEmpty()) return std::nullopt;
    const QByteArray hex = words.first().toLower();
    static const QRegularExpression hexOnly(QStringLiteral("^[0-9a-f]+$"));
    // An empty body still splits into one empty word, and the length test is what refuses it. An
    // HTML error page or a digest of another length ends here too.
    if (hex.size() != kGlimletDigestHexLength || !hexOnly.match(QString::fromLatin1(hex)).hasMatch()) return std::nullopt;
    return hex;
}

HttpRequest glimletRequest(const QUrl& address) {
    HttpRequest request;
    request.url = address;
    request.headers = {{QByteArrayLiteral("user-agent"), kGlimletUserAgent}};
    request.timeouts.connect = kGlimletConnectTimeout;
    // Any status comes back as an answer, so the caller can test it and name the status and
    // address in its own message. With redirects off, a 302 is simply a status other than 200 and
    // is refused.
    request.acceptAnyStatus = true;
    // A redirect could leave the checked scheme and host behind.
    request.followRedirects = false;
    return request;
}

void glimletRemoveQuietly(const QString& path) {
    if (QFileInfo::exists(path)) QFile::remove(path);
}

}  // namespace

GlimletCli::GlimletCli(Parts parts) : m_parts(std::move(parts)) {}

QString GlimletCli::environmentValue(const QString& name) const {
    // An entry given in Parts wins even when its value is empty: a HOME of "" there hides the
    // process's own HOME, and resolve then skips the home folders.
    if (const auto found = m_parts.environment.constFind(name); found != m_parts.environment.cend()) return *found;
    return QProcessEnvironment::systemEnvironment().value(name);
}

QString GlimletCli::installFolder() const {
    return m_parts.installFolder.value_or(AppPaths::supportDir() + QStringLiteral("/glimlet"));
}

std::optional<QString> GlimletCli::assetName() const {
    const QString architecture =
        (m_parts.cpuArchitecture ? m_parts.cpuArchitecture() : QSysInfo::currentCpuArchitecture()).toLower();
    // Matching is by substring on the lower-cased name, so "x86_64" gives the amd64 asset and
    // "aarch64" the arm64 one. A name such as "i386" matches neither list and gives none, which
    // makes ensureInstalled stop before any download.
    if (architecture.contains(QLatin1String("arm64")) || architecture.contains(QLatin1String("aarch64")))
        return QStringLiteral("glimlet-linux-arm64");
    if (architecture.contains(QLatin1String("x86_64")) || architecture.contains(QLatin1String("x64")) ||
        architecture.contains(QLatin1String("amd64")))
        return QStringLiteral("glimlet-linux-amd64");
    return std::nullopt;
}

QString GlimletCli::redactSecrets(const QString& text) {
    // A JSON Web Token's first part is a base64url JSON object, so it starts "eyJ"; requiring that
    // keeps version numbers such as "1.2.3" readable.
    static const QRegularExpression jwt(QStringLiteral("eyJ[A-Za-z0-9_-]*\\.[A-Za-z0-9_-]+\\.[A-Za-z0-9_-]+"));
    static const QRegularExpression serviceToken(QRegularExpression::escape(kGlimletServiceTokenPrefix) +
                                                 QStringLiteral("[A-Za-z0-9_-]+"));
    QString redacted = text;
    redacted.replace(jwt, QStringLiteral("<token>"));
    // "bad token ost_ab12" becomes "bad token ost_…". The ellipsis is outside the matched
    // characters, so redacting a text twice changes nothing more.
    redacted.replace(serviceToken, kGlimletServiceTokenPrefix + QStringLiteral("…"));
    return redacted;
}

QCoro::Task<std::optional<QString>> GlimletCli::resolve() const {
    QStringList candidates{QStringLiteral("/usr/local/bin/glimlet")};
    const QString home = environmentValue(QStringLiteral("HOME"));
    // Without this test an empty HOME would turn the candidates into "/.local/bin/glimlet" and
    // "/.glimlet/bin/glimlet" at the root of the file system.
    if (!home.isEmpty()) {
        candidates.push_back(home + QStringLiteral("/.local/bin/glimlet"));
        candidates.push_back(home + QStringLiteral("/.glimlet/bin/glimlet"));
    }
    candidates.push_back(QStringLiteral("/usr/bin/glimlet"));
    for (const QString& candidate : candidates) {
        if (isExecutableFile(candidate)) co_return candidate;
    }
    const Runner runner = m_parts.runner;
    // Adapts the runner, which takes one ProcessLaunch, to the lookup's separate program and
    // arguments. The lambda holds its own copy of the runner and so does not depend on this
    // object.
    const HostLookupRun run = [runner](QString program, QStringList arguments, std::chrono::milliseconds bound) {
        return runner(ProcessLaunch{std::move(program), std::move(arguments)}, bound);
    };
    auto looking = lookupProgramOnPath(QStringLiteral("glimlet"), environmentValue(QStringLiteral("SHELL")), run,
                                       lookupBound, lookupBound);
    if (const std::optional<QString> found = co_await std::move(looking)) co_return found;
    // The downloaded copy comes last, so a program installed on the computer is preferred to it.
    // It is also what spares later calls a second download.
    const QString downloaded = downloadedProgram();
    if (isExecutableFile(downloaded)) co_return downloaded;
    co_return std::nullopt;
}

QCoro::Task<std::optional<QString>> GlimletCli::ensureInstalled() const {
    const QString program = downloadedProgram();
    try {
        auto resolving = resolve();
        if (std::optional<QString> found = co_await std::move(resolving)) co_return found;
        const std::optional<QString> asset = assetName();
        if (!asset || !m_parts.downloader) co_return std::nullopt;
        // The downloader writes its partial file into this folder, so there is no point in going
        // on without it.
        if (!ensurePrivateDir(installFolder())) co_return std::nullopt;
        // The origin is joined as plain text and must not end in a slash. For an x86_64 processor
        // the address is the origin followed by "/glimlet/glimlet-linux-amd64".
        const QUrl address(m_parts.downloadOrigin + QStringLiteral("/glimlet/") + *asset);
        const Downloader downloader = m_parts.downloader;
        auto downloading = downloader(address, program);
        co_await std::move(downloading);
        // A file written through QFile has no execute permission, so it must be added before the
        // program can start. When that fails the file is removed, leaving no unusable copy in the
        // place resolve looks at.
        if (!QFile::setPermissions(program, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner)) {
            glimletRemoveQuietly(program);
            co_return std::nullopt;
        }
        if (isExecutableFile(program)) co_return program;
    } catch (const std::exception&) {
        // Every way of not getting the program ends the same: this computer cannot host a glimlet.
    }
    co_return std::nullopt;
}

QCoro::Task<GlimletLoginResult> GlimletCli::login(QString accessToken) const {
    // Tested before ensureInstalled so that a login that cannot succeed does not start a download.
    if (accessToken.isEmpty())
        co_return GlimletLoginResult{GlimletLoginOutcome::failed, QStringLiteral("the agent has no usable login credential")};
    auto installing = ensureInstalled();
    const std::optional<QString> program = co_await std::move(installing);
    if (!program) co_return GlimletLoginResult{GlimletLoginOutcome::cliMissing, QString()};
    const Runner runner = m_parts.runner;
    auto running = runner(ProcessLaunch{*program, {QStringLiteral("login"), QStringLiteral("--access-token"), accessToken}},
                          loginBound);
    const ProcessRunResult result = co_await std::move(running);
    // The exit code is read last, once a runner error and a timeout are ruled out, since neither
    // of those is a finished run with a result of its own.
    if (result.error) co_return GlimletLoginResult{GlimletLoginOutcome::failed, redactSecrets(*result.error)};
    if (result.timedOut)
        co_return GlimletLoginResult{GlimletLoginOutcome::failed,
                                     QStringLiteral("the login did not finish within %1 seconds").arg(loginBound.count())};
    if (result.exitCode == 0) co_return GlimletLoginResult{GlimletLoginOutcome::ok, QString()};
    // Standard error is preferred as the place for the reason, with standard output as the
    // fallback. The line is redacted because the program was given the token and may repeat it.
    QString line = firstMeaningfulLine(result.standardError);
    if (line.isEmpty()) line = firstMeaningfulLine(result.standardOutput);
    co_return GlimletLoginResult{GlimletLoginOutcome::failed, redactSecrets(line)};
}

QCoro::Task<void> downloadGlimletBinary(std::shared_ptr<HttpTransport> transport, QUrl address, QString destination) {
    // One check covers both requests: the digest address differs from this one in its path alone,
    // and glimletRequest follows no redirect.
    const QString scheme = address.scheme().toLower();
    if (scheme != QLatin1String("https") && !(scheme == QLatin1String("http") && isLoopbackHost(address.host())))
        throw AppException(QStringLiteral("refusing to download the program over ") + scheme);
    QUrl digestAddress = address;
    digestAddress.setPath(address.path() + QStringLiteral(".sha256"));
    // The digest is fetched first, so a missing or unreadable one ends the download before any
    // file is created or the larger body requested.
    auto fetchingDigest = transport->send(glimletRequest(digestAddress));
    const HttpResponse digestAnswer = co_await std::move(fetchingDigest);
    if (digestAnswer.status != 200)
        throw AppException(QStringLiteral("HTTP %1 for %2").arg(digestAnswer.status).arg(digestAddress.toString()));
    const std::optional<QByteArray> expected = glimletPublishedDigest(digestAnswer.body);
    if (!expected) throw AppException(QStringLiteral("no usable digest at ") + digestAddress.toString());

    const QString partial = destination + QStringLiteral(".part");
    // The file, the hash and the flag are shared pointers because the chunk callback moves into
    // the transport with the request, while this coroutine still reads all three afterwards.
    // Truncate discards what an earlier attempt left in the partial file.
    auto file = std::make_shared<QFile>(partial);
    if (!file->open(QIODevice::WriteOnly | QIODevice::Truncate))
        throw AppException(QStringLiteral("cannot write ") + partial + QStringLiteral(": ") + file->errorString());
    auto hash = std::make_shared<QCryptographicHash>(QCryptographicHash::Sha256);
    auto written = std::make_shared<bool>(true);
    HttpRequest request = glimletRequest(address);
    request.onChunk = [file, hash, written](const QByteArray& chunk) {
        hash->addData(chunk);
        *written = *written && file->write(chunk) == chunk.size();
        // Once a write falls short the flag stays false, and the short-circuit above keeps later
        // chunks out of the file.
        return *written;
    };
    HttpResponse answer;
    std::exception_ptr failure;
    // The exception is kept rather than passed on at once, so that the file is closed and removed
    // first by the same steps as every other refusal.
    try {
        auto fetching = transport->send(std::move(request));
        answer = co_await std::move(fetching);
    } catch (...) {
        failure = std::current_exception();
    }
    const qint64 size = file->size();
    file->close();
    QString refusal;
    // The first cause that applies is reported. A 404 page would fail the digest as well, but
    // "HTTP 404" says more than a mismatch, and after an exception the answer holds nothing worth
    // testing.
    if (failure) {
        refusal = QStringLiteral("the download failed");
    } else if (answer.status != 200) {
        refusal = QStringLiteral("HTTP %1 for %2").arg(answer.status).arg(address.toString());
    } else if (!*written) {
        refusal = QStringLiteral("cannot write ") + partial;
    } else if (size == 0) {
        refusal = QStringLiteral("empty body");
    } else if (hash->result().toHex() != *expected) {
        refusal = QStringLiteral("the download does not match its published SHA-256");
    }
    if (!refusal.isEmpty()) {
        QFile::remove(partial);
        // The caller gets the transport's own exception; the refusal text set for this case merely
        // leads into this branch.
        if (failure) std::rethrow_exception(failure);
        throw AppException(refusal);
    }
    // QFile::rename does not replace an existing file, so an older copy has to go first. It is
    // removed only now, after the new one has passed its checks.
    glimletRemoveQuietly(destination);
    if (!QFile::rename(partial, destination)) {
        QFile::remove(partial);
        throw AppException(QStringLiteral("cannot move the program into ") + destination);
    }
}

// The environment, install folder and processor are left unset, so GlimletCli falls back to the
// process environment, the support folder and QSysInfo.
GlimletLogin makeGlimletLogin(std::shared_ptr<Scheduler> scheduler, QString downloadOrigin) {
    const auto transport = std::make_shared<HttpTransport>(scheduler);
    GlimletCli::Parts parts;
    parts.runner = [scheduler](ProcessLaunch launch, std::chrono::milliseconds bound) {
        return runProcess(std::move(launch), bound, scheduler);
    };
    parts.downloader = [transport](QUrl address, QString destination) {
        return downloadGlimletBinary(transport, std::move(address), std::move(destination));
    };
    parts.downloadOrigin = std::move(downloadOrigin);
    const auto cli = std::make_shared<const GlimletCli>(std::move(parts));
    // The callable owns the GlimletCli, and a running login still uses that object, so a copy of
    // the callable has to live until the login finishes.
    return [cli](QString accessToken) { return cli->login(std::move(accessToken)); };
}

}  // namespace ostrel
