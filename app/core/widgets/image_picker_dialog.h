#pragma once

#include "app/core/services/platform/image_picker.h"

namespace ostrel {

/// Picks an image through the desktop's file dialog, shown over the active window.
class FileDialogImagePicker final : public ImagePicker {
public:
    QCoro::Task<std::optional<PickedImage>> pickImage() override;
};

}  // namespace ostrel
