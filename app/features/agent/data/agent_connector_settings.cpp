/*
 * Builds the connector pages' addresses and the official account id from environment variables,
 * with a built-in default for an unset or blank one. Addresses go through httpsSetting, which also
 * turns down a value that is not an https URL with a host; the account id is only trimmed.
 * current() keeps the first result for the process, so a variable changed after that first call
 * shows only through fromEnvironment().
 */
#include "app/features/agent/data/agent_connector_settings.h"

#include <QDebug>
#include <QUrl>

namespace ostrel {

namespace {

/// Links open in the user's browser: only https ones are taken from the environment.
QString httpsSetting(const char* name, const QString& fallback) {
    QString value = qEnvironmentVariable(name).trimmed();
    if (value.isEmpty()) return fallback;
    const QUrl url(value, QUrl::StrictMode);
    if (!url.isValid() || url.scheme() != QLatin1String("https") || url.host().isEmpty()) {
        qWarning().noquote() << QStringLiteral("[agents] %1 is not an https address; using the default")
                                    .arg(QLatin1String(name));
        return fallback;
    }
    while (value.endsWith(u'/')) value.chop(1);
    // An accepted value ending in "//" has lost both slashes here, so a path can be joined with a
    // single "/".
    return value;
}

}  // namespace

AgentConnectorSettings AgentConnectorSettings::fromEnvironment() {
    AgentConnectorSettings settings;
    settings.pluginInstallDocUrl = httpsSetting("OSTREL_AGENT_PLUGIN_INSTALL_URL", defaultPluginInstallDocUrl);
    settings.protocolDocumentUrl = httpsSetting("OSTREL_AGENT_PROTOCOL_DOC_URL", defaultProtocolDocumentUrl);
    settings.codeHostOrigin = httpsSetting("OSTREL_CODE_HOST_ORIGIN", defaultCodeHostOrigin);
    const QString official = qEnvironmentVariable("OSTREL_OFFICIAL_ACCOUNT_ID").trimmed();
    settings.officialAccountId = official.isEmpty() ? defaultOfficialAccountId : official;
    return settings;
}

const AgentConnectorSettings& AgentConnectorSettings::current() {
    static const AgentConnectorSettings settings = fromEnvironment();
    return settings;
}

QString AgentConnectorSettings::codeHostName() const { return QUrl(codeHostOrigin).host(); }

}  // namespace ostrel
