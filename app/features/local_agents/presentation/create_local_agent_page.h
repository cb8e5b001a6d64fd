#pragma once

// The form that makes a local agent: the capability, where the agent lives (a project folder, or a
// profile for a capability that binds profiles), a name and, for a model service, the model. The
// local agent creator does the work; the page closes its modal with the new agent. The profile
// chooser it opens lives here too.
#include "app/core/services/local_agent/local_agent_hosts.h"
#include "app/core/services/local_agent/local_agent_store.h"
#include "app/features/local_agents/logic/create_local_agent.h"
#include "app/framework/widgets/consumer_widget.h"

#include <QPointer>
#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>

class QLineEdit;
class QVBoxLayout;

namespace ostrel {

class AppButton;
class ModelPickerField;

/// Whether a capability binds profiles instead of folders (the profile-based program host).
bool hostBindsProfile(const LocalAgentHost& host);

class CreateLocalAgentPage final : public ConsumerWidget {
    Q_OBJECT

public:
    CreateLocalAgentPage(ProviderContainer& container, LocalAgentHostList hosts, std::shared_ptr<LocalAgentHost> host,
                         QWidget* parent = nullptr);

    /// Makes the agent; the app's local agent creator unless replaced (tests).
    using Creator = std::function<QCoro::Task<LocalAgentBinding>(LocalAgentRequest)>;
    void setCreator(Creator creator) { m_creator = std::move(creator); }

    /// Told the new agent just before the page closes its modal.
    void setOnCreated(std::function<void(const LocalAgentBinding&)> onCreated) { m_onCreated = std::move(onCreated); }

    const std::shared_ptr<LocalAgentHost>& host() const { return m_host; }
    const std::optional<QString>& workdir() const { return m_workdir; }
    const QString& bookmark() const { return m_bookmark; }
    const std::optional<QString>& profile() const { return m_profile; }
    const std::optional<QString>& model() const { return m_model; }
    bool isPicking() const { return m_picking; }
    bool isCreating() const { return m_creating; }
    bool targetChosen() const;
    bool bindsProfile() const { return m_host && hostBindsProfile(*m_host); }

    QLineEdit* nameEdit() const { return m_name; }
    AppButton* createButton() const { return m_create; }
    /// The capability field's tap target; null with a single capability.
    QWidget* hostMenuTarget() const { return m_hostTap; }
    ModelPickerField* modelField() const { return m_modelField; }

    /// What the field taps do.
    void pickHost(const std::shared_ptr<LocalAgentHost>& host);
    void pickDirectory();
    void pickProfile();
    void create();
    /// The capability menu's entries would choose these, in order.
    const LocalAgentHostList& hosts() const { return m_hosts; }

protected:
    void render() override;

private:
    static QCoro::Task<void> seedDeclaredDefaults(QPointer<CreateLocalAgentPage> self, ProviderContainer* container,
                                                 QString hostId);
    static QCoro::Task<void> runPickDirectory(QPointer<CreateLocalAgentPage> self, ProviderContainer* container);
    static QCoro::Task<void> runPickProfile(QPointer<CreateLocalAgentPage> self, ProviderContainer* container,
                                            std::shared_ptr<LocalAgentHost> host);
    static QCoro::Task<void> runCreate(QPointer<CreateLocalAgentPage> self, ProviderContainer* container);
    void rebuildFields();
    void refreshButton();
    void openHostMenu();
    void fillEmptyName(const QString& name);

    LocalAgentHostList m_hosts;
    std::shared_ptr<LocalAgentHost> m_host;
    std::optional<QString> m_workdir;
    QString m_bookmark;
    std::optional<QString> m_profile;
    std::optional<QString> m_model;
    bool m_picking = false;
    bool m_creating = false;
    std::function<void(const LocalAgentBinding&)> m_onCreated;
    Creator m_creator;

    QVBoxLayout* m_fields = nullptr;
    QWidget* m_fieldsHolder = nullptr;
    QLineEdit* m_name = nullptr;
    AppButton* m_create = nullptr;
    QWidget* m_hostTap = nullptr;
    ModelPickerField* m_modelField = nullptr;
};

/// The profiles of a profile-binding capability; choosing one closes the page with it, unless a
/// local agent already lives in it.
class SelectHostProfilePage final : public QWidget {
    Q_OBJECT

public:
    /// `takenBy`: the nickname of the local agent bound to a profile name, or none.
    SelectHostProfilePage(ProviderContainer& container, std::shared_ptr<LocalAgentHost> host,
                          std::function<std::optional<QString>(const QString&)> takenBy, QWidget* parent = nullptr);

    /// Told the chosen profile just before the page closes.
    void setOnChosen(std::function<void(const HostProfileOption&)> onChosen) { m_onChosen = std::move(onChosen); }
    bool isLoading() const { return m_loading; }
    const QList<HostProfileOption>& options() const { return m_options; }
    void choose(const HostProfileOption& option);

private:
    static QCoro::Task<void> load(QPointer<SelectHostProfilePage> self, std::shared_ptr<LocalAgentHost> host);
    void showOptions(QList<HostProfileOption> options);

    ProviderContainer& m_container;
    std::shared_ptr<LocalAgentHost> m_host;
    std::function<std::optional<QString>(const QString&)> m_takenBy;
    std::function<void(const HostProfileOption&)> m_onChosen;
    QList<HostProfileOption> m_options;
    bool m_loading = true;
    QVBoxLayout* m_content = nullptr;
};

}  // namespace ostrel
