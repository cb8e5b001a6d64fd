/*
 * Looks the navigator up on each scan and awaits its work, so callers here depend on the interface
 * alone.
 */
#include "app/features/contacts/logic/qr_navigation.h"

#include "app/framework/logging/logger.h"
#include "app/framework/state/provider_container.h"

namespace ostrel {

namespace {
const Logger qrNavigationLog(QStringLiteral("qr"));
}

const Provider<std::shared_ptr<QrImageNavigator>> qrImageNavigatorProvider{
    QStringLiteral("qrImageNavigatorProvider"), [](Ref&) { return std::shared_ptr<QrImageNavigator>(); }};

QCoro::Task<void> scanImageAndNavigateDesktop(PageContext page, ProviderContainer* container, QString localPath,
                                              QString remoteUrl) {
    // The shared_ptr lives in the coroutine frame and keeps the navigator alive until the awaited
    // scan ends, even if the provider's value changes meanwhile.
    const std::shared_ptr<QrImageNavigator> navigator = *container->read(qrImageNavigatorProvider);
    if (!navigator) {
        qrNavigationLog.w(QStringLiteral("no QR flow is installed; the picture is not scanned"));
        co_return;
    }
    auto scanning = navigator->scanImageAndNavigateDesktop(page, std::move(localPath), std::move(remoteUrl));
    co_await std::move(scanning);
}

}  // namespace ostrel
