/*
 * Copies a fixed set of bundled assets into a folder, skipping those already in place, and then
 * deletes command files that are no longer shipped. The first failure ends the run with no result,
 * but files written before it stay; a later run passes over them and continues.
 */
#include "app/features/local_agents/logic/machine_channel/machine_channel_install.h"

#include "app/framework/io/atomic_file.h"

#include <QFile>

namespace ostrel {

namespace {

/// True when `path` already holds `content`, readable by its owner alone: the start then leaves it
/// as it is instead of writing and syncing it again.
bool installedAsIs(const QString& path, const QByteArray& content) {
    // The file's size and permissions are checked before its content, so a plain mismatch costs no
    // read. A missing file has size 0 and could match empty content, but then fails to open.
    QFile file(path);
    constexpr QFileDevice::Permissions kOthers = QFileDevice::ReadGroup | QFileDevice::WriteGroup |
                                                 QFileDevice::ExeGroup | QFileDevice::ReadOther |
                                                 QFileDevice::WriteOther | QFileDevice::ExeOther;
    // Any group or other permission bit forces a rewrite, which puts the file back to 0600 even if
    // its content is right.
    if (file.size() != content.size() || (file.permissions() & kOthers)) return false;
    return file.open(QIODevice::ReadOnly) && file.readAll() == content;
}

}  // namespace

std::optional<QByteArray> loadMachineChannelAsset(const QString& asset) {
    // The ":/" prefix makes Qt look in the compiled-in resources instead of the file system.
    QFile file(QStringLiteral(":/") + asset);
    if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
    return file.readAll();
}

std::optional<MachineChannelPaths> installMachineChannelAssets(const QString& folder, const MachineAssetLoader& load) {
    const MachineChannelPaths paths{folder + QStringLiteral("/ostrel-shim.mjs"),
                                    folder + QStringLiteral("/ostrel-partner/SKILL.md"),
                                    folder + QStringLiteral("/ostrel-commands"),
                                    folder + QStringLiteral("/ostrel-mounting.md")};
    const QList<std::pair<QString, QString>> files = {
        {QStringLiteral("assets/machine_channel/shim.mjs"), paths.shim},
        {QStringLiteral("assets/machine_channel/ostrel-partner/SKILL.md"), paths.skill},
        {QStringLiteral("assets/machine_channel/MOUNTING.md"), paths.mounting},
        {QStringLiteral("assets/machine_channel/commands/afk.md"), paths.commands + QStringLiteral("/afk.md")},
    };
    // The directories must exist before the files are written, the parent folder first.
    for (const QString& dir : QStringList{folder, folder + QStringLiteral("/ostrel-partner"), paths.commands})
        if (!ensurePrivateDir(dir)) return std::nullopt;
    for (const auto& [asset, target] : files) {
        const std::optional<QByteArray> content = load(asset);
        if (!content) return std::nullopt;
        if (installedAsIs(target, *content)) continue;
        if (!writeFileAtomically(target, *content, nullptr, 0600)) return std::nullopt;
    }
    // Commands that older versions installed and this one no longer has.
    for (const QString& stale : {QStringLiteral("report.md")}) {
        // Existence is tested first because QFile::remove returns false for a missing file, which
        // would otherwise count as a failed install.
        const QString path = paths.commands + QLatin1Char('/') + stale;
        if (QFile::exists(path) && !QFile::remove(path)) return std::nullopt;
    }
    return paths;
}

}  // namespace ostrel
