#pragma once

// The files a terminal tool needs to use the machine channel, written into the support folder at
// every start so they follow the app's version; the discovery file sits beside the shim.
#include <QString>
#include <functional>
#include <optional>

namespace ostrel {

struct MachineChannelPaths {
    QString shim;
    QString skill;
    QString commands;
    QString mounting;
    friend bool operator==(const MachineChannelPaths&, const MachineChannelPaths&) = default;
};

/// Reads an application asset ("assets/machine_channel/shim.mjs"); none when missing.
using MachineAssetLoader = std::function<std::optional<QByteArray>(const QString& asset)>;

/// The asset loader over the application's resources.
std::optional<QByteArray> loadMachineChannelAsset(const QString& asset);

/// Writes the shim, the partner skill, the mounting guide and the commands (owner-only, replacing
/// older copies; a copy that already matches is left untouched) and removes commands of older
/// versions. None when anything fails.
std::optional<MachineChannelPaths> installMachineChannelAssets(const QString& folder,
                                                               const MachineAssetLoader& load = loadMachineChannelAsset);

}  // namespace ostrel
