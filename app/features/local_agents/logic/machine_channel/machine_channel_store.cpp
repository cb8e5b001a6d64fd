/*
 * Supplies the file format for the label credentials and hands the loading, saving and updating to
 * MachineSecretFile. The decoder accepts two layouts, an "agents" object keyed by label or a
 * single "creds" object, while the encoder writes only the first.
 */
#include "app/features/local_agents/logic/machine_channel/machine_channel_store.h"

#include "app/framework/json/json.h"

#include <QStringList>
#include <algorithm>

namespace ostrel {

namespace {

// Blank text counts as an empty file, whereas text that is not a JSON object is marked
// undecodable, so the two can be told apart.
MachineFileContent<QHash<QString, MachineChannelCreds>> readMachineCredsContent(const QByteArray& text) {
    MachineFileContent<QHash<QString, MachineChannelCreds>> content;
    if (text.trimmed().isEmpty()) return content;
    const std::optional<Json> root = parseJson(text);
    if (!root || !root->is_object()) {
        content.undecodable = true;
        return content;
    }
    const auto take = [&content](const QString& label, const Json& entry) {
        std::optional<MachineChannelCreds> creds = MachineChannelCreds::fromJson(entry);
        if (!creds) return;
        // One token is enough to set the mark for the whole file; a rejected entry has already
        // returned and never sets it.
        if (!creds->accessToken.isEmpty() || !creds->refreshToken.isEmpty()) content.holdsTokens = true;
        content.entries.insert(label, std::move(*creds));
    };
    // When "agents" is an object, even an empty one, "creds" is not looked at. A lone "creds" is
    // stored under the empty label.
    if (const Json* agents = jsonObject(*root, "agents")) {
        for (auto it = agents->begin(); it != agents->end(); ++it) take(QString::fromStdString(it.key()), it.value());
    } else if (const Json* single = jsonObject(*root, "creds")) {
        take(QString(), *single);
    }
    return content;
}

QByteArray encodeMachineCreds(const QHash<QString, MachineChannelCreds>& byLabel) {
    QStringList labels = byLabel.keys();
    // QHash gives its keys in no stable order, so they are sorted before the object is filled.
    std::sort(labels.begin(), labels.end());
    Json agents = Json::object();
    for (const QString& label : labels) agents[label.toStdString()] = byLabel.value(label).toJson();
    Json root = Json::object();
    root["version"] = 2;
    root["agents"] = std::move(agents);
    return dumpJsonPretty(root);
}

MachineFileFormat<QHash<QString, MachineChannelCreds>> machineCredsFormat() {
    return {.fileName = MachineChannelStore::fileName,
            .what = QStringLiteral("the machine channel credentials"),
            .logTag = QStringLiteral("machine_channel.creds"),
            .decode = readMachineCredsContent,
            .encode = encodeMachineCreds,
            .accountOf = [](MachineChannelCreds& creds) -> MachineChannelCreds& { return creds; }};
}

}  // namespace

MachineChannelStore::MachineChannelStore(QString folder, std::shared_ptr<SecureStore> secrets)
    : m_file(machineCredsFormat(), std::move(folder), std::move(secrets)) {}

QString MachineChannelStore::path() const { return m_file.path(); }

QCoro::Task<QHash<QString, MachineChannelCreds>> MachineChannelStore::loadAll() { return m_file.loadAll(); }

QCoro::Task<void> MachineChannelStore::saveAll(QHash<QString, MachineChannelCreds> all) {
    return m_file.saveAll(std::move(all));
}

QCoro::Task<void> MachineChannelStore::saveOne(QString label, MachineChannelCreds creds) {
    // Captured by copy, since the parameters end when this function returns and the task may still
    // be running.
    return m_file.update([label, creds](QHash<QString, MachineChannelCreds>& all) {
        all.insert(label, creds);
        return true;
    });
}

}  // namespace ostrel
