#pragma once

// Changing an avatar, wherever it happens (the profile, an agent, a group): one picture from the
// system picker, transparency flattened onto white, a square framed in the cropper, the result
// shrunk for upload and uploaded.
#include "app/core/services/shell/page_navigator.h"

#include <QByteArray>
#include <QString>
#include <functional>
#include <optional>
#include <qcoro/qcorotask.h>

namespace ostrel {

class ProviderContainer;

/// The uploaded picture's address, or nothing when the user cancelled at any step or `page` went
/// away before the cropper opened. `onUploadStart` runs once the upload begins, never before.
/// Picker and upload failures reach the caller unchanged.
QCoro::Task<std::optional<QString>> pickCropUploadAvatar(ProviderContainer* container, PageContext page,
                                                         std::function<void()> onUploadStart,
                                                         QString filename = QStringLiteral("avatar.jpg"));

/// `bytes` flattened, framed in a square cropper (a sub-page of the caller's sheet, or a new square
/// sheet) and shrunk for upload; nothing when the cropper was dismissed or `page` went away.
QCoro::Task<std::optional<QByteArray>> pickAndCropAvatar(ProviderContainer* container, PageContext page, QByteArray bytes);

}  // namespace ostrel
