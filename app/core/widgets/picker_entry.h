#pragma once

#include <QString>
#include <optional>

namespace ostrel {

/// One entry of the friend and chat multi-picker.
struct PickerEntry {
    QString id;
    QString name;
    std::optional<QString> avatarUrl;
    /// "self", "group" or "friend".
    QString kind;
    friend bool operator==(const PickerEntry&, const PickerEntry&) = default;
};

}  // namespace ostrel
