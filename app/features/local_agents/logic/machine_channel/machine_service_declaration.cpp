/*
 * Turns service declarations into JSON and back, and keeps them in one file as a map keyed by
 * scope. Saving or removing one entry reads the whole file, changes the map in memory and hands it
 * to write, which replaces the file. The reader's undecodable flag travels along with the map, so
 * text that could not be parsed is moved out of the way before new text takes its place. Word
 * lists pass through the same sanitiser on each load, whatever the file holds.
 */
#include "app/features/local_agents/logic/machine_channel/machine_service_declaration.h"

#include "app/core/services/local_agent/store_file.h"
#include "app/framework/errors/app_exception.h"
#include "app/framework/io/atomic_file.h"
#include "app/framework/json/json.h"

#include <QRegularExpression>

namespace ostrel {

namespace {

struct DeclarationsFileContent {
    // Set when the text is not blank and is not a JSON object. An object without "services" counts
    // as readable and empty.
    bool undecodable = false;
    QMap<QString, MachineServiceDeclaration> byScope;
};

DeclarationsFileContent readDeclarationsContent(const QByteArray& text) {
    DeclarationsFileContent content;
    // A blank file is an empty store, not a damaged one, so the next write replaces it without
    // setting it aside.
    if (text.trimmed().isEmpty()) return content;
    const std::optional<Json> root = parseJson(text);
    if (!root || !root->is_object()) {
        content.undecodable = true;
        return content;
    }
    const Json* services = jsonObject(*root, "services");
    if (!services) return content;
    for (auto it = services->begin(); it != services->end(); ++it) {
        // The map key is the key in the file, not the record's own "scope" field. An entry that
        // does not load is skipped alone and the others still load.
        if (std::optional<MachineServiceDeclaration> declaration = machineServiceDeclarationFromJson(it.value()))
            content.byScope.insert(QString::fromStdString(it.key()), std::move(*declaration));
    }
    return content;
}

/// A vocabulary item as text: strings as they are, anything else in its JSON form.
QString vocabularyItemText(const Json& item) {
    if (item.is_string()) return QString::fromStdString(item.get_ref<const std::string&>());
    return dumpJsonString(item);
}

}  // namespace

std::optional<MachineServiceDeclaration> machineServiceDeclarationFromJson(const Json& json) {
    if (!json.is_object()) return std::nullopt;
    MachineServiceDeclaration d;
    d.scope = jsonString(json, "scope");
    d.serviceId = jsonString(json, "service_id");
    d.workdir = jsonString(json, "workdir");
    d.name = jsonString(json, "name");
    d.conversationId = jsonString(json, "conversation_id");
    d.runCommand = jsonString(json, "run_command");
    d.nativeId = jsonString(json, "native_id");
    d.nativeServiceId = jsonString(json, "native_service_id");
    // Scope, name and run command may be empty here. An empty run command is meaningful:
    // isWaitingDeclaredService reads it as a service that still waits.
    if (d.workdir.isEmpty() || d.conversationId.isEmpty() || (d.serviceId.isEmpty() && d.nativeServiceId.isEmpty()))
        return std::nullopt;
    const auto models = json.find("models");
    const auto efforts = json.find("efforts");
    d.models = models == json.end() ? QStringList() : DeclaredServiceSpec::sanitizeVocabulary(*models);
    d.efforts = efforts == json.end() ? QStringList() : DeclaredServiceSpec::sanitizeVocabulary(*efforts);
    return d;
}

Json machineServiceDeclarationToJson(const MachineServiceDeclaration& d) {
    Json json = Json::object();
    json["scope"] = d.scope;
    json["service_id"] = d.serviceId;
    json["workdir"] = d.workdir;
    json["name"] = d.name;
    json["conversation_id"] = d.conversationId;
    // Empty optional fields are left out. For the word lists this round-trips, because the loader
    // turns an absent key into an empty list.
    if (!d.runCommand.isEmpty()) json["run_command"] = d.runCommand;
    if (!d.models.isEmpty()) json["models"] = d.models;
    if (!d.efforts.isEmpty()) json["efforts"] = d.efforts;
    if (!d.nativeId.isEmpty()) json["native_id"] = d.nativeId;
    if (!d.nativeServiceId.isEmpty()) json["native_service_id"] = d.nativeServiceId;
    return json;
}

QStringList DeclaredServiceSpec::sanitizeVocabulary(const Json& raw) {
    // Trimming has already removed tabs and line breaks at the ends, so this catches those inside
    // a word. Such a word is dropped whole, not repaired.
    static const QRegularExpression controlCharacter(QStringLiteral("[\\x00-\\x1f]"));
    QStringList words;
    if (!raw.is_array()) return words;
    for (const Json& item : raw) {
        // The limit counts accepted words, so blanks and duplicates use up no place: 30 distinct
        // valid items give the first 24, and 5 blanks before them change nothing.
        if (words.size() >= kMaxWords) break;
        const QString word = vocabularyItemText(item).trimmed();
        // Length is in UTF-16 units: 32 pass, 33 drop the word instead of cutting it. The
        // duplicate test is case-sensitive, so "High" and "high" both stay.
        if (word.isEmpty() || word.size() > kMaxWordLength || word.contains(controlCharacter) || words.contains(word))
            continue;
        words.push_back(word);
    }
    return words;
}

MachineServiceDeclarationStore::MachineServiceDeclarationStore(QString folder) : m_folder(std::move(folder)) {}

QString MachineServiceDeclarationStore::path() const { return m_folder + QLatin1Char('/') + fileName; }

QMap<QString, MachineServiceDeclaration> MachineServiceDeclarationStore::loadAll() const {
    // Loading ignores the undecodable flag and leaves the file where it is; the writing paths
    // alone set it aside.
    const std::optional<QByteArray> text = readStoreFile(path());
    if (!text) return {};
    return readDeclarationsContent(*text).byScope;
}

void MachineServiceDeclarationStore::saveOne(const MachineServiceDeclaration& declaration) const {
    const std::optional<QByteArray> text = readStoreFile(path());
    DeclarationsFileContent content = text ? readDeclarationsContent(*text) : DeclarationsFileContent{};
    // Replaces an earlier declaration of the same scope, so each scope holds at most one.
    content.byScope.insert(declaration.scope, declaration);
    write(content.byScope, content.undecodable);
}

void MachineServiceDeclarationStore::remove(const QString& scope) const {
    const std::optional<QByteArray> text = readStoreFile(path());
    DeclarationsFileContent content = text ? readDeclarationsContent(*text) : DeclarationsFileContent{};
    // An unknown scope leaves the map as it was, but the file is still written again.
    content.byScope.remove(scope);
    write(content.byScope, content.undecodable);
}

// Replaces the file with exactly the given map, so callers must pass the full set and not just the
// changed entry. Setting the old text aside comes first and throws on failure, which keeps
// unparsed text from being overwritten.
void MachineServiceDeclarationStore::write(const QMap<QString, MachineServiceDeclaration>& all,
                                           bool undecodable) const {
    // Every writer runs on the UI thread and reads, changes and writes in one synchronous step,
    // so two writers can never interleave on this file.
    if (undecodable && !setAsideUndecodableFile(path()))
        throw AppException(QStringLiteral("cannot set aside the unparsable ") + path());
    Json services = Json::object();
    for (auto it = all.cbegin(); it != all.cend(); ++it)
        services[it.key().toStdString()] = machineServiceDeclarationToJson(it.value());
    Json root = Json::object();
    root["version"] = 1;
    root["services"] = std::move(services);
    QString error;
    // The directory is checked first. If that fails, no write is tried and the message ends
    // without a detail, since only the write gets the error string.
    if (!ensurePrivateDir(m_folder) || !writeFileAtomically(path(), dumpJsonPretty(root), &error, 0644))
        throw AppException(QStringLiteral("cannot save the declared services: ") + error);
}

}  // namespace ostrel
