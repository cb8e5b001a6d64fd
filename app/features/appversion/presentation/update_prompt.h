#pragma once

// The update prompt: the shared update dialog driven through its stages (the offer, downloading
// with progress, installing, failed) by the in-place updater, with the browser as the way out.
#include "app/features/appversion/data/remote_app_version.h"
#include "app/features/appversion/logic/desktop_updater.h"
#include "app/framework/state/provider.h"

#include <functional>
#include <optional>
#include <qcoro/qcorotask.h>

class QWidget;

namespace ostrel {

class ProviderContainer;

/// Runs one in-place update for the prompt: (token, download address, local build or 0,
/// onInstalling, onProgress, remote build).
using DesktopUpdateRunner = std::function<QCoro::Task<DesktopUpdateResult>(
    CancelToken, QString, qint64, std::function<void()>, UpdateProgress, qint64)>;
/// This process's updater (its executable, the build's key, the application's bounded exit);
/// tests put their own host behind it.
extern const Provider<DesktopUpdateRunner> desktopUpdateRunnerProvider;

/// Opens the build's download address with the system's handler. Throws when the address is no
/// address at all; whether a handler took it is not looked at.
void launchUpdate(ProviderContainer& container, const RemoteAppVersion& remote);

/// Shows the prompt in the window of `context` and completes when its dialog closed. Stage
/// changes, progress and the download itself end with the dialog.
QCoro::Task<void> showUpdatePrompt(QWidget* context, ProviderContainer& container, bool forced,
                                   std::optional<qint64> localBuild, RemoteAppVersion remote);

}  // namespace ostrel
