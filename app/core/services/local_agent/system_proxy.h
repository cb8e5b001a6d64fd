#pragma once

// The desktop's HTTP(S) proxy, as GNOME's settings hold it. A program started from the desktop
// does not see it unless its environment names it, which the checkups point out.
#include "app/core/services/local_agent/local_agent_process.h"

#include <QProcessEnvironment>
#include <QString>
#include <chrono>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>

namespace ostrel {

class Scheduler;

struct SystemProxy {
    QString host;
    int port = 0;

    /// host + ":" + port.
    QString authority() const { return host + u':' + QString::number(port); }
    /// "http://" + host + ":" + port.
    QString url() const { return QStringLiteral("http://") + authority(); }

    friend bool operator==(const SystemProxy&, const SystemProxy&) = default;
};

/// How the settings are read: the program, its environment (none inherits the app's) and the
/// bound on the whole read.
struct SystemProxyReader {
    static constexpr std::chrono::milliseconds kDefaultBound{3'000};

    QString program = QStringLiteral("gsettings");
    std::optional<QProcessEnvironment> environment;
    std::chrono::milliseconds bound = kDefaultBound;
    ProcessBounds processBounds;
};

/// The proxy of `gsettings list-recursively org.gnome.system.proxy` output: with mode "manual",
/// the https host and port, else the http ones; a host must not be empty and a port must be a
/// whole number of a usable port. None otherwise.
std::optional<SystemProxy> parseGnomeProxySettings(const QString& text);

/// The desktop's manual HTTP(S) proxy; none when there is none, when the desktop keeps no GNOME
/// proxy settings, or when reading them fails or takes longer than the bound. Never fails.
QCoro::Task<std::optional<SystemProxy>> readSystemProxy(std::shared_ptr<Scheduler> scheduler,
                                                        SystemProxyReader reader = {});

}  // namespace ostrel
