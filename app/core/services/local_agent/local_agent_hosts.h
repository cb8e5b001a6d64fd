#pragma once

// The registry of hosts: one ordered list (the order of every picker and lookup) and the lookups
// that turn a stored host or service id into a host. A service is a host as the owner added it:
// a registry host, or an extra instance "<base id>#<n>" (n from 2) of a host that allows them.
#include "app/core/services/local_agent/local_agent_host.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <memory>

namespace ostrel {

class ApiServiceStore;
class DshInstances;

class LoginShellProxyEnv;
class Preferences;
class Scheduler;

using LocalAgentHostList = QList<std::shared_ptr<LocalAgentHost>>;

/// What the built-in hosts share: one login-shell proxy capture serves them all.
struct LocalAgentHostServices {
    std::shared_ptr<Scheduler> scheduler;
    std::shared_ptr<Preferences> preferences;
    std::shared_ptr<LoginShellProxyEnv> proxyEnv;
    /// The model services' records and usage, for the model-service hosts.
    std::shared_ptr<ApiServiceStore> apiServices;
    /// The one harness attachment, for the harness host.
    std::shared_ptr<DshInstances> harness;
};

/// The built-in hosts, in registry order.
LocalAgentHostList localAgentHosts(const LocalAgentHostServices& services);

/// The part of a service id before its first "#", unless the id starts with "#".
QString adapterIdOf(const QString& id);

/// `baseId` when it is free, else the first free "<baseId>#<n>" from n = 2.
QString mintServiceInstanceId(const QString& baseId, const QStringList& existingIds);

/// The lookups over one ordered list of hosts; the app's list is `localAgentHosts(...)`.
class LocalAgentHostCatalog {
public:
    explicit LocalAgentHostCatalog(LocalAgentHostList hosts);

    const LocalAgentHostList& hosts() const { return m_hosts; }

    /// The host of a stored id: a registry host by exact id, else a new instance of the base host
    /// when the id carries a "#" suffix and that host allows instances; null otherwise.
    std::shared_ptr<LocalAgentHost> localAgentHostById(const QString& id) const;

    /// What the sheet that adds a service offers: every host but "hermes" and "machine-channel".
    LocalAgentHostList offerableLocalAgentHosts() const;

    /// The offerable command-line host a declared service name means ("Claude Code",
    /// "claude-code" and "claudecode" all name the same host), compared without case, "-", "_"
    /// and white space; null when none matches.
    std::shared_ptr<LocalAgentHost> resolveNativeHost(const QString& name) const;

    /// The service of an added id. `serviceNames` maps service ids to the display names stored
    /// with their model-service configurations; an instance takes its name from there.
    std::shared_ptr<LocalAgentHost> localAgentServiceById(const QString& id,
                                                          const QHash<QString, QString>& serviceNames) const;

    /// The services of `ids` in order, without the ids that no longer name a host.
    LocalAgentHostList localAgentServices(const QStringList& ids, const QHash<QString, QString>& serviceNames) const;

    /// The services whose id maps to true in `readiness` (missing ids are not ready), in order.
    LocalAgentHostList readyServices(const QStringList& ids, const QHash<QString, QString>& serviceNames,
                                     const QHash<QString, bool>& readiness) const;

private:
    std::shared_ptr<LocalAgentHost> hostWithId(const QString& id) const;

    LocalAgentHostList m_hosts;
};

}  // namespace ostrel
