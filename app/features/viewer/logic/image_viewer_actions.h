#pragma once

// What the desktop image viewer window reports: paging, download, forward, open in the system
// and QR scan, carried out against the root context (snacks show there while it lives).
#include "app/core/models/viewer_content.h"
#include "app/core/services/shell/page_navigator.h"

#include <QVariantMap>
#include <functional>
#include <qcoro/qcorotask.h>

namespace ostrel {

class ProviderContainer;

struct ImageViewerActionContext {
    ProviderContainer* container = nullptr;
    /// The root context; actions that report do nothing without it.
    PageContext root;
    /// Steps that live in other features (forwarding, QR codes); skipped when empty.
    std::function<QCoro::Task<void>(QString path)> forwardLocalFile;
    std::function<QCoro::Task<void>(QString localPath, QString remoteUrl)> scanQr;
    /// Brings the main window forward before forwarding or scanning.
    std::function<QCoro::Task<void>()> showMainWindow;
};

QCoro::Task<void> handleImageViewerAction(ImageViewerActionContext context, QVariantMap arguments);

QCoro::Task<void> viewerImageNavigate(ImageViewerActionContext context, qint64 delta);
QCoro::Task<void> viewerImageDownload(ImageViewerActionContext context, ViewerContent content);
QCoro::Task<void> viewerImageForward(ImageViewerActionContext context, ViewerContent content);
QCoro::Task<void> viewerImageOpenInSystem(ImageViewerActionContext context, ViewerContent content);
QCoro::Task<void> viewerImageScanQr(ImageViewerActionContext context, ViewerContent content);

}  // namespace ostrel
