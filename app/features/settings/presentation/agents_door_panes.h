#pragma once

// The detail panes of the settings window's agents door: the selected agent's manage page, the
// selected capability's settings, the toolbox pages, and the door's landing.
#include "app/core/shell/desktop_settings_window.h"
#include "app/framework/widgets/consumer_widget.h"

#include <QPointer>
#include <qcoro/qcorotask.h>
#include <optional>

namespace ostrel {

/// Three rows that open the door's groups, with their counts, and the hint to pick an agent.
class AgentsDoorLanding final : public ConsumerWidget {
    Q_OBJECT

public:
    explicit AgentsDoorLanding(ProviderContainer& container, QWidget* parent = nullptr);

protected:
    void render() override;

private:
    QWidget* m_body = nullptr;
};

/// The agents section: an empty state without agents, the landing with none selected, the
/// selected agent's manage page. An id missing from the list shows the landing and reloads the
/// list once; still missing after that, "This Agent doesn't exist or was deleted".
class AgentsSectionPane final : public ConsumerWidget {
    Q_OBJECT

public:
    enum class Shown { none, empty, landing, reloading, notFound, manage };

    explicit AgentsSectionPane(ProviderContainer& container, QWidget* parent = nullptr);
    Shown shown() const { return m_shown; }

protected:
    void render() override;

private:
    void show(Shown shown, const QString& key, QWidget* content);
    static QCoro::Task<void> reloadAgents(ProviderContainer* container, QPointer<AgentsSectionPane> self);

    Shown m_shown = Shown::none;
    QString m_shownKey;
    QPointer<QWidget> m_content;
    /// The missing id the list was reloaded for.
    std::optional<QString> m_reloadedFor;
    bool m_reloading = false;
};

/// The selected capability's settings pane (built by the capability board's feature); "No
/// capabilities added" when the selected service is gone or none is installed.
class CapabilitySectionPane final : public ConsumerWidget {
    Q_OBJECT

public:
    explicit CapabilitySectionPane(ProviderContainer& container, QWidget* parent = nullptr);
    bool showsEmptyState() const { return m_empty; }

protected:
    void render() override;

private:
    /// The pane reported its service removed: the first remaining service becomes selected.
    void serviceRemoved();

    QString m_shownKey;
    QPointer<QWidget> m_content;
    bool m_empty = false;
};

/// The toolbox page of `tool` (from its feature's builder), or the door landing without one.
QWidget* buildAgentToolPane(ProviderContainer& container, AgentTool tool);

}  // namespace ostrel
