#pragma once

#include "app/core/services/platform/image_picker.h"

namespace ostrel {

/// Picks an image through the desktop's file dialog, shown over the active window.
class FileDialogImagePicker final : public ImagePicker {
public:
    /// The largest file read: the file is read whole into memory, and a picture for an avatar or a
    /// wallpaper is far smaller.
    static constexpr qint64 kMaxPickedImageBytes = 50LL * 1024 * 1024;

    QCoro::Task<std::optional<PickedImage>> pickImage() override;

    /// Reads the chosen file; a file over kMaxPickedImageBytes (by the size the file system
    /// reports) is refused with an AppException before anything is read.
    static PickedImage readPickedImage(const QString& path);
};

}  // namespace ostrel
