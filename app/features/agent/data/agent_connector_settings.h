#pragma once

// The addresses the connector pages link to and the maker's official account. They are runtime
// settings, so another deployment (or a test) points them elsewhere without a new build.
#include <QString>

namespace ostrel {

struct AgentConnectorSettings {
    /// The Markdown document a runtime follows to install and activate the plug-in.
    QString pluginInstallDocUrl;
    /// The agent protocol a runtime without a connector implements.
    QString protocolDocumentUrl;
    /// The code-hosting site's HTTPS origin, without a trailing "/".
    QString codeHostOrigin;
    /// The user id of the maker's official account, which receives connector submissions.
    QString officialAccountId;

    static inline const QString defaultPluginInstallDocUrl = QStringLiteral("https://plugins.ostrel.example/install.md");
    static inline const QString defaultProtocolDocumentUrl =
        QStringLiteral("https://github.com/varnow/ostrel-install/blob/main/docs/agent-protocol.md");
    static inline const QString defaultCodeHostOrigin = QStringLiteral("https://github.com");
    static inline const QString defaultOfficialAccountId = QStringLiteral("usr_01JC0FF1C1A1ACC0VNT0000000");

    /// OSTREL_AGENT_PLUGIN_INSTALL_URL, OSTREL_AGENT_PROTOCOL_DOC_URL, OSTREL_CODE_HOST_ORIGIN and
    /// OSTREL_OFFICIAL_ACCOUNT_ID; an unset or blank one, and an address that is not https, keeps
    /// its default.
    static AgentConnectorSettings fromEnvironment();
    /// Read once per process.
    static const AgentConnectorSettings& current();

    /// The code-hosting site's host name ("github.com").
    QString codeHostName() const;
};

}  // namespace ostrel
