#pragma once

#include <QString>
#include <optional>

namespace ostrel {

/// One entry of the friend and chat multi-picker.
struct PickerEntry {
    QString id;
    QString name;
    std::optional<QString> avatarUrl;
    /// "self", "group", "agent", or anything else for a person ("friend").
    QString kind;
    /// A second line under the name.
    std::optional<QString> subtitle;
    friend bool operator==(const PickerEntry&, const PickerEntry&) = default;
};

}  // namespace ostrel
