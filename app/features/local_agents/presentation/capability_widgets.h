#pragma once

// The small pieces every capability page shares: the breathing "Checking..." dots, the scrolling
// step body of the flows, the failure box of a probe, the staged checkup list, our own mark of a
// capability and the kind chip of an agent card.
#include "app/core/services/local_agent/host_checkup.h"
#include "app/core/theme/app_text_styles.h"

#include <QScrollArea>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>

class QVBoxLayout;
class QVariantAnimation;

namespace ostrel {

class LocalAgentHost;

/// The label, then three dots that fade in turn over a 1.2 s loop.
class CheckingDots final : public QWidget {
    Q_OBJECT

public:
    CheckingDots(QString label, AppTextStyle style, QWidget* parent = nullptr);

    /// Dot `index` (0-2) at loop position `value` (0-1): 0.25 + 0.75 * ease(t), with t falling
    /// from 1 to 0 over the first half of the dot's phase and 0 after it.
    static qreal dotOpacity(qreal value, int index);

    const QString& label() const { return m_label; }
    QVariantAnimation* animation() const { return m_animation; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_label;
    AppTextStyle m_style;
    QVariantAnimation* m_animation = nullptr;
};

/// A vertical scroll view whose column is at least as tall as the view: short content fills the
/// page, long content scrolls.
class FlowStepBody final : public QScrollArea {
    Q_OBJECT

public:
    explicit FlowStepBody(Qt::Alignment crossAxis = Qt::AlignHCenter, QWidget* parent = nullptr);

    /// Appends a child aligned on the cross axis (stretched when the alignment is 0).
    void add(QWidget* child);
    void addSpacing(int size);
    QVBoxLayout* column() const { return m_column; }

private:
    QVBoxLayout* m_column = nullptr;
    Qt::Alignment m_crossAxis;
};

/// A probe's own words in a bordered, selectable monospace box (at most 440 wide), and under it
/// the proxy hint when allowed and the detail says "timed out".
class ProbeFailureDetail final : public QWidget {
    Q_OBJECT

public:
    ProbeFailureDetail(const QString& detail, bool showTimeoutHint, QWidget* parent = nullptr);
    static bool wantsProxyHint(const QString& detail, bool showTimeoutHint);
    bool showsProxyHint() const { return m_hint != nullptr; }

private:
    QWidget* m_hint = nullptr;
};

/// One row per stage of a checkup, titles in one column as wide as the widest title, and the hint
/// bar (with "Copy command") under a failed stage that has guidance.
class HostCheckupList final : public QWidget {
    Q_OBJECT

public:
    HostCheckupList(const HostCheckup& checkup, std::optional<QString> terminalCommand,
                    std::optional<QString> loginCommand, std::function<void(const QString&)> onCopy,
                    QWidget* parent = nullptr);

    /// The widest stage title in the small body style under the current text scale.
    static int titleColumnWidth();
    /// The guidance shown under `check`, or none.
    static std::optional<QString> hintFor(const HostCheck& check, const std::optional<QString>& terminalCommand,
                                          const std::optional<QString>& loginCommand);
};

/// A capability's mark: our own monogram on a tinted rounded square (never another maker's
/// artwork), the generic mark for a host without a brand, and the harness badge.
class ServiceBrandMark final : public QWidget {
    Q_OBJECT

public:
    ServiceBrandMark(std::shared_ptr<LocalAgentHost> host, qreal size, QWidget* parent = nullptr);

    /// One or two letters drawn for `displayName`: the initials of its first two words, or its
    /// first letter.
    static QString monogramOf(const QString& displayName);
    /// The badge of `hostId`, empty when it has none.
    static QString badgeLabelOf(const QString& hostId);
    bool isGeneric() const { return m_monogram.isEmpty(); }
    const QString& monogram() const { return m_monogram; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_hostId;
    QString m_monogram;
    QString m_badge;
    qreal m_size;
};

/// A small rounded chip: an icon, then the label (" · " and the detail when given); it stands at
/// the start of the rest of its row.
class AgentKindChip final : public QWidget {
    Q_OBJECT

public:
    AgentKindChip(int icon, const QString& label, const QString& detail = {}, QWidget* parent = nullptr);
    static QString textOf(const QString& label, const QString& detail);
    QString text() const;

private:
    QString m_text;
};

}  // namespace ostrel
