#pragma once

#include "host/screenshot/screenshot_session.h"
#include "host/screenshot/snap_types.h"

#include "app/framework/time/scheduler.h"

#include <QColor>
#include <QFont>
#include <QHash>
#include <QObject>
#include <QPixmap>
#include <QPointF>
#include <functional>
#include <memory>
#include <optional>

class QMenu;
class QPainter;

namespace ostrel::host {

enum class Mode : quint8 { hover, dragging, preview, resizing, annotating };
enum class Handle : quint8 { none, nw, n, ne, e, se, s, sw, w };
enum class Tool : quint8 { none, rect, pen, arrow };
enum class Ink : quint8 { red, white, mask };

struct Stroke {
    Tool kind = Tool::pen;
    Ink ink = Ink::red;
    QList<QPointF> points;  ///< view coordinates; two (start, end) for boxes and arrows
};

/// The overlay's palette and text style, shared by the selection chrome and the toolbar.
namespace snap_palette {
QColor accent();
QColor accentHover();
QColor panel();
QColor panelText();
QColor panelTextDim();
QColor hoverFill();
QColor card();
QColor veil();
QColor inkColor(Ink ink);
qreal inkWidth(Ink ink);
}  // namespace snap_palette

/// The font every overlay text is drawn with, at `size` points.
QFont snapFont(qreal size);

/// The arrow head of a shaft from p0 to p1: its base and its two wing points; nullopt when the arrow
/// is shorter than one point. Heads shrink with arrows under 33 points.
struct ArrowHead {
    QPointF tip, base, left, right;
};
std::optional<ArrowHead> arrowHead(const QPointF& p0, const QPointF& p1);

/// Draws `strokes` in view coordinates.
void drawStrokes(QPainter& painter, const QList<Stroke>& strokes);

/// Where a pill of width `width` and height 22 goes for the rectangle `r` (above it, or inside at
/// its top when above leaves the visible frame `v`; pulled left to end at `v`'s right edge).
QRectF pillRect(const QRectF& r, qreal width, const QRectF& v);

/// Everything a saved or sent capture needs, detached from the view so that a worker thread can
/// render and encode it.
struct SnapRender {
    QImage source;  ///< the whole picture (with or without the main window)
    QRectF rect;    ///< the selection in view coordinates, clipped and integral
    qreal scale = 1;
    QList<Stroke> strokes;

    /// The selection's pixels with the strokes flattened in at the capture's density; null when
    /// nothing is left.
    QImage render() const;
};

/// A final action as the view reports it: the file actions carry the render, which the controller
/// encodes and writes off the UI thread before telling App.
struct SnapOutcome {
    QString action;
    QString directiveId;
    std::optional<SnapRender> render;
};

struct ToolbarItem {
    QRectF rect;
    QString label;
    QString symbol;
    QString action;
    QString directiveId;
    QString tooltip;
    bool isChip = false;
    bool isSwatch = false;
    Ink ink = Ink::red;
    bool selected = false;
    bool enabled = true;
};

/// The state, rules and drawing of one capture's overlay, in view coordinates (points from the
/// top-left of the session's bounds). The overlay window's panes, one per screen, feed it their
/// events and paint their part of it.
class ScreenshotOverlayView : public QObject {
    Q_OBJECT
public:
    ScreenshotOverlayView(std::shared_ptr<const ScreenshotSession> session, Scheduler& scheduler, QObject* parent = nullptr);
    ~ScreenshotOverlayView() override;

    // Set by the controller before the overlay shows.
    SnapLabels labels;
    QList<SnapChip> chips;
    bool sendToCurrent = false;
    /// Receives the one final action.
    std::function<void(SnapOutcome)> onAction;
    /// The pointer's position in view coordinates; by default the cursor's.
    std::function<QPointF()> pointerLocation;
    /// Pops `menu` up at a view point; set by the window.
    std::function<void(QMenu&, QPointF)> popupMenu;

    // Events, in view coordinates.
    void mousePress(const QPointF& p, int clickCount = 1);
    void pointerMoved(const QPointF& p);
    void mouseRelease(const QPointF& p);
    void rightMousePress();
    void keyPress(int key, Qt::KeyboardModifiers modifiers);

    /// Paints the part of the overlay inside `clip` (view coordinates); the painter is in view
    /// coordinates.
    void paint(QPainter& painter, const QRectF& clip);

    // Operations the toolbar and the window share.
    QRectF normalizedSelection() const;
    std::optional<QRectF> ownWindowRect() const;
    void toggleOwnWindow();
    void resetToHover();
    Handle handleAt(const QPointF& p) const;
    void undoLastStroke();
    void layoutToolbar();
    void toolbarItemClicked(const ToolbarItem& item);
    void perform(const QString& action, const QString& directiveId = {});
    /// The selection as it would be exported now; null when it is empty.
    QImage renderSelection() const;
    SnapRender snapRender() const;
    /// Puts the rendered selection on the clipboard; false when there was nothing to copy.
    bool copyToPasteboard() const;
    /// The tooltip's box for the hot item, when one is drawn.
    std::optional<QRectF> tooltipRect() const;
    /// The size label's or the ghost badge's pill, when one is drawn.
    std::optional<QRectF> labelPillRect() const;

    QRectF viewRect() const { return QRectF(QPointF(0, 0), m_session->bounds.size()); }
    const ScreenshotSession& session() const { return *m_session; }
    Mode mode() const { return m_mode; }
    Tool tool() const { return m_tool; }
    Ink penInk() const { return m_penInk; }
    const QRectF& selection() const { return m_selection; }
    const QRectF& hoverRect() const { return m_hoverRect; }
    bool hoverIsGhost() const { return m_hoverIsGhost; }
    bool selfExcluded() const { return m_selfExcluded; }
    const QList<Stroke>& strokes() const { return m_strokes; }
    bool strokeInProgress() const { return m_strokeInProgress; }
    const QList<ToolbarItem>& toolbar() const { return m_toolbar; }
    int hotItem() const { return m_hotItem; }
    bool toolbarAbove() const { return m_toolbarAbove; }
    bool tooltipReady() const { return m_tooltipReady; }
    bool finished() const { return m_finished; }
    Qt::CursorShape cursor() const { return m_cursor; }
    /// The overflow menu last shown (for inspection), null when none.
    QMenu* overflowMenu() const { return m_menu.get(); }

Q_SIGNALS:
    /// The view-coordinate area that must be repainted.
    void dirty(const QRectF& area);
    void cursorChanged(Qt::CursorShape shape);

private:
    void redraw();
    void redrawAll();
    /// Repaints the toolbar and the tooltip that was shown before, and the one shown now.
    void redrawToolbar(const std::optional<QRectF>& tooltipBefore);
    QRectF chromeBounds() const;
    QRectF chromeRect() const;
    void hoverUpdate(const QPointF& p);
    void toolbarHover(const QPointF& p);
    void resizeTo(const QPointF& p);
    void setCursor(Qt::CursorShape shape);
    int toolbarItemAt(const QPointF& p) const;
    void scheduleTooltip();
    void cancelTooltip();
    void showOverflowMenu(const QRectF& rect);
    void startStroke(const QPointF& p);
    void extendStroke(const QPointF& p);
    void endStroke();
    const QImage& picture() const;
    const QImage& veiledPicture() const;
    void paintLabel(QPainter& painter, const QRectF& r);
    void paintToolbar(QPainter& painter);
    void paintTooltip(QPainter& painter);
    const QPixmap& symbolPixmap(const QString& name, const QColor& color, qreal ratio);

    std::shared_ptr<const ScreenshotSession> m_session;
    Scheduler& m_scheduler;
    Mode m_mode = Mode::hover;
    Tool m_tool = Tool::none;
    Ink m_penInk = Ink::red;
    QRectF m_selection;
    QRectF m_hoverRect;
    QPointF m_dragAnchor;
    Handle m_activeHandle = Handle::none;
    QRectF m_resizeOrigin;
    bool m_pendingPress = false;
    QPointF m_pressAnchor;
    QList<Stroke> m_strokes;
    bool m_strokeInProgress = false;
    bool m_selfExcluded = false;
    bool m_hoverIsGhost = false;
    QList<ToolbarItem> m_toolbar;
    int m_hotItem = -1;
    bool m_tooltipReady = false;
    ScopedTimer m_tooltipWork;
    bool m_toolbarAbove = false;
    bool m_finished = false;
    Qt::CursorShape m_cursor = Qt::CrossCursor;
    QRectF m_paintedChrome;
    QHash<QString, QPixmap> m_symbolCache;
    mutable QImage m_veiled[2];
    std::unique_ptr<QMenu> m_menu;
};

}  // namespace ostrel::host
