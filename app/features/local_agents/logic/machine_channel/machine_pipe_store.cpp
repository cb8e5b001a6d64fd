/*
 * Keeps the pipes as one JSON object with a version and a "pipes" map, by describing that format
 * to MachineSecretFile, which does the queuing, reading and writing. Decoding only reports whether
 * an entry still holds tokens; accountOf gives the shared code each pipe's credentials, so that it
 * can fill them from the secure store or write them there.
 */
#include "app/features/local_agents/logic/machine_channel/machine_pipe_store.h"

#include "app/framework/json/json.h"

namespace ostrel {

namespace {

MachineFileContent<QMap<QString, MachinePipe>> readMachinePipesContent(const QByteArray& text) {
    MachineFileContent<QMap<QString, MachinePipe>> content;
    // Blank text counts as an empty store, not as an undecodable one, so the next save replaces it
    // without setting it aside.
    if (text.trimmed().isEmpty()) return content;
    const std::optional<Json> root = parseJson(text);
    if (!root || !root->is_object()) {
        content.undecodable = true;
        return content;
    }
    const Json* pipes = jsonObject(*root, "pipes");
    if (!pipes) return content;
    for (auto it = pipes->begin(); it != pipes->end(); ++it) {
        std::optional<MachinePipe> pipe = MachinePipe::fromJson(it.value());
        if (!pipe) continue;
        // One token left in a single entry is enough for loadAll to move the tokens out and
        // rewrite the whole file.
        if (!pipe->creds.accessToken.isEmpty() || !pipe->creds.refreshToken.isEmpty()) content.holdsTokens = true;
        content.entries.insert(QString::fromStdString(it.key()), std::move(*pipe));
    }
    return content;
}

QByteArray encodeMachinePipes(const QMap<QString, MachinePipe>& byAgentId) {
    Json pipes = Json::object();
    for (auto it = byAgentId.cbegin(); it != byAgentId.cend(); ++it) pipes[it.key().toStdString()] = it->toJson();
    Json root = Json::object();
    root["version"] = 1;
    root["pipes"] = std::move(pipes);
    return dumpJsonPretty(root);
}

MachineFileFormat<QMap<QString, MachinePipe>> machinePipesFormat() {
    return {.fileName = QStringLiteral("machine_channel_pipes.json"),
            .what = QStringLiteral("the pipes"),
            .logTag = QStringLiteral("machine_channel.pipes"),
            .decode = readMachinePipesContent,
            .encode = encodeMachinePipes,
            .accountOf = [](MachinePipe& pipe) -> MachineChannelCreds& { return pipe.creds; }};
}

}  // namespace

MachinePipeStore::MachinePipeStore(const QString& folder, std::shared_ptr<SecureStore> secrets)
    : m_file(machinePipesFormat(), folder, std::move(secrets)) {}

QString MachinePipeStore::path() const { return m_file.path(); }

QCoro::Task<QMap<QString, MachinePipe>> MachinePipeStore::loadAll() { return m_file.loadAll(); }

QCoro::Task<void> MachinePipeStore::saveAll(QMap<QString, MachinePipe> pipes) { return m_file.saveAll(std::move(pipes)); }

QCoro::Task<void> MachinePipeStore::saveOne(MachinePipe pipe) {
    // The other pipes arrive as the file has them, without a read of the secure store. The vault
    // skips empty tokens, so writing those pipes back leaves their stored pairs alone.
    return m_file.update([pipe](QMap<QString, MachinePipe>& all) {
        all.insert(pipe.creds.agentId, pipe);
        return true;
    });
}

QCoro::Task<void> MachinePipeStore::remove(QString agentId) {
    // An unknown id answers false, and the file is not rewritten. Only the file's entry goes; the
    // account's tokens stay in the secure store.
    return m_file.update([agentId](QMap<QString, MachinePipe>& all) { return all.remove(agentId) > 0; });
}

}  // namespace ostrel
