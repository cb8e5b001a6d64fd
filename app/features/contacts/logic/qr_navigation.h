#pragma once

// What the desktop does with a QR code found in a picture: decode it and open what it points to.
// The flow's pages stand above this floor, so the application entry installs it into
// qrImageNavigatorProvider; without one a scan logs and does nothing.
#include "app/core/services/shell/page_navigator.h"
#include "app/framework/state/provider.h"

#include <QString>
#include <memory>
#include <qcoro/qcorotask.h>

namespace ostrel {

class ProviderContainer;

class QrImageNavigator {
public:
    virtual ~QrImageNavigator() = default;
    /// Decodes a QR code in the picture (the local file when given, else the remote address) and
    /// opens what it resolves to; shows every outcome on `page` itself and never throws.
    virtual QCoro::Task<void> scanImageAndNavigateDesktop(PageContext page, QString localPath, QString remoteUrl) = 0;
};

/// Null until the entry installs the QR flow.
extern const Provider<std::shared_ptr<QrImageNavigator>> qrImageNavigatorProvider;

QCoro::Task<void> scanImageAndNavigateDesktop(PageContext page, ProviderContainer* container, QString localPath,
                                              QString remoteUrl);

}  // namespace ostrel
