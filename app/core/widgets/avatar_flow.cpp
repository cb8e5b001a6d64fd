/*
 * Runs an avatar change as two nested coroutines: the outer one picks a picture, hands its bytes
 * to the inner one for flattening, cropping and shrinking, and uploads what comes back. An empty
 * optional from a step ends the flow quietly. The page or the container can go away while a step
 * is awaited, so they are checked again before they are next used.
 */
#include "app/core/widgets/avatar_flow.h"

#include "app/core/providers/platform_providers.h"
#include "app/core/providers/upload_providers.h"
#include "app/core/router/modal_navigation.h"
#include "app/core/services/platform/image_picker.h"
#include "app/core/utils/avatar_transforms.h"
#include "app/core/widgets/image_cropper_page.h"
#include "app/framework/state/providers.h"
#include "app/l10n/app_localizations.h"

namespace ostrel {

QCoro::Task<std::optional<QString>> pickCropUploadAvatar(ProviderContainer* container, PageContext page,
                                                         std::function<void()> onUploadStart, QString filename) {
    const std::shared_ptr<ImagePicker> picker = *container->read(imagePickerProvider);
    // Without a picker the flow ends just as it does when the user cancels.
    if (!picker) co_return std::nullopt;
    auto picking = picker->pickImage();
    const std::optional<PickedImage> picked = co_await std::move(picking);
    if (!picked || !page.mounted() || container->isDisposed()) co_return std::nullopt;
    auto cropping = pickAndCropAvatar(container, page, picked->bytes);
    const std::optional<QByteArray> cropped = co_await std::move(cropping);
    // Only the container is checked: the page plays no part in the upload, so it may be gone by
    // now.
    if (!cropped || container->isDisposed()) co_return std::nullopt;
    // Runs after the last point where the user can cancel, so a caller that shows progress from
    // here is not left with it by a dismissed cropper.
    if (onUploadStart) onUploadStart();
    auto uploading = container->read(fileUploadProvider).uploadRaw(*cropped, filename);
    QString url = co_await std::move(uploading);
    co_return url;
}

QCoro::Task<std::optional<QByteArray>> pickAndCropAvatar(ProviderContainer* container, PageContext page, QByteArray bytes) {
    auto flattening = runAvatarTransform(&flattenAvatarTransparency, std::move(bytes));
    QByteArray flattened = co_await std::move(flattening);
    if (!page.mounted() || container->isDisposed()) co_return std::nullopt;
    const QString title = activeAppLocalizations().avatarCropperTitle();
    auto* cropper = new ImageCropperPage(*container, {.bytes = std::move(flattened), .aspectRatio = 1.0, .title = title});
    auto pushing = pushModalSubPage(*container, page, cropper, title, DesktopModalSize::square);
    const QVariant result = co_await std::move(pushing);
    // Whatever is not exactly a QByteArray, such as the invalid variant of a page closed without a
    // result, counts as a dismissal.
    if (result.metaType() != QMetaType::fromType<QByteArray>() || container->isDisposed()) co_return std::nullopt;
    auto shrinking = runAvatarTransform(&downscaleAvatarForUpload, result.toByteArray());
    QByteArray shrunk = co_await std::move(shrinking);
    co_return shrunk;
}

}  // namespace ostrel
