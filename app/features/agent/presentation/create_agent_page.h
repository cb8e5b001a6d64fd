#pragma once

// "Register Agent": the ways to pair an agent that runs elsewhere — a connector of the catalogue,
// letting the agent build the protocol support itself, or a bare connect code — and the links
// for those who build their own connector.
#include "app/framework/widgets/consumer_widget.h"

#include <QWidget>

namespace ostrel {

class AppButton;
struct AgentConnector;

class CreateAgentPage final : public ConsumerWidget {
    Q_OBJECT

public:
    explicit CreateAgentPage(ProviderContainer& container, QWidget* parent = nullptr);

    /// The catalogue part shown now, for tests: the skeleton, the degraded banner's Retry, the
    /// empty note and the connector cards (object names "connector-card-<id>").
    QWidget* catalogSkeleton() const { return m_skeleton; }
    AppButton* catalogRetry() const { return m_retry; }
    QWidget* catalogEmptyNote() const { return m_emptyNote; }
    QList<QWidget*> connectorCards() const;

    /// Pushes the pairing page for `connector` (none: by `protocolDiy`, the do-it-yourself or the
    /// code-only mode) on the navigator the page is in.
    void openConnectPage(const AgentConnector* connector, bool protocolDiy);

protected:
    void render() override;
    void showEvent(QShowEvent* event) override;

private:
    QWidget* buildCatalog();

    QWidget* m_catalogSlot = nullptr;
    QWidget* m_catalog = nullptr;
    QWidget* m_skeleton = nullptr;
    AppButton* m_retry = nullptr;
    QWidget* m_emptyNote = nullptr;
    QString m_shownCatalog;
    bool m_headerChecked = false;
};

/// Opens "Register Agent" as a desktop modal over `context`'s window.
void openCreateAgentPage(ProviderContainer& container, QWidget* context);

}  // namespace ostrel
