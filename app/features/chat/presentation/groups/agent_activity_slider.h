#pragma once

// The activity control of an agent's card: a header with a "Custom" button, a discrete slider over
// the activity stops, and their labels, which collapse to the current one when they do not fit.
#include "app/features/chat/presentation/groups/agent_activity_level.h"

#include <QWidget>
#include <functional>

namespace ostrel {

class AppButton;

/// The discrete track: one position per stop, the part before the thumb in the accent colour.
class AgentActivityTrack final : public QWidget {
    Q_OBJECT

public:
    AgentActivityTrack(int count, int index, std::function<void(int)> onChanged, QWidget* parent = nullptr);

    int count() const { return m_count; }
    int index() const { return m_index; }
    void setState(int count, int index, bool enabled);
    /// The centre of the position `index`, for clicks in tests.
    QPoint positionCenter(int index) const;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void pick(int x);

    int m_count;
    int m_index;
    std::function<void(int)> m_onChanged;
    bool m_pressed = false;
};

/// Every stop's label spread across the width, the current one in the accent colour.
class AgentActivityLabels final : public QWidget {
    Q_OBJECT

public:
    explicit AgentActivityLabels(QWidget* parent = nullptr);

    void setLabels(QStringList labels, int current);
    /// Whether only the current label is shown because all of them do not fit.
    bool collapsed() const;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    qreal neededWidth() const;

    QStringList m_labels;
    int m_current = 0;
};

class AgentActivitySlider final : public QWidget {
    Q_OBJECT

public:
    AgentActivitySlider(std::function<void(const AgentActivityStop&)> onChanged, std::function<void()> onCustom,
                        QWidget* parent = nullptr);

    void setState(QList<AgentActivityStop> stops, int index, bool enabled);
    const QList<AgentActivityStop>& stops() const { return m_stops; }
    AgentActivityTrack* track() const { return m_track; }
    AgentActivityLabels* labels() const { return m_labels; }
    AppButton* customButton() const { return m_custom; }

private:
    std::function<void(const AgentActivityStop&)> m_onChanged;
    std::function<void()> m_onCustom;
    QList<AgentActivityStop> m_stops;
    bool m_enabled = true;
    AgentActivityTrack* m_track;
    AgentActivityLabels* m_labels;
    AppButton* m_custom;
};

}  // namespace ostrel
