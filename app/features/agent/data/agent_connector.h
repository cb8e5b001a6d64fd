#pragma once

// Connectors: plug-ins or programs that join an outside agent runtime to the user's account with
// a one-time connect code, as the service's catalogue lists them.
#include "app/core/models/json_value.h"
#include "app/framework/json/json_fwd.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <optional>
#include <qcoro/qcorotask.h>

namespace ostrel {

class AppLocalizations;

struct AgentConnector {
    QString id;
    /// The code-hosting account of the connector's repository.
    QString owner;
    QString repo;
    bool official = false;
    /// Empty unless an https address.
    QString agentIconUrl;
    /// Holds "{code}" at least once.
    QString installCommand;
    QString agentName;
    QString summary;
    QStringList features;
    QStringList notes;

    /// None when a required field is missing or blank, when the install command lacks "{code}",
    /// or when the name or summary has no text for `languageTag`.
    static std::optional<AgentConnector> tryParse(const Json& json, const QString& languageTag);
    /// The entries that parse, in order; a repeated id keeps its first entry.
    static QList<AgentConnector> parseList(const Json& list, const QString& languageTag);

    QString repoLabel() const { return owner + u'/' + repo; }
    /// The repository's page on the code-hosting site.
    QString repoUrl() const;
    /// The install command with every "{code}" replaced, by "------" while no code is known.
    QString commandWithCode(const std::optional<QString>& code) const;

    friend bool operator==(const AgentConnector&, const AgentConnector&) = default;
};

/// What stands in for a code that is not known yet.
inline const QString kConnectCodePlaceholder = QStringLiteral("------");

/// The two official connectors, shown when neither the service nor the cache has a catalogue.
QList<AgentConnector> builtinConnectors(const AppLocalizations& texts);

/// The instruction for a runtime without a connector: implement the agent protocol and connect
/// with the code ("------" while none is known).
QString protocolDiyCommandWithCode(const std::optional<QString>& code);

/// The two outside runtimes with artwork of their own.
enum class AgentKind { openclaw, hermes };

/// How a runtime's artwork is drawn. The asset files are not shipped, so the fallback shows: a
/// glyph centred at `fallbackPointSize`, bold when `fallbackBold`, in the palette's primary text
/// colour.
struct AgentKindArtwork {
    /// "assets/openclaw.svg" or "assets/hermes.png".
    QString assetPath;
    /// A bitmap asset is scaled to cover its box; a vector asset is drawn whole.
    bool coverBitmap = false;
    QString fallbackText;
    bool fallbackBold = false;
    int fallbackPointSize = 24;
};

AgentKindArtwork kindArtwork(AgentKind kind);

/// Where the connect page's catalogue comes from.
enum class ConnectorCatalogSource { loading, remote, cached, fallback };

/// The catalogue endpoint and its on-device cache of the raw list.
class ConnectorCatalogRepo {
public:
    virtual ~ConnectorCatalogRepo() = default;
    /// The service's raw connector list, unparsed.
    virtual QCoro::Task<JsonValue> fetchRaw() = 0;
    /// The cached raw list; none when absent or not a list.
    virtual QCoro::Task<std::optional<JsonValue>> readCached() = 0;
    /// Stores the raw list; a failure is swallowed.
    virtual void writeCache(const JsonValue& rawList) = 0;
};

}  // namespace ostrel
