#pragma once

// The in-place updater of a self-contained installation (<root>/bin/ostrel beside
// <root>/ostrel-install.json, as release packaging lays it out): it fetches the signed manifest of
// the new build, checks its signature, platform and version, downloads the archive, checks its size
// and SHA-256, and only then extracts it next to the installation, swaps the two folders by rename
// (rolling back when the second rename fails), starts a small script that waits for this process
// to end and starts the new build, and asks the application to exit. Installations it cannot
// replace in place (a distribution package, a sandbox, a folder the user does not own) are
// `notEligible`: the caller opens the download page instead.
#include "app/core/network/cancel_token.h"
#include "app/features/appversion/data/update_download.h"

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>

namespace ostrel {

class ErrorReporting;
class Scheduler;

enum class DesktopUpdateOutcome { relaunching, notEligible, cancelled, failed };

enum class DesktopUpdateFailure {
    noDownloadUrl,
    tempDirUnavailable,
    network,
    truncated,
    installNotFoundInArchive,
    extractFailed,
    verifyFailed,
    identityMismatch,
    versionNotNewer,
    swapFailed,
};

/// The failure's name, which is the reason of its error report.
QString toWire(DesktopUpdateFailure failure);

struct DesktopUpdateResult {
    DesktopUpdateOutcome outcome = DesktopUpdateOutcome::failed;
    /// Only with `failed`.
    std::optional<DesktopUpdateFailure> failure;
};

/// The error-report tag of every updater failure.
inline const QString kDesktopUpdateReportTag = QStringLiteral("desktop_in_app_update");
/// The relaunch script: waits for the old process ($1) to end, then starts the new build ($2).
inline const QString kRelaunchScript =
    QStringLiteral("while kill -0 \"$1\" 2>/dev/null; do sleep 0.3; done; exec \"$2\"");

/// The signed description of an update archive.
struct UpdateManifest {
    qint64 versionCode = 0;
    QString platform;
    qint64 size = 0;
    /// Lower-case hex.
    QString sha256;

    /// None unless every field is present with its type ("sha256" 64 hex digits, "size" > 0).
    static std::optional<UpdateManifest> parse(const QByteArray& bytes);
};

/// What the updater needs of the process and the machine; tests give their own.
struct DesktopUpdateHost {
    std::shared_ptr<Scheduler> scheduler;
    /// The running executable.
    QString executablePath;
    QProcessEnvironment environment;
    /// The pinned Ed25519 public key (32 bytes); without one nothing is eligible.
    QByteArray publicKey;
    QString mirrorBase;
    QString platformLabel;
    qint64 processId = 0;
    /// Starts a process that outlives this one; false when it could not be started.
    std::function<bool(const QString& program, const QStringList& arguments)> startDetached;
    /// The application's bounded exit.
    std::function<void()> requestExit;
    /// A handled failure under kDesktopUpdateReportTag.
    std::function<void(const QString& reason, const QList<QPair<QString, QString>>& extras)> report;
    /// Renames a folder; the swap goes through it.
    std::function<bool(const QString& from, const QString& to, QString* error)> rename;
};

/// The host of this process: its executable, environment and id, the build's pinned key and
/// mirror, QProcess::startDetached, POSIX rename, and reports through `reporting`.
DesktopUpdateHost defaultDesktopUpdateHost(std::shared_ptr<Scheduler> scheduler,
                                           std::shared_ptr<ErrorReporting> reporting, std::function<void()> requestExit);

/// The pinned key and mirror base this build was configured with (empty when none).
QByteArray builtInUpdatePublicKey();
QString builtInUpdateMirrorBase();

/// The root of the self-contained installation `executablePath` is the "bin/ostrel" of, when its
/// "ostrel-install.json" says layout 1 for `platformLabel`.
std::optional<QString> installRootOfExecutable(const QString& executablePath, const QString& platformLabel);

struct DesktopUpdateInstall {
    QString root;
    /// The folder holding the root, where the update's files are made.
    QString parent;
};

/// The installation this host may replace in place: not inside a Flatpak or Snap, a pinned key,
/// a self-contained installation whose root and parent the user owns, and a write probe in the
/// parent that succeeds. None otherwise.
std::optional<DesktopUpdateInstall> desktopUpdateEligibility(const DesktopUpdateHost& host);

/// The arguments of "/bin/sh" that relaunch `root` once `processId` has ended.
QStringList relaunchArguments(qint64 processId, const QString& root);

/// Removes the user's own ".ostrel-update-", ".ostrel-staged-" and ".ostrel-old-" entries of
/// `parent`, following no links (a link is removed itself). Failures are passed over.
void removeUpdateLeftovers(const QString& parent);

/// Runs one update from eligibility to the exit request. `onInstalling` runs once the download is
/// complete; `onProgress` during it. Every failure is reported once and ends `failed`.
QCoro::Task<DesktopUpdateResult> downloadAndInstallDesktopUpdate(DesktopUpdateHost host, CancelToken cancel,
                                                                 QString downloadUrl, qint64 localVersionCode,
                                                                 std::function<void()> onInstalling,
                                                                 UpdateProgress onProgress, qint64 remoteVersionCode);

}  // namespace ostrel
