#pragma once

// A host with an identity and nothing behind it, for tests of the registry and of the code that
// looks hosts up. Instances made by forInstance carry the requested id and name.
#include "app/core/services/local_agent/local_agent_host.h"

namespace ostrel::fakes {

struct StandInIdentity {
    QString id;
    QString displayName;
    LocalAgentServiceKind kind = LocalAgentServiceKind::openSourceCli;
    LocalAgentServiceCredit credit = LocalAgentServiceCredit::ownIdentity;
    bool allowsInstances = false;
};

class StandInHost final : public LocalAgentHost {
public:
    explicit StandInHost(StandInIdentity identity) : m_identity(std::move(identity)) {}

    QString id() const override { return m_identity.id; }
    QString displayName() const override { return m_identity.displayName; }
    LocalAgentServiceKind serviceKind() const override { return m_identity.kind; }
    LocalAgentServiceCredit serviceCredit() const override { return m_identity.credit; }
    bool hasOwnWebTools() const override { return true; }
    bool needsListingToken() const override { return false; }
    bool allowsInstances() const override { return m_identity.allowsInstances; }
    std::shared_ptr<LocalAgentHost> forInstance(const QString& id, const std::optional<QString>& name) const override {
        StandInIdentity instance = m_identity;
        instance.id = id;
        if (name && !name->isEmpty()) instance.displayName = *name;
        return std::make_shared<StandInHost>(std::move(instance));
    }
    // A copy: QCoro moves from an lvalue given to co_return.
    QCoro::Task<HostProbe> probe() override { co_return HostProbe(m_probe); }
    QCoro::Task<HostTurn> run(HostRunRequest) override { co_return HostTurn{.text = QString()}; }
    /// What the next probes find; ready until set.
    void setProbe(HostProbe probe) { m_probe = std::move(probe); }

private:
    StandInIdentity m_identity;
    HostProbe m_probe{.state = HostProbeState::ready};
};

inline std::shared_ptr<LocalAgentHost> standInHost(StandInIdentity identity) {
    return std::make_shared<StandInHost>(std::move(identity));
}

}  // namespace ostrel::fakes
