/*
 * Replaces the installation the program runs from with a downloaded one, then starts the new copy
 * and asks this process to exit. downloadAndInstallDesktopUpdate wraps runUpdate, which checks
 * eligibility, fetches and verifies the signed manifest, downloads the archive and compares it
 * with the manifest, unpacks it beside the installation and swaps the folders with two renames.
 * The order matters: manifest fields are used after the signature holds, and the archive is
 * unpacked after its size and digest match. RunContext carries the host functions and the failure
 * reporting, while a shared step value tells the wrapper which stage an unexpected exception
 * belongs to.
 */
#include "app/features/appversion/logic/desktop_updater.h"

#include "app/core/crypto/crypto_primitives.h"
#include "app/features/appversion/data/app_version_api.h"
#include "app/core/network/http_transport.h"
#include "app/core/services/files/file_services.h"
#include "app/core/services/shell/shell_services.h"
#include "app/framework/json/json.h"
#include "app/framework/time/scheduler.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QUrl>
#include <QtConcurrent/QtConcurrentRun>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <qcoro/qcorofuture.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

namespace ostrel {

namespace {

using namespace std::chrono_literals;
using Extras = QList<QPair<QString, QString>>;

// Sits in the root folder of an installation. The running copy and a freshly unpacked one are both
// recognised by it.
const QString kInstallFile = QStringLiteral("ostrel-install.json");
// The archive, the staging folder and the set-aside installation get names starting with one of
// these three prefixes. removeUpdateLeftovers finds them by prefix alone, so after a change here
// it no longer finds what was left under the old name.
const QString kUpdatePrefix = QStringLiteral(".ostrel-update-");
const QString kStagedPrefix = QStringLiteral(".ostrel-staged-");
const QString kOldPrefix = QStringLiteral(".ostrel-old-");
// Upper bounds for what is read into memory. The manifest and the signature are refused while they
// arrive, the installation file by its size before it is read.
constexpr qint64 kManifestMaxBytes = 64 * 1024;
constexpr qint64 kSignatureMaxBytes = 1024;
constexpr qint64 kInstallFileMaxBytes = 64 * 1024;

/// Owned by this user, looked at without following a link.
bool ownedByUser(const QString& path) {
    struct stat info {};
    // A path that does not exist, or cannot be looked at, counts as not owned.
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0) return false;
    return info.st_uid == ::getuid();
}

std::optional<Json> readSmallJson(const QString& path, qint64 maxBytes) {
    QFile file(path);
    // The size is checked before reading, and the read itself is bounded as well, so a file that
    // grows in between costs at most maxBytes + 1 bytes.
    if (!file.open(QIODevice::ReadOnly) || file.size() > maxBytes) return std::nullopt;
    return parseJsonObject(file.read(maxBytes + 1));
}

// Accepts a description whose layout is the integer 1 and whose platform equals the given label.
// Presence and type are tested before each get, so a missing or differently typed field gives
// false instead of an exception.
bool installDescriptionMatches(const Json& json, const QString& platformLabel) {
    const auto layout = json.find("layout");
    const auto platform = json.find("platform");
    return layout != json.end() && layout->is_number_integer() && layout->get<qint64>() == 1 &&
           platform != json.end() && platform->is_string() &&
           QString::fromStdString(platform->get<std::string>()) == platformLabel;
}

// Tests the folder by doing what the update needs there: adding an entry and removing it again.
// Permission bits alone would not show a read-only mount, for example.
bool writeProbeSucceeds(const QString& parent, qint64 ms) {
    const QString probe = parent + QStringLiteral("/.ostrel-update-probe-") + QString::number(ms);
    const QByteArray encoded = QFile::encodeName(probe);
    // O_EXCL makes an existing entry of that name a failure, so the unlink below removes nothing
    // but the file created here.
    const int fd = ::open(encoded.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    ::close(fd);
    // A probe that can be created but not removed counts as a failure, because the swap later has
    // to move entries out of this folder too.
    return ::unlink(encoded.constData()) == 0;
}

/// https anywhere; http only to this machine.
bool acceptableAddress(const QString& address) {
    const QUrl url(address);
    if (!url.isValid() || url.host().isEmpty()) return false;
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("https")) return true;
    if (scheme != QLatin1String("http")) return false;
    if (url.host() == QLatin1String("localhost")) return true;
    // QHostAddress parses literal IP addresses and does no name lookup. A host name other than
    // localhost therefore gives a null address and is refused for plain http.
    const QHostAddress host(url.host());
    return !host.isNull() && host.isLoopback();
}

/// A small file fetched whole, refused beyond `maxBytes`.
QCoro::Task<QByteArray> fetchSmall(std::shared_ptr<Scheduler> scheduler, QString address, qint64 maxBytes,
                                   CancelToken cancel) {
    HttpTransport transport(scheduler);
    HttpRequest request;
    request.url = QUrl(address);
    // Asks for the bytes unencoded, so that the limit counts, and the signature check sees, the
    // same bytes the server stores.
    request.headers = {{QByteArrayLiteral("Accept-Encoding"), QByteArrayLiteral("identity")}};
    request.timeouts = {15s, std::nullopt, 120s};
    request.cancel = cancel;
    // Shared with the chunk callback, which moves into the request together with its own
    // references. Buffer and flag so stay valid for both sides.
    auto body = std::make_shared<QByteArray>();
    auto tooLarge = std::make_shared<bool>(false);
    request.onChunk = [body, tooLarge, maxBytes](const QByteArray& chunk) {
        // Tested before appending, so the buffer does not grow past the limit. With a limit of
        // 1024 and 1000 bytes held, a chunk of 24 is still taken, while one of 25 is dropped whole
        // and ends the transfer.
        if (body->size() + chunk.size() > maxBytes) {
            *tooLarge = true;
            return false;
        }
        body->append(chunk);
        return true;
    };
    auto sending = transport.send(std::move(request));
    co_await std::move(sending);
    // The flag tells a refused size apart from a body that simply ended, since the partial body
    // would otherwise be returned as if it were complete.
    if (*tooLarge) throw AppException(QStringLiteral("%1 is larger than %2 bytes").arg(address).arg(maxBytes));
    co_return *body;
}

// Reads the file in pieces through QCryptographicHash, so a large archive is not held in memory. A
// file that cannot be read gives an empty result, which cannot equal the 64 hex digits that
// UpdateManifest::parse insists on.
QString fileSha256(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return {};
    QCryptographicHash hash(QCryptographicHash::Sha256);
    if (!hash.addData(&file)) return {};
    return QString::fromLatin1(hash.result().toHex());
}

/// The archive's entries whose Unix mode has an execute bit.
QSet<QString> executableEntries(const QString& zipPath) {
    QSet<QString> names;
    int error = 0;
    zip_t* archive = zip_open(QFile::encodeName(zipPath).constData(), ZIP_RDONLY, &error);
    if (!archive) return names;
    const zip_int64_t count = zip_get_num_entries(archive, 0);
    for (zip_int64_t i = 0; i < count; ++i) {
        zip_uint8_t system = 0;
        zip_uint32_t attributes = 0;
        if (zip_file_get_external_attributes(archive, zip_uint64_t(i), 0, &system, &attributes) != 0) continue;
        // For entries made on Unix the upper 16 bits of the attributes hold the file mode. A mode
        // of 0100755 masked with 0111 leaves 0111 and is kept; 0100644 leaves 0 and is skipped.
        // Attributes from other systems have no such mode to read.
        if (system != ZIP_OPSYS_UNIX || ((attributes >> 16) & 0111) == 0) continue;
        // The name belongs to the archive handle, so it is copied into a QString before zip_close.
        if (const char* name = zip_get_name(archive, zip_uint64_t(i), 0)) names.insert(QString::fromUtf8(name));
    }
    zip_close(archive);
    return names;
}

/// Regular files get 0755 where the archive marked them executable and 0644 otherwise: no
/// set-id, sticky or group- and world-writable bits come from a download.
void applyFileModes(const QString& staged, const QSet<QString>& executables) {
    QDir root(staged);
    // Folders still to be listed; the walk ends when the queue is empty. The staging folder is in
    // it just to be listed and keeps its own mode.
    QList<QString> folders{staged};
    while (!folders.isEmpty()) {
        const QString folder = folders.takeFirst();
        const QFileInfoList entries = QDir(folder).entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System |
                                                                 QDir::NoDotAndDotDot);
        for (const QFileInfo& entry : entries) {
            // chmod follows links, so a link is passed over: otherwise the mode of its target,
            // possibly outside the staging folder, would change.
            if (entry.isSymLink()) continue;
            if (entry.isDir()) {
                ::chmod(QFile::encodeName(entry.filePath()).constData(), 0755);
                folders.append(entry.filePath());
            } else if (entry.isFile()) {
                // Archive names are relative to the archive's root, which was unpacked into the
                // staging folder. The path relative to that folder is therefore the key to look
                // up, for example ostrel/bin/ostrel.
                const bool executable = executables.contains(root.relativeFilePath(entry.filePath()));
                ::chmod(QFile::encodeName(entry.filePath()).constData(), executable ? 0755 : 0644);
            }
        }
    }
}

// Moves a folder by its directory entry, without copying. rename works within one filesystem,
// which is why the staging and set-aside folders are made as siblings of the installation.
bool posixRename(const QString& from, const QString& to, QString* error) {
    if (::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0) return true;
    if (error) *error = QString::fromLocal8Bit(std::strerror(errno));
    return false;
}

/// One run's reporting: every failure goes through here once.
struct RunContext {
    // Kept in the context for the whole run; runUpdate holds a reference to it across its
    // suspensions, which the shared context keeps valid.
    DesktopUpdateHost host;
    qint64 remoteVersionCode = 0;

    // Reports the failure and builds the matching result in one call, so a caller returns the
    // value directly. The version code goes first, before the extras of the failing step. A
    // cancelled or ineligible run does not come through here and is not reported.
    DesktopUpdateResult fail(DesktopUpdateFailure failure, Extras extras = {}) const {
        Extras all{{QStringLiteral("version_code"), QString::number(remoteVersionCode)}};
        all += extras;
        if (host.report) host.report(toWire(failure), all);
        return {DesktopUpdateOutcome::failed, failure};
    }
};

// The stages of one update in sequence. Before a stage starts, its failure is written to step, so
// that an exception escaping from it is reported under the right name; a new stage has to do the
// same. The pointer must outlive the run, which holds because the caller keeps the value while
// awaiting.
QCoro::Task<DesktopUpdateResult> runUpdate(std::shared_ptr<RunContext> context, CancelToken cancel, QString downloadUrl,
                                           qint64 localVersionCode, std::function<void()> onInstalling,
                                           UpdateProgress onProgress, DesktopUpdateFailure* step) {
    const DesktopUpdateHost& host = context->host;
    *step = DesktopUpdateFailure::tempDirUnavailable;
    const std::optional<DesktopUpdateInstall> install = desktopUpdateEligibility(host);
    if (!install) co_return DesktopUpdateResult{DesktopUpdateOutcome::notEligible, std::nullopt};
    const QString root = install->root;
    const QString parent = install->parent;
    // Done once eligibility is settled and before this run creates its own files, which carry the
    // same prefixes and would be deleted as well.
    removeUpdateLeftovers(parent);

    *step = DesktopUpdateFailure::network;
    if (!acceptableAddress(downloadUrl))
        co_return context->fail(DesktopUpdateFailure::network,
                                {{QStringLiteral("error"), QStringLiteral("the download address is not https")}});
    QByteArray manifestBytes;
    QByteArray signature;
    try {
        // Manifest and signature come from the download address itself, not from the mirror. The
        // mirror can serve just the archive, which is then checked against this manifest.
        auto fetchingManifest = fetchSmall(host.scheduler, downloadUrl + QStringLiteral(".manifest.json"),
                                           kManifestMaxBytes, cancel);
        manifestBytes = co_await std::move(fetchingManifest);
        auto fetchingSignature =
            fetchSmall(host.scheduler, downloadUrl + QStringLiteral(".manifest.json.sig"), kSignatureMaxBytes, cancel);
        signature = co_await std::move(fetchingSignature);
    } catch (const TransportException& error) {
        // A cancellation also surfaces as a transport exception, so the token decides whether this
        // is a quiet end or a reported network failure.
        if (cancel.isCancelled()) co_return DesktopUpdateResult{DesktopUpdateOutcome::cancelled, std::nullopt};
        co_return context->fail(DesktopUpdateFailure::network, {{QStringLiteral("manifest"), error.message()}});
    } catch (const AppException& error) {
        co_return context->fail(DesktopUpdateFailure::network, {{QStringLiteral("manifest"), error.message()}});
    }

    *step = DesktopUpdateFailure::verifyFailed;
    // A signature may come raw or as base64 text.
    if (signature.size() != Ed25519::signatureLength) signature = QByteArray::fromBase64(signature.trimmed());
    // Checked over the exact bytes received and before they are parsed, so no field of an unsigned
    // manifest takes part in a decision. Base64 text that does not decode properly fails here too.
    if (!Ed25519::verify(manifestBytes, signature, host.publicKey))
        co_return context->fail(DesktopUpdateFailure::verifyFailed,
                                {{QStringLiteral("detail"), QStringLiteral("manifest signature")}});
    const std::optional<UpdateManifest> manifest = UpdateManifest::parse(manifestBytes);
    if (!manifest)
        co_return context->fail(DesktopUpdateFailure::verifyFailed,
                                {{QStringLiteral("detail"), QStringLiteral("manifest unreadable")}});
    // A manifest for another platform carries a valid signature as well, so the signature alone
    // does not show that the archive fits this installation.
    if (manifest->platform != host.platformLabel)
        co_return context->fail(DesktopUpdateFailure::identityMismatch,
                                {{QStringLiteral("staged_platform"), manifest->platform}});
    // The comparison uses the signed version, not the remoteVersionCode the caller passed. An
    // equal version is refused too: with 120 installed, a manifest for 120 fails and one for 121
    // goes on. This keeps an older signed manifest from taking the installation back.
    if (manifest->versionCode <= localVersionCode)
        co_return context->fail(DesktopUpdateFailure::versionNotNewer,
                                {{QStringLiteral("staged_version"), QString::number(manifest->versionCode)},
                                 {QStringLiteral("local"), QString::number(localVersionCode)}});

    *step = DesktopUpdateFailure::network;
    // The prefix lets the next run's removeUpdateLeftovers clear an archive that this run leaves
    // behind. The number in the name is the caller's version code.
    const QString zipPath = parent + QLatin1Char('/') + kUpdatePrefix + QString::number(context->remoteVersionCode) +
                            QStringLiteral(".zip");
    auto downloading =
        downloadUpdateFile(host.scheduler, cancel, downloadUrl, host.mirrorBase, std::move(onProgress), zipPath);
    const UpdateDownloadResult downloaded = co_await std::move(downloading);
    switch (downloaded.outcome) {
    case UpdateDownloadResult::Outcome::complete: break;
    case UpdateDownloadResult::Outcome::cancelled:
        QFile::remove(zipPath);
        co_return DesktopUpdateResult{DesktopUpdateOutcome::cancelled, std::nullopt};
    case UpdateDownloadResult::Outcome::network:
        co_return context->fail(DesktopUpdateFailure::network, downloaded.records);
    case UpdateDownloadResult::Outcome::truncated:
        co_return context->fail(DesktopUpdateFailure::truncated, downloaded.records);
    }
    // Called once the archive has arrived but before it is checked, so a failure can still follow
    // this notice.
    if (onInstalling) onInstalling();

    // From here on the run is not cancelled: it ends in a relaunch or a reported failure.
    *step = DesktopUpdateFailure::verifyFailed;
    const qint64 size = QFileInfo(zipPath).size();
    // The cheap comparison comes first: an archive of the wrong length is dropped without being
    // hashed.
    if (size != manifest->size) {
        QFile::remove(zipPath);
        co_return context->fail(DesktopUpdateFailure::verifyFailed,
                                {{QStringLiteral("detail"), QStringLiteral("size %1 != %2").arg(size).arg(manifest->size)}});
    }
    // Hashing a whole archive takes a while, so it runs on a pool thread and the coroutine is
    // suspended meanwhile instead of blocking its own thread.
    auto hashing = QtConcurrent::run(fileSha256, zipPath);
    const QString digest = co_await std::move(hashing);
    if (digest != manifest->sha256) {
        QFile::remove(zipPath);
        co_return context->fail(DesktopUpdateFailure::verifyFailed, {{QStringLiteral("detail"), QStringLiteral("sha256")}});
    }

    *step = DesktopUpdateFailure::extractFailed;
    const QString staged = parent + QLatin1Char('/') + kStagedPrefix + QString::number(host.scheduler->nowMs());
    // Removes both the archive and the staging folder. It captures copies of the paths and also
    // works when the staging folder was not created, so every exit from here to the swap can use
    // it.
    const auto discard = [zipPath, staged] {
        QFile::remove(zipPath);
        QDir(staged).removeRecursively();
    };
    if (!QDir().mkpath(staged)) {
        discard();
        co_return context->fail(DesktopUpdateFailure::extractFailed,
                                {{QStringLiteral("error"), QStringLiteral("cannot create the staging folder")}});
    }
    ::chmod(QFile::encodeName(staged).constData(), 0700);
    QString extractError;
    // Caught here rather than left to the caller, which knows nothing of the two paths and could
    // not discard them.
    try {
        auto extracting = extractZip(ZipCancelToken(), {QString()}, staged, zipPath);
        co_await std::move(extracting);
    } catch (const std::exception& error) {
        extractError = QString::fromUtf8(error.what());
    }
    if (!extractError.isEmpty()) {
        discard();
        co_return context->fail(DesktopUpdateFailure::extractFailed, {{QStringLiteral("error"), extractError}});
    }
    // Has to run while the archive still exists and before the swap, so that the new installation
    // is already complete with its modes when it takes its place.
    auto readingModes = QtConcurrent::run(executableEntries, zipPath);
    const QSet<QString> executables = co_await std::move(readingModes);
    applyFileModes(staged, executables);

    *step = DesktopUpdateFailure::installNotFoundInArchive;
    // Hidden and system entries are listed too, so a stray dot file beside the folder counts. One
    // folder plus one file gives a count of 2 and ends in installNotFoundInArchive.
    const QFileInfoList top =
        QDir(staged).entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    const bool oneFolder = top.size() == 1 && top.first().isDir() && !top.first().isSymLink();
    // Without exactly one real folder there is no description either, and its absence alone ends
    // the run below, whatever path newExecutable was built from.
    const QString newRoot = oneFolder ? top.first().filePath() : QString();
    const std::optional<Json> description =
        oneFolder ? readSmallJson(newRoot + QLatin1Char('/') + kInstallFile, kInstallFileMaxBytes) : std::nullopt;
    const QFileInfo newExecutable(newRoot + QStringLiteral("/bin/ostrel"));
    if (!description || !newExecutable.isFile() || newExecutable.isSymLink()) {
        discard();
        co_return context->fail(DesktopUpdateFailure::installNotFoundInArchive,
                                {{QStringLiteral("count"), QString::number(top.size())}});
    }
    // The same test that the running installation passed. An installation that failed it would not
    // be recognised by installRootOfExecutable and could not be updated again.
    if (!installDescriptionMatches(*description, host.platformLabel)) {
        discard();
        co_return context->fail(DesktopUpdateFailure::identityMismatch,
                                {{QStringLiteral("staged_platform"), QStringLiteral("install description")}});
    }

    *step = DesktopUpdateFailure::swapFailed;
    const QString aside = parent + QLatin1Char('/') + kOldPrefix + QString::number(host.scheduler->nowMs());
    QString error;
    // The old installation is moved, not deleted, so it can be put back if the next rename fails.
    // Between the two renames nothing exists at root. A failure here has changed nothing, so
    // discarding the new files is enough.
    if (!host.rename(root, aside, &error)) {
        discard();
        co_return context->fail(DesktopUpdateFailure::swapFailed,
                                {{QStringLiteral("step"), QStringLiteral("aside")}, {QStringLiteral("error"), error}});
    }
    if (!host.rename(newRoot, root, &error)) {
        QString rollbackError;
        // When putting the old folder back fails as well, nothing is discarded: the old
        // installation stays under its set-aside name and the new one in the staging folder. Both
        // error texts go into the report.
        if (!host.rename(aside, root, &rollbackError))
            co_return context->fail(DesktopUpdateFailure::swapFailed, {{QStringLiteral("step"), QStringLiteral("place+rollback")},
                                                                       {QStringLiteral("error"), error},
                                                                       {QStringLiteral("rollback_error"), rollbackError}});
        discard();
        co_return context->fail(DesktopUpdateFailure::swapFailed,
                                {{QStringLiteral("step"), QStringLiteral("place")}, {QStringLiteral("error"), error}});
    }
    // The new installation has already moved out, so this deletes the archive and the emptied
    // staging folder. The set-aside installation stays until a later run calls
    // removeUpdateLeftovers.
    discard();

    // The files are swapped by now, so a script that does not start is not a failed update. It is
    // reported directly instead of through fail, and the run still asks for the exit and returns
    // relaunching.
    if (!host.startDetached || !host.startDetached(QStringLiteral("/bin/sh"), relaunchArguments(host.processId, root))) {
        if (host.report)
            host.report(QStringLiteral("relaunchSpawnFailed"),
                        {{QStringLiteral("version_code"), QString::number(context->remoteVersionCode)},
                         {QStringLiteral("error"), QStringLiteral("the relaunch script did not start")}});
    }
    if (host.requestExit) host.requestExit();
    co_return DesktopUpdateResult{DesktopUpdateOutcome::relaunching, std::nullopt};
}

}  // namespace

// Gives the reason text used in reports. There is no default case, so a compiler that warns about
// unhandled enumerators points out a new one; a value outside the enumeration ends in the last
// return.
QString toWire(DesktopUpdateFailure failure) {
    switch (failure) {
    case DesktopUpdateFailure::noDownloadUrl: return QStringLiteral("noDownloadUrl");
    case DesktopUpdateFailure::tempDirUnavailable: return QStringLiteral("tempDirUnavailable");
    case DesktopUpdateFailure::network: return QStringLiteral("network");
    case DesktopUpdateFailure::truncated: return QStringLiteral("truncated");
    case DesktopUpdateFailure::installNotFoundInArchive: return QStringLiteral("installNotFoundInArchive");
    case DesktopUpdateFailure::extractFailed: return QStringLiteral("extractFailed");
    case DesktopUpdateFailure::verifyFailed: return QStringLiteral("verifyFailed");
    case DesktopUpdateFailure::identityMismatch: return QStringLiteral("identityMismatch");
    case DesktopUpdateFailure::versionNotNewer: return QStringLiteral("versionNotNewer");
    case DesktopUpdateFailure::swapFailed: return QStringLiteral("swapFailed");
    }
    return QStringLiteral("unknown");
}

// Reads the four fields an update depends on and returns none if one is absent, of the wrong type
// or out of range, so callers get a complete manifest or nothing. A version code written as a
// quoted string is refused, not converted.
std::optional<UpdateManifest> UpdateManifest::parse(const QByteArray& bytes) {
    const std::optional<Json> json = parseJsonObject(bytes);
    if (!json) return std::nullopt;
    const auto code = json->find("version_code");
    const auto platform = json->find("platform");
    const auto size = json->find("size");
    const auto sha = json->find("sha256");
    if (code == json->end() || !code->is_number_integer() || platform == json->end() || !platform->is_string() ||
        size == json->end() || !size->is_number_integer() || sha == json->end() || !sha->is_string())
        return std::nullopt;
    UpdateManifest manifest;
    manifest.versionCode = code->get<qint64>();
    manifest.platform = QString::fromStdString(platform->get<std::string>());
    manifest.size = size->get<qint64>();
    // Lowercased because fileSha256 produces lowercase digits and the two are compared as plain
    // strings.
    manifest.sha256 = QString::fromStdString(sha->get<std::string>()).toLower();
    static const QRegularExpression hex(QStringLiteral("^[0-9a-f]{64}$"));
    // Requires exactly 64 hex digits, the length of a SHA-256 digest, and a size above zero.
    if (manifest.size <= 0 || !hex.match(manifest.sha256).hasMatch()) return std::nullopt;
    return manifest;
}

// Binds the update to the real process: its path, environment, process id and the file system.
// These are plain fields of the host, so a caller can replace any of them before starting a run.
DesktopUpdateHost defaultDesktopUpdateHost(std::shared_ptr<Scheduler> scheduler,
                                           std::shared_ptr<ErrorReporting> reporting, std::function<void()> requestExit) {
    DesktopUpdateHost host;
    host.scheduler = std::move(scheduler);
    host.executablePath = QCoreApplication::applicationFilePath();
    host.environment = QProcessEnvironment::systemEnvironment();
    host.publicKey = builtInUpdatePublicKey();
    host.mirrorBase = builtInUpdateMirrorBase();
    // Without it no installation description matches, and nothing would ever be eligible.
    host.platformLabel = updatePlatformLabel();
    host.processId = QCoreApplication::applicationPid();
    host.startDetached = [](const QString& program, const QStringList& arguments) {
        return QProcess::startDetached(program, arguments);
    };
    host.requestExit = std::move(requestExit);
    // The callback holds its own reference to the reporting object. Without one, reports are
    // dropped and the run goes on unchanged.
    host.report = [reporting](const QString& reason, const QList<QPair<QString, QString>>& extras) {
        if (reporting) reporting->captureHandledFailure(kDesktopUpdateReportTag, extras, reason);
    };
    host.rename = posixRename;
    return host;
}

std::optional<QString> installRootOfExecutable(const QString& executablePath, const QString& platformLabel) {
    const QFileInfo executable(executablePath);
    // Resolves links, so a program started through a link elsewhere still leads to its real
    // folder. The result is empty when the file does not exist.
    const QString resolved = executable.canonicalFilePath();
    if (resolved.isEmpty() || QFileInfo(resolved).fileName() != QLatin1String("ostrel")) return std::nullopt;
    const QDir bin = QFileInfo(resolved).dir();
    if (bin.dirName() != QLatin1String("bin")) return std::nullopt;
    // Two levels up from the program: /opt/ostrel/bin/ostrel gives bin and then /opt/ostrel. The
    // description file is what confirms that this folder is an installation and not just one with
    // the same names.
    QDir root = bin;
    if (!root.cdUp()) return std::nullopt;
    const std::optional<Json> description = readSmallJson(root.filePath(kInstallFile), kInstallFileMaxBytes);
    if (!description || !installDescriptionMatches(*description, platformLabel)) return std::nullopt;
    return root.absolutePath();
}

// Returns the installation folder and its parent when this copy may replace itself. The probe,
// which writes to disk, comes last, after the checks that merely look.
std::optional<DesktopUpdateInstall> desktopUpdateEligibility(const DesktopUpdateHost& host) {
    // Sandboxed packages update through their own store.
    if (host.environment.contains(QStringLiteral("FLATPAK_ID")) || host.environment.contains(QStringLiteral("SNAP")))
        return std::nullopt;
    // Without a key of the right length no manifest could be verified, so the run ends before
    // anything is requested from the network.
    if (host.publicKey.size() != Ed25519::keyLength) return std::nullopt;
    const std::optional<QString> root = installRootOfExecutable(host.executablePath, host.platformLabel);
    if (!root) return std::nullopt;
    const QString parent = QFileInfo(*root).absolutePath();
    // The parent matters as much as the folder itself, since the swap renames entries inside the
    // parent.
    if (!ownedByUser(*root) || !ownedByUser(parent)) return std::nullopt;
    // A host without a scheduler can still be asked for eligibility, but runUpdate calls the
    // scheduler directly and needs one.
    const qint64 ms = host.scheduler ? host.scheduler->nowMs() : QDateTime::currentMSecsSinceEpoch();
    if (!writeProbeSucceeds(parent, ms)) return std::nullopt;
    return DesktopUpdateInstall{*root, parent};
}

// With sh -c, the argument after the script becomes $0, so the script sees the process id as $1
// and the program path as $2. Passed as separate arguments, a path with spaces needs no quoting.
QStringList relaunchArguments(qint64 processId, const QString& root) {
    return {QStringLiteral("-c"), kRelaunchScript, QStringLiteral("ostrel-update-relaunch"), QString::number(processId),
            root + QStringLiteral("/bin/ostrel")};
}

void removeUpdateLeftovers(const QString& parent) {
    const QStringList names = QDir(parent).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QString& name : names) {
        if (!name.startsWith(kUpdatePrefix) && !name.startsWith(kStagedPrefix) && !name.startsWith(kOldPrefix)) continue;
        const QString path = parent + QLatin1Char('/') + name;
        // A matching name is not enough: an entry belonging to another user is left alone. The
        // owner of a link is that of the link itself, not of its target.
        if (!ownedByUser(path)) continue;
        const QFileInfo entry(path);
        // removeRecursively never descends through a link: a link inside is removed itself.
        if (entry.isDir() && !entry.isSymLink()) QDir(path).removeRecursively();
        else QFile::remove(path);
    }
}

QCoro::Task<DesktopUpdateResult> downloadAndInstallDesktopUpdate(DesktopUpdateHost host, CancelToken cancel,
                                                                 QString downloadUrl, qint64 localVersionCode,
                                                                 std::function<void()> onInstalling,
                                                                 UpdateProgress onProgress, qint64 remoteVersionCode) {
    // Shared so that it lives as long as either coroutine needs it, here and in runUpdate.
    auto context = std::make_shared<RunContext>();
    context->host = std::move(host);
    context->remoteVersionCode = remoteVersionCode;
    if (!context->host.rename) context->host.rename = posixRename;
    // Checked before the eligibility test, so an empty address is reported even for a copy that
    // could not be updated anyway, and nothing on disk is touched.
    if (downloadUrl.trimmed().isEmpty()) co_return context->fail(DesktopUpdateFailure::noDownloadUrl);
    auto step = std::make_shared<DesktopUpdateFailure>(DesktopUpdateFailure::tempDirUnavailable);
    // Carries the text out of the handlers, so both kinds of exception end in the single fail call
    // below.
    QString unexpected;
    try {
        auto running = runUpdate(context, cancel, downloadUrl, localVersionCode, std::move(onInstalling),
                                 std::move(onProgress), step.get());
        const DesktopUpdateResult result = co_await std::move(running);
        co_return result;
    } catch (const std::exception& error) {
        unexpected = QString::fromUtf8(error.what());
    } catch (...) {
        unexpected = QStringLiteral("unknown error");
    }
    // A step that failed in a way it does not handle itself still ends the run as that step's
    // failure, so the prompt never stays on a stage that nothing will move on from.
    co_return context->fail(*step, {{QStringLiteral("error"), unexpected}});
}

}  // namespace ostrel
