#pragma once

// Where each agent account's settings file lives, and reading and writing it. A file is created
// from the template the first time an account's settings are read, and is replaced atomically so a
// crash mid-write never costs the owner's notes.
#include "app/features/local_agents/logic/machine_channel/machine_channel_settings.h"

#include <QString>

namespace ostrel {

class MachineChannelSettingsStore {
public:
    /// `folder`: the signed-in user's "machine_channel" folder.
    explicit MachineChannelSettingsStore(QString folder);

    /// The agent id with every character outside [A-Za-z0-9_-] replaced by "_", + ".md".
    QString fileFor(const QString& agentId) const;
    /// The default settings when the file cannot be created or read.
    MachineChannelSettings load(const QString& agentId, const MachineChannelSettingsCopy& copy) const;
    /// Replaces the file, owner-only in an owner-only folder. Throws AppException when it fails; the
    /// old file is then untouched.
    void save(const QString& agentId, const QString& text) const;

private:
    QString m_folder;
};

}  // namespace ostrel
