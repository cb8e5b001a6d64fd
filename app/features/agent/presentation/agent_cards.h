#pragma once

// Two small cards of the agent pages: an agent's QR contact card, and the clickable option card
// the create-agent page lists its ways of making an agent with.
#include <QString>
#include <QWidget>
#include <functional>

namespace ostrel {

class ProviderContainer;
class QrCard;

/// The shared QR card of the agent's user account, with the bio as its subtitle and the hint to
/// scan it to add the agent; at least 220 wide.
class AgentQrCard final : public QWidget {
    Q_OBJECT

public:
    static constexpr int kCardWidth = 220;

    AgentQrCard(ProviderContainer& container, const QString& userId, const QString& name, const QString& avatarUrl,
                const QString& bio, QWidget* parent = nullptr);

    QrCard* card() const { return m_card; }

private:
    QrCard* m_card;
};

struct AgentOptionCardOptions {
    /// Owned by the card once given; may be null.
    QWidget* leading = nullptr;
    QString title;
    /// Shown below the title unless `subtitleWidget` is given.
    QString subtitle;
    QWidget* subtitleWidget = nullptr;
    /// Follows the title on its line.
    QWidget* afterTitle = nullptr;
    std::function<void()> onTap;
};

/// A bordered card with rounded corners, clickable as a whole: leading element, title with an
/// optional element after it, a subtitle, and a chevron.
class AgentOptionCard final : public QWidget {
    Q_OBJECT

public:
    AgentOptionCard(ProviderContainer& container, AgentOptionCardOptions options, QWidget* parent = nullptr);

    /// What a click does.
    void activate();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    std::function<void()> m_onTap;
    bool m_hovered = false;
};

}  // namespace ostrel
