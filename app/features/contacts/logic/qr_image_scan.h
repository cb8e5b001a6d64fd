#pragma once

// Reading a QR code out of a picture and asking the service what it means; what happens with the
// answer is the caller's handler.
#include "app/core/services/shell/page_navigator.h"
#include "app/features/contacts/data/qr_resolve_repository.h"

#include <QString>
#include <functional>
#include <optional>
#include <qcoro/qcorotask.h>

namespace ostrel {

class ProviderContainer;

/// A local file for the picture: `localPath` when given, else the remote address made absolute and
/// fetched through the app's file cache (downloaded once). None when there is no address or the
/// fetch fails; never throws.
QCoro::Task<std::optional<QString>> localImagePathForQr(ProviderContainer& container, QString remoteUrl,
                                                        QString localPath);

using QrResultHandler = std::function<QCoro::Task<void>(PageContext page, QrResolveResult result)>;

/// Decodes the picture, resolves the text and awaits `onResult` with the answer. "No QR code found"
/// when nothing was decoded (a picture that could not be fetched included), "Network error. Please
/// try again." when resolving or the handler failed; nothing once `page` is gone. Never throws.
QCoro::Task<void> scanImageAndDispatch(PageContext page, ProviderContainer* container, QString localPath,
                                       QString remoteUrl, QrResultHandler onResult);

}  // namespace ostrel
