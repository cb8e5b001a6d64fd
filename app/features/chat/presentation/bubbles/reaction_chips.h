#pragma once

// The pills under a message, one per emoji people reacted with: the emoji and the number of people,
// or the one person's name. A click toggles the user's own reaction with that emoji.
#include "app/core/models/message_reaction.h"
#include "app/framework/time/scheduler.h"
#include "app/framework/widgets/consumer_widget.h"

#include <QString>
#include <chrono>
#include <functional>
#include <memory>

namespace ostrel {

class ElidedLabel;
class Hoverable;
class WrapLayout;

namespace motion {
class Tween;
}

/// One pill. Its own reaction is drawn in the accent colour; the fill darkens (lightens in the
/// dark theme) under the pointer.
class ReactionChip : public QWidget {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds kLongPress{500};
    static constexpr int kLabelMaxWidth = 120;

    ReactionChip(std::shared_ptr<Scheduler> scheduler, ReactionSummary summary, QString label, QString tooltip,
                 std::function<void()> onTap, std::function<void()> onLongPress, QWidget* parent = nullptr);
    ~ReactionChip() override;

    const ReactionSummary& summary() const { return m_summary; }
    /// The name of the one person who reacted, else the count.
    QString label() const;
    QColor fillColor() const;
    QColor borderColor() const;
    QColor labelColor() const;
    /// For tests: the hover fade.
    motion::Tween& hoverFade() { return *m_hoverFade; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void applyLabelColor();

    std::shared_ptr<Scheduler> m_scheduler;
    ReactionSummary m_summary;
    std::function<void()> m_onTap;
    std::function<void()> m_onLongPress;
    Hoverable* m_hover = nullptr;
    ElidedLabel* m_label = nullptr;
    motion::Tween* m_hoverFade = nullptr;
    ScopedTimer m_longPress;
    bool m_longPressFired = false;
};

class ReactionChips : public ConsumerWidget {
    Q_OBJECT
public:
    ReactionChips(ProviderContainer& container, QString chatId, QString messageId, bool isMine, int topSpacing,
                  bool showNames = true, std::function<void(const ReactionSummary&)> onLongPress = {},
                  QWidget* parent = nullptr);

    /// The pills in the order the emoji were first used.
    QList<ReactionChip*> chips() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

protected:
    void render() override;
    void changeEvent(QEvent* event) override;

private:
    /// What one pill shows; the pills are built again only when this changes.
    struct Shown {
        ReactionSummary summary;
        QString label;
        QString tooltip;
        friend bool operator==(const Shown&, const Shown&) = default;
    };

    QString nameOf(const QString& userId);
    void applyVisibility();

    QString m_chatId;
    QString m_messageId;
    int m_topSpacing;
    bool m_showNames;
    std::function<void(const ReactionSummary&)> m_onLongPress;
    WrapLayout* m_wrap = nullptr;
    QList<Shown> m_shown;
};

}  // namespace ostrel
