#pragma once

#include <QString>
#include <QStringList>
#include <optional>
#include <qcoro/qcorotask.h>

namespace ostrel {

class WindowService {
public:
    virtual ~WindowService() = default;
    /// Tells the host that network activity begins (true) or ends (false), so the system does not
    /// suspend the app while the realtime connection is up.
    virtual QCoro::Task<void> setNetworkActivity(bool active) = 0;
};

class PlatformService {
public:
    virtual ~PlatformService() = default;
    /// Puts files on the clipboard; true only when the host confirmed it.
    virtual QCoro::Task<bool> writeClipboardFiles(const QStringList& paths) = 0;
    /// The duration of an audio file in milliseconds, read from its local copy within 3 s;
    /// absent when unknown or on failure.
    virtual QCoro::Task<std::optional<qint64>> probeAudioDurationMs(const QString& url) = 0;
};

}  // namespace ostrel
