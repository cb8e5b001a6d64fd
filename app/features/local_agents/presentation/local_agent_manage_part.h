#pragma once

// The manage page's parts of an agent that runs on this computer: a local agent's model settings
// (model, reasoning level, character, waking on its own), its persona and schedule rows and its
// deletion; a machine-channel main agent's pipe pool; a pipe's binding to a terminal session.
#include "app/core/services/local_agent/dsh_rpc_client.h"
#include "app/features/agent/presentation/agent_manage_local_part.h"

#include <QPointer>
#include <QString>
#include <optional>
#include <qcoro/qcorotask.h>

namespace ostrel {

class AppLocalizations;
class ProviderContainer;

/// The foot note under the model settings: "Off — …" for no heartbeat (also for a stored 0 or
/// less, which would otherwise divide by zero), else the number of turns a day.
QString localAgentHeartbeatNote(std::optional<int> minutes, const AppLocalizations& texts);

/// What the owner chose on one page; unset choices show the binding's values.
struct LocalAgentKnobChoices {
    std::optional<QString> character;
    std::optional<QString> model;
    std::optional<int> heartbeat;
    bool heartbeatSet = false;
    bool catalogueRequested = false;
    std::optional<DshModelCatalog> liveCatalogue;
    std::optional<QString> effort;
    bool effortSet = false;
    bool modelCheckRunning = false;
};

class LocalAgentManagePart final : public AgentManageLocalPart {
public:
    LocalAgentManagePart(ProviderContainer& container, AgentManagePage& page);

    QList<QWidget*> modelSettings(const AgentLocalLookups& local) override;
    QList<QWidget*> pipePool(const AgentLocalLookups& local) override;
    QList<QWidget*> pipeSection(const AgentLocalLookups& local) override;
    QList<QWidget*> writtenRows(const AgentLocalLookups& local) override;
    void deleteLocalAgent() override;

    LocalAgentKnobChoices& choices() { return m_choices; }
    AgentManagePage* page() const { return m_page; }
    ProviderContainer& container() const { return m_container; }

    /// A choice in the model picker.
    QCoro::Task<void> applyModel(QString chosen);
    void chooseEffort(std::optional<QString> effort);
    void chooseCharacter(QString character);
    void chooseHeartbeat(std::optional<int> minutes);

private:
    /// The page's agent's binding as the local agents list holds it now.
    std::optional<LocalAgentBinding> binding() const;
    enum class KnobSave { effort, heartbeat, knobs };
    QCoro::Task<void> save(KnobSave what, bool clearModel = false);
    QCoro::Task<void> runDeletion();
    void changed();

    ProviderContainer& m_container;
    QPointer<AgentManagePage> m_page;
    QString m_agentId;
    LocalAgentKnobChoices m_choices;
};

}  // namespace ostrel
