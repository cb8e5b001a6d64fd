#pragma once

// The pairing page: a connect code (bare, or inside a connector's install command or the
// build-it-yourself instruction), its countdown, copying, waiting for the outside runtime, and the
// "connected" result that hands off into the new agent's chat.
#include "app/features/agent/data/agent_connector.h"
#include "app/core/widgets/app_button.h"
#include "app/features/agent/logic/connect_agent_flow.h"
#include "app/features/agent/presentation/connect_code_widgets.h"
#include "app/features/agent/presentation/countdown_pie_painter.h"
#include "app/framework/time/scheduler.h"

#include <QPointer>
#include <QWidget>
#include <optional>

class QBoxLayout;
class QLabel;
class QVBoxLayout;

namespace ostrel {

class ProviderContainer;

/// Opens the agent's chat after pairing: `popCount` pages (or the modal) are closed first.
void handOffIntoAgentChat(ProviderContainer& container, QWidget* page, const AgentChatHandOff& handOff,
                          int popCount);

/// The direct chat with an agent through the chat list, the agent and the profile clients.
AgentDirectChatLookup agentDirectChatLookup(ProviderContainer& container);

/// Whether `page` is shown inside a desktop modal sheet.
bool insideDesktopModal(ProviderContainer& container, QWidget* page);

class ConnectAgentPage final : public QWidget {
    Q_OBJECT

public:
    ConnectAgentPage(ProviderContainer& container, std::optional<AgentConnector> connector, bool protocolDiy,
                     QWidget* parent = nullptr);
    ~ConnectAgentPage() override;

    ConnectAgentMode mode() const { return m_mode; }
    /// The page's title, shown in the sheet's chrome (or in its own header outside one).
    QString title() const;
    ConnectAgentController* controller() const { return m_controller; }

    /// The copy payload of the mode: the bare code, the command or the instruction; empty
    /// without a code.
    QString copyPayload() const;
    /// What the copy button does.
    void copyPayloadToClipboard();
    /// What the refresh link does: asks, then requests a code with force.
    void refreshWithConfirmation();

    // The parts shown now, for tests; null when not shown.
    AppButton* copyButton() const { return m_copyButton; }
    QWidget* refreshLink() const { return m_refreshLink; }
    QWidget* waitingRow() const { return m_waitingRow; }
    WidestValueLabel* countdownLabel() const { return m_countdownLabel; }
    CountdownPie* countdownPie() const { return m_countdownPie; }
    CommandLineBlock* commandBlock() const { return m_commandBlock; }
    ConnectCodeChip* codeChip() const { return m_codeChip; }
    QLabel* errorLabel() const { return m_errorLabel; }
    AppButton* retryButton() const { return m_retryButton; }
    AppButton* openChatButton() const { return m_openChatButton; }
    QWidget* bottomBar() const { return m_bottomBar; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void render();
    void updateCountdown();
    QWidget* buildWaitingBody();
    QWidget* buildConnectedBody();
    QWidget* buildBottomBar();
    QWidget* buildConnectorBrief();
    void afterCopy();

    ProviderContainer& m_container;
    std::optional<AgentConnector> m_connector;
    ConnectAgentMode m_mode;
    ConnectAgentController* m_controller = nullptr;
    QVBoxLayout* m_layout = nullptr;
    QWidget* m_header = nullptr;
    QWidget* m_body = nullptr;
    QString m_shownKey;
    bool m_headerChecked = false;
    ScopedTimer m_copyAck;

    QPointer<AppButton> m_copyButton;
    QPointer<QWidget> m_refreshLink;
    QPointer<QWidget> m_waitingRow;
    QPointer<WidestValueLabel> m_countdownLabel;
    QPointer<CountdownPie> m_countdownPie;
    QPointer<CommandLineBlock> m_commandBlock;
    QPointer<ConnectCodeChip> m_codeChip;
    QPointer<QLabel> m_errorLabel;
    QPointer<AppButton> m_retryButton;
    QPointer<AppButton> m_openChatButton;
    QPointer<QWidget> m_bottomBar;
};

/// A small link: label and an outward or refresh glyph, in the link colour.
QWidget* makeAgentPageLink(ProviderContainer& container, const QString& label, int icon, bool iconLeading,
                           std::function<void()> onTap, QWidget* parent = nullptr);

/// A row that centres its parts on one line, or stacks them centred when the width is too short.
class CentredWrapRow final : public QWidget {
    Q_OBJECT

public:
    CentredWrapRow(QList<QWidget*> parts, int spacing, QWidget* parent = nullptr);
    bool wrapped() const;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void arrange(int width);

    QList<QWidget*> m_parts;
    int m_spacing;
    QBoxLayout* m_layout = nullptr;
};

}  // namespace ostrel
