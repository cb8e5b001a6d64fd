#pragma once

// Creating an agent from a shared agent image: the preview of what the image is, with "Create",
// and the page that waits for the platform-hosted instance to run and pair, then opens its chat.
#include "app/core/providers/agent_page_openers.h"
#include "app/core/widgets/app_button.h"
#include "app/core/widgets/avatars.h"
#include "app/features/agent/logic/agent_image_creation_flow.h"
#include "app/features/agent/presentation/connect_code_widgets.h"
#include "app/features/agent/presentation/countdown_pie_painter.h"

#include <QPointer>
#include <QWidget>
#include <memory>

class QLabel;
class QVBoxLayout;

namespace ostrel {

class ProviderContainer;

/// The image's avatar in the agent-kind frame, or a generic agent glyph while it loads, when it
/// fails and without one.
class AgentImageAvatar final : public QWidget {
    Q_OBJECT

public:
    AgentImageAvatar(ProviderContainer& container, const QString& avatarUrl, int size, QWidget* parent = nullptr);
    bool showsPicture() const;
    QSize sizeHint() const override { return {m_size, m_size}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int m_size;
    AvatarPictureSlot m_picture;
};

class AgentImagePreviewPage final : public QWidget {
    Q_OBJECT

public:
    AgentImagePreviewPage(ProviderContainer& container, AgentImageShare share, QWidget* parent = nullptr);
    static AgentImagePreviewPage* fromPayload(ProviderContainer& container, AgentImageShare share) {
        return new AgentImagePreviewPage(container, std::move(share));
    }

    const AgentImageShare& share() const { return m_share; }
    bool creating() const { return m_creating; }
    AppButton* createButton() const { return m_create; }
    /// What "Create" does; ignored while a creation runs.
    void create();

protected:
    void showEvent(QShowEvent* event) override;

private:
    static QCoro::Task<void> runCreate(QPointer<AgentImagePreviewPage> self, ProviderContainer* container,
                                       AgentImageShare share);
    void setCreating(bool creating);

    ProviderContainer& m_container;
    AgentImageShare m_share;
    bool m_creating = false;
    bool m_headerChecked = false;
    AppButton* m_create = nullptr;
};

class AgentImageCreatingPage final : public QWidget {
    Q_OBJECT

public:
    AgentImageCreatingPage(ProviderContainer& container, QString instance, QString displayName, QWidget* parent = nullptr);
    ~AgentImageCreatingPage() override;

    AgentImageCreationController* controller() const { return m_controller; }
    /// The parts shown now, for tests; null when not shown.
    QLabel* statusLabel() const { return m_status; }
    WidestValueLabel* countdownLabel() const { return m_countdownLabel; }
    QLabel* failureBody() const { return m_failureBody; }
    AppButton* openChatButton() const { return m_openChat; }
    AppButton* retryButton() const { return m_retry; }
    AppButton* backButton() const { return m_back; }

private:
    void render();
    void updateCountdown();
    QWidget* buildWaiting();
    QWidget* buildPaired();
    QWidget* buildFailed();
    void closePage();

    ProviderContainer& m_container;
    AgentImageCreationController* m_controller = nullptr;
    QVBoxLayout* m_layout = nullptr;
    QWidget* m_body = nullptr;
    QString m_shownKey;
    QPointer<QLabel> m_status;
    QPointer<WidestValueLabel> m_countdownLabel;
    QPointer<CountdownPie> m_countdownPie;
    QPointer<QLabel> m_failureBody;
    QPointer<AppButton> m_openChat;
    QPointer<AppButton> m_retry;
    QPointer<AppButton> m_back;
};

/// Opens the preview of `share` in a desktop modal titled "Create Agent" over `context`.
void openAgentImagePreview(ProviderContainer& container, QWidget* context, AgentImageShare share);

/// The opener app/main installs into agentImagePageBuilderProvider.
std::shared_ptr<AgentImagePageOpener> makeAgentImagePageOpener(ProviderContainer& container);

}  // namespace ostrel
