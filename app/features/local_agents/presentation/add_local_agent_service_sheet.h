#pragma once

// Adding a capability: the sheet that lists what may be added, the program flow that probes a
// program and adds it once ready, and the flow that hands a command-line tool the text it uses to
// declare itself over the machine channel.
#include "app/core/services/local_agent/host_checkup.h"
#include "app/core/services/local_agent/local_agent_host.h"
#include "app/framework/widgets/consumer_widget.h"

#include <QPointer>
#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>

class QVBoxLayout;

namespace ostrel {

class AppButton;
class AppLocalizations;

/// The text under a capability's name in the sheet: in the model-API group a model service shows
/// only its credit (its kind label without one); everything else its kind label, then " · " and
/// the credit when it has one.
QString localAgentServiceSubtitle(const AppLocalizations& l10n, const LocalAgentHost& host, bool inModelApiGroup);
/// The credit text, empty when the host has none (a subscription without a name has none).
QString localAgentServiceCreditText(const AppLocalizations& l10n, const LocalAgentHost& host);
QString localAgentServiceKindLabel(const AppLocalizations& l10n, LocalAgentServiceKind kind);

/// The sentence under the program flow's header for a probe, or none.
std::optional<QString> programFlowGuidance(const AppLocalizations& l10n, const LocalAgentHost& host,
                                           const std::optional<HostProbe>& probe);

class AddLocalAgentServiceSheet final : public ConsumerWidget {
    Q_OBJECT

public:
    explicit AddLocalAgentServiceSheet(ProviderContainer& container, QWidget* parent = nullptr);

    /// The rows shown, object names "service-row-<host id>" and "other-tool-row".
    QList<QWidget*> serviceRows() const;
    /// What a tap on a row does.
    void openHost(const std::shared_ptr<LocalAgentHost>& host);
    void openOtherTool();

protected:
    void render() override;

private:
    QVBoxLayout* m_column = nullptr;
    QWidget* m_groups = nullptr;
    QString m_shownKey;
};

class AddLocalAgentServiceFlowPage final : public ConsumerWidget {
    Q_OBJECT

public:
    /// Chooses a program file by hand: (dialog title, start folder) → the file, or none.
    using FileChooser = std::function<QCoro::Task<std::optional<QString>>(QWidget* parent, QString title, QString startDir)>;

    AddLocalAgentServiceFlowPage(ProviderContainer& container, std::shared_ptr<LocalAgentHost> host, QWidget* parent = nullptr);

    /// Replaces the system file dialog (tests).
    void setFileChooser(FileChooser chooser) { m_chooseFile = std::move(chooser); }

    bool isProbing() const { return m_probing; }
    bool toolsEnabled() const { return m_tools; }
    bool customProvider() const { return m_customProvider; }
    AppButton* actionButton() const { return m_button; }
    /// The status line's text ("Checking" while probing).
    QString statusText() const;
    std::optional<QString> guidanceText() const;

    void runProbe();
    void pickExecutable();
    void add();
    void setToolsEnabled(bool on);

protected:
    void render() override;

private:
    static QCoro::Task<void> probeTask(QPointer<AddLocalAgentServiceFlowPage> self, ProviderContainer* container,
                                       std::shared_ptr<LocalAgentHost> host);
    static QCoro::Task<void> pickExecutableTask(QPointer<AddLocalAgentServiceFlowPage> self, ProviderContainer* container,
                                                std::shared_ptr<LocalAgentHost> host);
    void rebuild();

    std::shared_ptr<LocalAgentHost> m_host;
    bool m_probing = false;
    bool m_picking = false;
    bool m_tools = true;
    bool m_customProvider = false;
    FileChooser m_chooseFile;
    QVBoxLayout* m_body = nullptr;
    QWidget* m_content = nullptr;
    AppButton* m_button = nullptr;
    QString m_shownKey;
};

class AddChannelServiceFlowPage final : public ConsumerWidget {
    Q_OBJECT

public:
    explicit AddChannelServiceFlowPage(ProviderContainer& container, QWidget* parent = nullptr);
    /// The text handed to the tool, empty while the machine channel's files are not ready.
    const QString& installText() const { return m_installText; }

protected:
    void render() override;

private:
    QVBoxLayout* m_slot = nullptr;
    QString m_installText;
    bool m_shownReady = false;
    bool m_built = false;
};

}  // namespace ostrel
