#pragma once

// The connector catalogue the connect page lists: the cached list at once, then the service's;
// the two built-in connectors only when nothing was ever shown. Follows the language preference
// by parsing the cached raw list again, without a request.
#include "app/features/agent/data/agent_connector.h"
#include "app/framework/state/notifier.h"
#include "app/framework/state/notifier_provider.h"
#include "app/framework/state/provider.h"

#include <QList>
#include <memory>

namespace ostrel {

struct ConnectorCatalogState {
    QList<AgentConnector> connectors;
    ConnectorCatalogSource source = ConnectorCatalogSource::loading;

    /// An empty answer, as opposed to one still loading.
    bool isEmpty() const { return connectors.isEmpty() && source != ConnectorCatalogSource::loading; }
    friend bool operator==(const ConnectorCatalogState&, const ConnectorCatalogState&) = default;
};

class ConnectorCatalogNotifier final : public Notifier<ConnectorCatalogState> {
public:
    ConnectorCatalogNotifier(Ref ref, std::shared_ptr<ConnectorCatalogRepo> repository, QString languageTag);

    const QString& languageTag() const { return m_languageTag; }

    /// Cache first, then the service. Never throws.
    QCoro::Task<void> load();
    /// Asks the service again, keeping what is shown.
    QCoro::Task<void> retry();
    /// A new tag re-parses the cached list; the same tag does nothing.
    QCoro::Task<void> applyLocaleTag(QString tag);
    QCoro::Task<void> loadFromCacheOnly();

private:
    static QCoro::Task<void> fetch(ConnectorCatalogNotifier* self, AliveToken alive,
                                   std::shared_ptr<ConnectorCatalogRepo> repository);
    static QCoro::Task<void> showCached(ConnectorCatalogNotifier* self, AliveToken alive,
                                        std::shared_ptr<ConnectorCatalogRepo> repository);

    std::shared_ptr<ConnectorCatalogRepo> m_repository;
    QString m_languageTag;
};

/// The catalogue endpoint and cache over the signed-in user's client and the preferences.
extern const Provider<std::shared_ptr<ConnectorCatalogRepo>> connectorRepositoryProvider;
/// Created with the language preference's tag and following its changes; starts `load`.
extern const NotifierProvider<ConnectorCatalogNotifier> connectorCatalogProvider;

}  // namespace ostrel
