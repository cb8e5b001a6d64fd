#pragma once

#include "app/core/services/platform/platform_services.h"

#include <optional>
#include <qcoro/qcorotask.h>

namespace ostrel {

/// Lets the user choose one image file.
class ImagePicker {
public:
    virtual ~ImagePicker() = default;
    /// The chosen file's name and bytes; none when the user cancels. Throws when the file cannot
    /// be read.
    virtual QCoro::Task<std::optional<PickedImage>> pickImage() = 0;
};

}  // namespace ostrel
