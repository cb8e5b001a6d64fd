#pragma once

#include <QtGlobal>
#include <variant>

namespace ostrel {

/// The in-app updater is downloading; `total` is 0 when the size is unknown.
struct AppUpdateDownloading {
    qint64 received = 0;
    qint64 total = 0;

    /// `total` of 0 or less counts as unknown.
    static AppUpdateDownloading of(qint64 received, qint64 total) { return {received, total > 0 ? total : 0}; }
    friend bool operator==(const AppUpdateDownloading&, const AppUpdateDownloading&) = default;
};

/// The system must allow the app to install packages first. The dialog handles it; the desktop
/// updater never reports it.
struct AppUpdateInstallPermission {
    friend bool operator==(const AppUpdateInstallPermission&, const AppUpdateInstallPermission&) = default;
};

struct AppUpdateInstalling {
    friend bool operator==(const AppUpdateInstalling&, const AppUpdateInstalling&) = default;
};

struct AppUpdateFailed {
    friend bool operator==(const AppUpdateFailed&, const AppUpdateFailed&) = default;
};

/// Progress of the in-app updater.
using AppUpdateStage =
    std::variant<AppUpdateDownloading, AppUpdateInstallPermission, AppUpdateInstalling, AppUpdateFailed>;

}  // namespace ostrel
