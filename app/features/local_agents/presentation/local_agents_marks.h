#pragma once

// The marks of the local agents pages: the monitor of the local agents tab, and the stand-ins the
// board draws for a capability's brand mark and an agent's kind chip.
#include <QColor>
#include <QWidget>

namespace ostrel {

/// A small monitor on a 24-unit grid scaled to the widget: the screen filled when `filled`, else
/// outlined 2 units wide; the stand and foot in round-capped lines.
class LocalAgentsMark final : public QWidget {
    Q_OBJECT

public:
    LocalAgentsMark(bool filled, int size, const QColor& colour, QWidget* parent = nullptr);

    void setFilled(bool filled);
    void setColour(const QColor& colour);
    bool filled() const { return m_filled; }
    QColor colour() const { return m_colour; }

    /// Paints the monitor into `box`.
    static void paint(QPainter& painter, const QRectF& box, bool filled, const QColor& colour);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    bool m_filled;
    QColor m_colour;
};

// The add-capability flows bring the capability marks and chips of their own; until the board
// uses those, these two stand in with the same look: a monogram in a tinted rounded square, and
// a small tinted label.

/// The first letter of `name` in a rounded square tinted from `serviceId`.
class ServiceMonogram final : public QWidget {
    Q_OBJECT

public:
    ServiceMonogram(const QString& serviceId, const QString& name, int size, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_serviceId;
    QString m_letter;
};

/// A capability's class label in a small tinted capsule.
class KindChip final : public QWidget {
    Q_OBJECT

public:
    explicit KindChip(const QString& text, QWidget* parent = nullptr);
    QString text() const { return m_text; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_text;
};

}  // namespace ostrel
