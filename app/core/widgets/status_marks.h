#pragma once

// Small marks that say what is going on: a slow pulse for work in progress, shimmering
// placeholders, the unread badge and the file-transfer bar.
#include <QColor>
#include <QPointer>
#include <QWidget>
#include <optional>

class QGraphicsOpacityEffect;
class QLabel;
class QVariantAnimation;

namespace ostrel {

class LinearProgressIndicator;

/// Shows `child` under an opacity that swings between `minOpacity` and 1 (1600 ms each way,
/// ease-in-out) while active; inactive, the child is fully opaque at once.
class ActivityPulse final : public QWidget {
    Q_OBJECT

public:
    ActivityPulse(QWidget* child, bool active, qreal minOpacity = 0.4, QWidget* parent = nullptr);

    void setActive(bool active);
    bool isActive() const { return m_active; }
    /// The child's opacity now.
    qreal opacity() const;
    /// The running pulse (forth then back), for tests to step.
    QVariantAnimation* pulse() const { return m_pulse; }

    static constexpr int kPulseMs = 1600;

private:
    void sync();
    void applyPulse(qreal value);
    void apply(qreal opacity);

    bool m_active;
    qreal m_minOpacity;
    QPointer<QWidget> m_child;
    QGraphicsOpacityEffect* m_effect = nullptr;
    QVariantAnimation* m_pulse;
};

/// A placeholder box whose fill swings between the muted and the skeleton colour (1200 ms each
/// way). Without a width it takes the width it is given.
class SkeletonBox final : public QWidget {
    Q_OBJECT

public:
    SkeletonBox(std::optional<qreal> width, qreal height, qreal borderRadius, QWidget* parent = nullptr);

    QColor fillColor() const;
    QVariantAnimation* shimmer() const { return m_shimmer; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    std::optional<qreal> m_width;
    qreal m_height;
    qreal m_radius;
    QVariantAnimation* m_shimmer;
};

/// The text of an unread badge: the label when given, "99+" above 99, else the count.
QString unreadBadgeText(const QString& label, int count);

/// The accent badge of unread counts. `dot`: a 10 × 10 dot. `large`: a pill at least 20 high
/// (more under a large text scale) with 8 of padding around texts longer than one character.
/// Otherwise the compact pill, 16 high, cut out of the surface behind it by a ring of `ringColor`.
class UnreadBadge final : public QWidget {
    Q_OBJECT

public:
    struct Options {
        bool dot = false;
        QString label;
        int count = 0;
        std::optional<QColor> ringColor;
        bool large = false;
    };

    explicit UnreadBadge(Options options, QWidget* parent = nullptr);

    void setCount(int count);
    void setLabel(const QString& label);
    QString text() const;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QFont textFont() const;

    Options m_options;
};

/// The percentage next to a transfer bar: empty while the fraction is unknown.
QString fileTransferPercentText(std::optional<qreal> fraction);

/// A 4-high rounded bar filling the width (moving while the fraction is unknown), then 8 of space
/// and the percentage.
class FileTransferProgressBar final : public QWidget {
    Q_OBJECT

public:
    explicit FileTransferProgressBar(std::optional<qreal> fraction = std::nullopt, QWidget* parent = nullptr);

    void setFraction(std::optional<qreal> fraction);
    LinearProgressIndicator* bar() const { return m_bar; }
    QLabel* percentLabel() const { return m_percent; }

private:
    LinearProgressIndicator* m_bar;
    QLabel* m_percent;
};

}  // namespace ostrel
