/*
 * Gives hosts their default behaviour: no separate host per instance, no profiles, and a manual
 * executable path that is accepted but ignored.
 */
#include "app/core/services/local_agent/local_agent_host.h"

namespace ostrel {

std::shared_ptr<LocalAgentHost> LocalAgentHost::forInstance(const QString&, const std::optional<QString>&) const {
    return nullptr;
}

QCoro::Task<QList<HostProfileOption>> LocalAgentHost::listProfiles() {
    co_return QList<HostProfileOption>{};
}

QCoro::Task<void> LocalAgentHost::setManualExecutablePath(std::optional<QString>) {
    co_return;
}

}  // namespace ostrel
