/*
 * Turns JSON entries into connectors and builds the links and instruction texts that go with them.
 * parseList() keeps what tryParse() accepts, which is strict about the identifying fields, the
 * install command, the name and the summary, and lenient about everything else. Two more
 * connectors are built in code from localized texts. Commands are stored with their code slot
 * open, and fillCode() fills it only when a command is asked for.
 */
#include "app/features/agent/data/agent_connector.h"

#include "app/core/text/localized_text.h"
#include "app/features/agent/data/agent_connector_settings.h"
#include "app/framework/json/json.h"
#include "app/l10n/app_localizations.h"

#include <QSet>

namespace ostrel {

namespace {

// The two instruction texts in this code spell the slot out by hand and must change together with
// it, as must the commands that arrive in JSON.
const QString kCodeSlot = QStringLiteral("{code}");

/// A plain text field: a JSON string, trimmed; blank, missing or of another type counts as absent.
std::optional<QString> connectorText(const Json& json, std::string_view key) {
    const auto it = json.find(key);
    if (it == json.end() || !it->is_string()) return std::nullopt;
    const QString text = it->get<QString>().trimmed();
    if (text.isEmpty()) return std::nullopt;
    return text;
}

/// A localized field's object keyed by language tag; null for anything else.
const Json* localizedValues(const Json& json, std::string_view key) {
    const auto it = json.find(key);
    if (it == json.end() || !it->is_object()) return nullptr;
    return &*it;
}

QString pluginInstallInstruction() {
    // The slot stays open here, since the result is stored as an installCommand and filled later
    // by commandWithCode().
    return QStringLiteral("Strictly follow the instruction from ") +
           AgentConnectorSettings::current().pluginInstallDocUrl +
           QStringLiteral(" to install and activate ostrel plugin. The active code is {code}.");
}

QString fillCode(QString text, const std::optional<QString>& code) {
    // Works on its own copy and fills every slot in it. Only an absent code gives the placeholder;
    // a present but empty one is inserted as it is.
    return text.replace(kCodeSlot, code ? *code : kConnectCodePlaceholder);
}

}  // namespace

std::optional<AgentConnector> AgentConnector::tryParse(const Json& json, const QString& languageTag) {
    if (!json.is_object()) return std::nullopt;
    const std::optional<QString> id = connectorText(json, "id");
    const std::optional<QString> owner = connectorText(json, "owner");
    const std::optional<QString> repo = connectorText(json, "repo");
    const std::optional<QString> command = connectorText(json, "install_command");
    // A command without the slot would leave nowhere to put the connect code, so the entry is
    // refused as if the command were missing.
    if (!id || !owner || !repo || !command || !command->contains(kCodeSlot)) return std::nullopt;
    const Json* names = localizedValues(json, "agent_name");
    const Json* summaries = localizedValues(json, "summary");
    if (!names || !summaries) return std::nullopt;
    const std::optional<QString> name = resolveLocalizedText(*names, languageTag);
    const std::optional<QString> summary = resolveLocalizedText(*summaries, languageTag);
    // Being an object is not enough: an entry is also refused when no name or summary can be
    // resolved from it for this language tag.
    if (!name || !summary) return std::nullopt;

    AgentConnector connector;
    connector.id = *id;
    connector.owner = *owner;
    connector.repo = *repo;
    const auto official = json.find("official");
    // Only a JSON true counts: the string "true" or the number 1 gives false. The type is tested
    // first so that get<bool>() is not asked of another type.
    connector.official = official != json.end() && official->is_boolean() && official->get<bool>();
    const QString icon = connectorText(json, "agent_icon_url").value_or(QString());
    // Any other scheme, or the prefix in capitals, leaves the icon URL unset but keeps the
    // connector.
    if (icon.startsWith(QLatin1String("https://"))) connector.agentIconUrl = icon;
    connector.installCommand = *command;
    connector.agentName = *name;
    connector.summary = *summary;
    // Features and notes are optional, so a missing or malformed field just leaves the list at its
    // default.
    if (const Json* features = localizedValues(json, "features"))
        connector.features = resolveLocalizedList(*features, languageTag);
    if (const Json* notes = localizedValues(json, "notes")) connector.notes = resolveLocalizedList(*notes, languageTag);
    return connector;
}

QList<AgentConnector> AgentConnector::parseList(const Json& list, const QString& languageTag) {
    QList<AgentConnector> connectors;
    // Anything but an array gives an empty list, the same result as an array without usable
    // entries.
    if (!list.is_array()) return connectors;
    QSet<QString> taken;
    for (const Json& entry : list) {
        std::optional<AgentConnector> connector = tryParse(entry, languageTag);
        // The first usable entry with an id wins. Ids are recorded only after a successful parse,
        // so a broken entry does not block a later good one: broken a, then b, a, b gives b and a.
        if (!connector || taken.contains(connector->id)) continue;
        // Must precede the append, which moves the connector and its id away.
        taken.insert(connector->id);
        connectors.append(std::move(*connector));
    }
    return connectors;
}

QString AgentConnector::repoUrl() const {
    // Joined as plain text without escaping, so the origin has to come without a trailing slash to
    // avoid a double one.
    return AgentConnectorSettings::current().codeHostOrigin + u'/' + owner + u'/' + repo;
}

QString AgentConnector::commandWithCode(const std::optional<QString>& code) const {
    return fillCode(installCommand, code);
}

// The summaries and the restart hint are copied from `texts` during the call, so the list must be
// built again to show another language. Fields not named in an entry keep their defaults.
QList<AgentConnector> builtinConnectors(const AppLocalizations& texts) {
    const QString owner = QStringLiteral("varnow");
    const QString command = pluginInstallInstruction();
    return {
        AgentConnector{.id = QStringLiteral("openclaw-official"),
                       .owner = owner,
                       .repo = QStringLiteral("ostrel-plugin-openclaw"),
                       .official = true,
                       .installCommand = command,
                       .agentName = QStringLiteral("OpenClaw"),
                       .summary = texts.agentConnectorOpenClawSummary(),
                       .notes = {texts.agentOpenClawRestartHint()}},
        AgentConnector{.id = QStringLiteral("hermes-official"),
                       .owner = owner,
                       .repo = QStringLiteral("ostrel-plugin-hermes-agent"),
                       .official = true,
                       .installCommand = command,
                       .agentName = QStringLiteral("Hermes Agent"),
                       .summary = texts.agentConnectorHermesSummary()},
    };
}

QString protocolDiyCommandWithCode(const std::optional<QString>& code) {
    QString text = QStringLiteral(
        "Strictly follow the protocol document at {url} to implement the Ostrel agent protocol and connect. The connect code is "
        "{code}.");
    // The address goes in before the code, so a "{url}" inside a code would be left as it is.
    text.replace(QStringLiteral("{url}"), AgentConnectorSettings::current().protocolDocumentUrl);
    return fillCode(text, code);
}

// The switch has no default case, so compilers that check enum switches can point out a kind added
// later. A value outside the listed kinds gets a default artwork.
AgentKindArtwork kindArtwork(AgentKind kind) {
    switch (kind) {
    case AgentKind::openclaw:
        return {.assetPath = QStringLiteral("assets/openclaw.svg"), .fallbackText = QStringLiteral("🦞")};
    case AgentKind::hermes:
        return {.assetPath = QStringLiteral("assets/hermes.png"),
                .coverBitmap = true,
                .fallbackText = QStringLiteral("N"),
                .fallbackBold = true};
    }
    return {};
}

}  // namespace ostrel
