/*
 * Chains three awaited steps: picture to local file, file to text, and text to a resolved answer
 * that goes to the caller's handler. The page is checked again after each of these steps, because
 * it can close while one is suspended. A missing file and a picture without a code both leave the
 * text unset and share one info snack, while failures from the resolving step onwards share an
 * error snack.
 */
#include "app/features/contacts/logic/qr_image_scan.h"

#include "app/core/network/service_endpoints.h"
#include "app/core/providers/platform_providers.h"
#include "app/core/providers/shell_service_providers.h"
#include "app/core/services/files/file_cache.h"
#include "app/core/services/platform/qr_image_decoder.h"
#include "app/core/services/shell/app_snack_service.h"
#include "app/core/services/shell/shell_services.h"
#include "app/framework/errors/app_exception.h"
#include "app/framework/logging/logger.h"
#include "app/framework/state/providers.h"
#include "app/l10n/app_localizations.h"

namespace ostrel {

namespace {

const Logger qrScanLog(QStringLiteral("qr"));

QString absoluteQrImageUrl(const QString& remoteUrl) {
    try {
        return Env::resolveFileUrl(remoteUrl);
    } catch (...) {
        // An unusable service origin leaves a relative address nowhere to go.
        return {};
    }
}

}  // namespace

QCoro::Task<std::optional<QString>> localImagePathForQr(ProviderContainer& container, QString remoteUrl,
                                                        QString localPath) {
    if (!localPath.isEmpty()) co_return localPath;
    const QString url = absoluteQrImageUrl(remoteUrl);
    // An address that could not be made absolute arrives here as an empty string and ends before
    // the cache is asked.
    if (url.isEmpty()) co_return std::nullopt;
    const std::shared_ptr<FileCache> cache = *container.read(fileCacheProvider);
    if (!cache) co_return std::nullopt;
    // Covers starting the fetch as well as awaiting it, so a throw from either becomes an empty
    // result.
    try {
        auto fetching = cache->localFileFor(url);
        QString path = co_await std::move(fetching);
        co_return path;
    } catch (...) {
        qrScanLog.w(QStringLiteral("the picture could not be fetched: %1").arg(describeException(std::current_exception())));
        co_return std::nullopt;
    }
}

// Page, strings and handler are taken by value, so the coroutine frame owns them across
// suspensions. The container is a plain pointer read after several awaits and must outlive the
// whole run.
QCoro::Task<void> scanImageAndDispatch(PageContext page, ProviderContainer* container, QString localPath,
                                       QString remoteUrl, QrResultHandler onResult) {
    auto locating = localImagePathForQr(*container, std::move(remoteUrl), std::move(localPath));
    const std::optional<QString> path = co_await std::move(locating);
    std::optional<QString> text;
    if (path && page.mounted()) {
        auto decoding = decodeQrFromImagePath(*container->read(methodChannelBusProvider), *path);
        text = co_await std::move(decoding);
    }
    if (!page.mounted()) co_return;
    if (!text) {
        showPageSnack(*container, page, activeAppLocalizations().qrNoCodeInImage(), AppSnackType::info);
        co_return;
    }
    try {
        const std::shared_ptr<QrResolveRepository> repository = *container->read(qrResolveRepositoryProvider);
        // Thrown so that a missing repository takes the same log line and error snack as a failed
        // request.
        if (!repository) throw AppException(QStringLiteral("no signed-in client to resolve the QR code"));
        auto resolving = repository->resolve(*text);
        QrResolveResult result = co_await std::move(resolving);
        if (!page.mounted()) co_return;
        auto handling = onResult(page, std::move(result));
        co_await std::move(handling);
    } catch (...) {
        qrScanLog.w(QStringLiteral("resolving the QR code failed: %1").arg(describeException(std::current_exception())));
        showPageSnack(*container, page, activeAppLocalizations().contactsNetworkError(), AppSnackType::error);
    }
}

}  // namespace ostrel
