#pragma once

// App's end of the "imageviewer" channel: opens and closes the host's image viewer window.
#include <QString>
#include <QVariantMap>
#include <optional>
#include <qcoro/qcorotask.h>

namespace ostrel {

class MethodChannelBus;

struct ImageViewerOpenRequest {
    bool dark = false;
    std::optional<QString> fileName;
    std::optional<QString> localPath;
    bool navNext = false;
    bool navPrev = false;
    /// Resolved against the service origin before it is sent.
    QString remoteUrl;
    QString title;
};

class ImageViewerService {
public:
    explicit ImageViewerService(MethodChannelBus* bus) : m_bus(bus) {}
    /// The "open" arguments with the labels of the active locale.
    static QVariantMap openArguments(const ImageViewerOpenRequest& request);
    /// Errors and a missing host side are swallowed.
    QCoro::Task<void> open(ImageViewerOpenRequest request) const;
    QCoro::Task<void> close() const;

private:
    MethodChannelBus* m_bus;
};

}  // namespace ostrel
