/*
 * Maps an agent id to one Markdown file under m_folder and reads or replaces it whole. load()
 * makes a missing file from the template through save(), then reads it back from disk, so a new
 * account and an old one take the same path into the parser. load() turns a failed creation or
 * read into default settings, while save() throws, so only direct callers of save() must handle an
 * error.
 */
#include "app/features/local_agents/logic/machine_channel/machine_channel_settings_store.h"

#include "app/core/services/local_agent/store_file.h"
#include "app/framework/logging/logger.h"
#include "app/framework/errors/app_exception.h"
#include "app/framework/io/atomic_file.h"

#include <QFileInfo>
#include <QRegularExpression>

namespace ostrel {

namespace {
const Logger& settingsStoreLog() {
    static const Logger log(QStringLiteral("machine-channel-settings"));
    return log;
}
}  // namespace

MachineChannelSettingsStore::MachineChannelSettingsStore(QString folder) : m_folder(std::move(folder)) {}

QString MachineChannelSettingsStore::fileFor(const QString& agentId) const {
    // An id such as "team/a.1" gives "team_a_1.md": no slash or dot of the id reaches the path.
    static const QRegularExpression unsafe(QStringLiteral("[^A-Za-z0-9_-]"));
    return m_folder + QLatin1Char('/') + QString(agentId).replace(unsafe, QStringLiteral("_")) + QStringLiteral(".md");
}

MachineChannelSettings MachineChannelSettingsStore::load(const QString& agentId,
                                                         const MachineChannelSettingsCopy& copy) const {
    const QString path = fileFor(agentId);
    try {
        // The existence test comes first because save() replaces the whole file, which would lose
        // the owner's edits.
        if (!QFileInfo::exists(path)) save(agentId, machineChannelSettingsTemplate(copy));
    } catch (const std::exception&) {
        settingsStoreLog().w(QStringLiteral("cannot create %1; the defaults apply").arg(path), std::current_exception());
        return {};
    }
    const std::optional<QByteArray> text = readStoreFile(path);
    if (!text) {
        settingsStoreLog().w(QStringLiteral("cannot read %1; the defaults apply").arg(path));
        return {};
    }
    return MachineChannelSettings::parse(QString::fromUtf8(*text));
}

void MachineChannelSettingsStore::save(const QString& agentId, const QString& text) const {
    QString error;
    if (!writeFileAtomically(fileFor(agentId), text.toUtf8(), &error)) throw AppException(error);
}

}  // namespace ostrel
