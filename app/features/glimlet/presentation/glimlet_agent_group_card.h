#pragma once

// One agent's card on the Glimlet tab: who made the Glimlets (a tap opens the chat with them) and
// a tile per Glimlet, each removable from its right-click menu.
#include "app/core/services/glimlet/glimlet_entry.h"
#include "app/framework/widgets/consumer_widget.h"
#include "app/framework/widgets/pointer.h"

#include <QList>
#include <QPointer>
#include <functional>

namespace ostrel {

class DesktopAgentCardHeader;
class GlimletTile;
class GlimletAgentGroupCard final : public ConsumerWidget {
    Q_OBJECT

public:
    GlimletAgentGroupCard(ProviderContainer& container, GlimletAgentGroup group,
                          std::function<void(const GlimletEntry&)> onOpen, std::function<void(const QString&)> onChat,
                          int columns, QWidget* parent = nullptr);

    /// Room for `columns` (at least 1) 120-wide tiles 12 apart and the card's padding, at least 280.
    static double widthFor(int columns);

    const GlimletAgentGroup& group() const { return m_group; }
    QString shownTitle() const { return m_title; }
    bool chatable() const { return !m_group.agentId.isEmpty() && bool(m_onChat); }
    QList<GlimletTile*> tiles() const;
    /// The header's tap target; it taps only when the card is chat-able.
    QWidget* header() const { return m_header; }

protected:
    void render() override;
    void paintEvent(QPaintEvent* event) override;

private:
    friend struct GlimletCardWatcher;

    GlimletAgentGroup m_group;
    std::function<void(const GlimletEntry&)> m_onOpen;
    std::function<void(const QString&)> m_onChat;
    int m_columns;
    QString m_title;
    QPointer<QWidget> m_body;
    QPointer<QWidget> m_header;
    QPointer<DesktopAgentCardHeader> m_cardHeader;
    pointer::HoverWatcher m_hover;
};

}  // namespace ostrel
