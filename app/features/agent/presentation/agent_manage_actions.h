#pragma once

// The agent manage page's asynchronous work: the loads at creation and every action that waits.
// Each outlives the page and touches it only while it is still shown.
#include <QPointer>
#include <QString>
#include <QVariant>
#include <qcoro/qcorotask.h>

namespace ostrel {

class AgentManagePage;
class ProviderContainer;

class AgentManageActions {
public:
    /// The detail, and the settings form of a platform-run agent; failures keep what the page has.
    static void startLoads(ProviderContainer* container, QPointer<AgentManagePage> page, QString agentId,
                           bool platformManaged);
    static QCoro::Task<void> changeConfigItem(ProviderContainer* container, QPointer<AgentManagePage> page,
                                              QString agentId, QString key, QVariant value);
    static QCoro::Task<void> saveNickname(ProviderContainer* container, QPointer<AgentManagePage> page);
    static QCoro::Task<void> changeAvatar(ProviderContainer* container, QPointer<AgentManagePage> page);
    static QCoro::Task<void> editBio(ProviderContainer* container, QPointer<AgentManagePage> page);
    static QCoro::Task<void> editBehavior(ProviderContainer* container, QPointer<AgentManagePage> page);
    static QCoro::Task<void> openPermissions(ProviderContainer* container, QPointer<AgentManagePage> page);
    static QCoro::Task<void> updatePlugin(ProviderContainer* container, QPointer<AgentManagePage> page);
    static QCoro::Task<void> deleteAccount(ProviderContainer* container, QPointer<AgentManagePage> page);

private:
    static QCoro::Task<void> loadDetail(ProviderContainer* container, QPointer<AgentManagePage> page, QString agentId);
    static QCoro::Task<void> loadConfig(ProviderContainer* container, QPointer<AgentManagePage> page, QString agentId);
    static void refreshCaches(ProviderContainer* container, QPointer<AgentManagePage> page);
};

}  // namespace ostrel
