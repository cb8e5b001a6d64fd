#pragma once

// The ring that points at a message or file: it closes in around the target, holds, and fades
// out (950 ms). A controller plays it on demand, or an enclosing flare whose tick a page raises.
#include <QPointer>
#include <QWidget>

class QVariantAnimation;

namespace ostrel {


/// Plays the ring of every target listening to it, once per flash().
class LocateRingController final : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;
    void flash() { Q_EMIT flashed(); }

Q_SIGNALS:
    void flashed();
};

/// Raises a tick to point at the targets inside it; a target plays its ring when the tick it sees
/// changes to a value above 0. The flare notifies only when the tick changes.
class LocateFlare final : public QWidget {
    Q_OBJECT

public:
    explicit LocateFlare(QWidget* child = nullptr, int tick = 0, QWidget* parent = nullptr);

    int tick() const { return m_tick; }
    void setTick(int tick);

    /// The nearest flare enclosing `widget`, or null.
    static LocateFlare* of(const QWidget* widget);

Q_SIGNALS:
    void tickChanged(int tick);

private:
    int m_tick;
};

/// The ring at progress `t` (0 to 1) around a target: how far outside the target's bounds it
/// lies and its opacity (nothing is drawn at 0).
struct LocateRingFrame {
    qreal inflate = 0;
    qreal opacity = 0;
};
LocateRingFrame locateRingFrame(qreal t, qreal spread);

/// Wraps `child` and draws the ring over it, reaching up to `spread` outside its bounds (callers
/// use 6 for files, 12 for message bubbles). The ring is drawn on a layer over the scroll view the
/// target sits in (or over its window), so the target's own parents do not clip it while the
/// view's edges still do; it follows the target as the view scrolls and never takes the pointer.
class LocateRingTarget final : public QWidget {
    Q_OBJECT

public:
    LocateRingTarget(QWidget* child, qreal spread, LocateRingController* controller = nullptr, QWidget* parent = nullptr);
    ~LocateRingTarget() override;

    void setController(LocateRingController* controller);
    /// Plays the ring from the start.
    void play();
    bool isPlaying() const;
    /// The ring's run (950 ms), for tests to step.
    QVariantAnimation* ring() const { return m_ring; }
    int lastSeenTick() const { return m_lastTick; }

    static constexpr int kRingDurationMs = 950;

protected:
    bool event(QEvent* event) override;

private:
    class Overlay;
    void attachFlare();
    void readFlare();
    /// The overlay on the target's present layer, placed and shown when the target is shown.
    void showOverlay();
    /// Places the overlay over the target; hides it, and says so, while the target is not shown
    /// under the overlay's layer.
    bool placeOverlay();
    QWidget* ringLayer() const;

    qreal m_spread;
    QPointer<LocateRingController> m_controller;
    QMetaObject::Connection m_controllerLink;
    QPointer<LocateFlare> m_flare;
    QMetaObject::Connection m_flareLink;
    int m_lastTick = 0;
    QVariantAnimation* m_ring;
    QPointer<Overlay> m_overlay;
};

}  // namespace ostrel
