/*
 * Drives the capture overlay over a frozen picture: mouse and key events move m_mode between
 * hovering, dragging, preview, resizing and annotating, and the paint code draws whatever the
 * current state holds. Geometry is kept in view points and multiplied by the session's scale when
 * image pixels are read. State changes are followed by redraw() or a narrower repaint, which emit
 * dirty() with the area to paint; layoutToolbar() has to run after the mode, tool, selection or
 * strokes change and before that repaint. A final action passes once through perform(), which
 * copies to the clipboard itself or hands onAction a SnapRender holding what rendering needs.
 */
#include "host/screenshot/screenshot_overlay_view.h"

#include <QClipboard>
#include <QCursor>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QRawFont>
#include <cmath>

namespace ostrel::host {

namespace snap_palette {
QColor accent() { return QColor::fromRgbF(1, 0.506f, 0.165f); }
QColor accentHover() { return QColor::fromRgbF(1, 0.608f, 0.322f); }
QColor panel() { return QColor::fromRgbF(0.145f, 0.141f, 0.133f); }
QColor panelText() { return QColor::fromRgbF(0.961f, 0.953f, 0.937f); }
QColor panelTextDim() { return QColor::fromRgbF(0.541f, 0.525f, 0.502f); }
QColor hoverFill() { return QColor::fromRgbF(0.227f, 0.22f, 0.208f); }
QColor card() { return QColor::fromRgbF(0.078f, 0.075f, 0.071f); }
QColor veil() { return QColor::fromRgbF(0, 0, 0, 0.45f); }
QColor inkColor(Ink ink) {
    switch (ink) {
    case Ink::red: return QColor::fromRgbF(0.851f, 0.263f, 0.243f);
    case Ink::white: return QColor::fromRgbF(1, 1, 1);
    case Ink::mask: return QColor::fromRgbF(0.078f, 0.075f, 0.071f);
    }
    // Reached just for a value outside the enumerators; the result is an invalid colour.
    return {};
}
// Widths are in view points. SnapRender::render() scales its painter, so a mask stroke of 18
// covers 36 pixels at scale 2 and the saved picture matches the screen.
qreal inkWidth(Ink ink) {
    switch (ink) {
    case Ink::red: return 3;
    case Ink::white: return 7;
    case Ink::mask: return 18;
    }
    return 3;
}
}  // namespace snap_palette

using namespace snap_palette;

namespace {

// Reach of a resize handle on both sides of an edge: with the left edge at 100, x from 91 to 109
// grabs it.
constexpr qreal kHandleTolerance = 9;
// A press inside the preview stays a click until the pointer is more than this far away on either
// axis.
constexpr qreal kPressSlop = 4;
// A drag narrower or lower than this counts as a click and takes the hovered rectangle instead; 7
// × 200 is still a click.
constexpr qreal kMinimumSelection = 8;
// The bar's background is rebuilt elsewhere from an item's centre minus 24, so half of this height
// has to stay 24.
constexpr qreal kBarHeight = 48;
constexpr qreal kPillHeight = 22;
constexpr qreal kTooltipHeight = 29;

/// CGRectIntegral: the smallest rectangle on whole points holding `r`.
QRectF integral(const QRectF& r) {
    // A rectangle with neither width nor height is returned unrounded. Otherwise the edges move
    // outwards: 10.4 to 20.2 becomes 10 to 21.
    if (r.isNull()) return r;
    const qreal x0 = std::floor(r.left()), y0 = std::floor(r.top());
    return QRectF(x0, y0, std::ceil(r.right()) - x0, std::ceil(r.bottom()) - y0);
}

/// CGRectIntersection: empty (null) when the two do not meet.
QRectF intersect(const QRectF& a, const QRectF& b) {
    // Only `a` may have a negative size; `b` has to be normalized already. Rectangles that merely
    // touch give a result of zero width or height at the shared edge, so callers test isEmpty()
    // and not just null.
    const QRectF n = a.normalized();
    const qreal x0 = std::max(n.left(), b.left()), y0 = std::max(n.top(), b.top());
    const qreal x1 = std::min(n.right(), b.right()), y1 = std::min(n.bottom(), b.bottom());
    if (x1 < x0 || y1 < y0) return {};
    return QRectF(x0, y0, x1 - x0, y1 - y0);
}

/// The Material Icons glyph standing for each toolbar symbol.
char16_t symbolGlyph(const QString& name) {
    static const QHash<QString, char16_t> glyphs = {
        {QStringLiteral("rectangle"), 0xE3C6},             // crop_square
        {QStringLiteral("pencil.tip"), 0xE3C9},            // edit
        {QStringLiteral("arrow.up.right"), 0xE0B2},        // call_made
        {QStringLiteral("arrow.uturn.backward"), 0xE166},  // undo
        {QStringLiteral("ellipsis"), 0xE5D3},              // more_horiz
        {QStringLiteral("square.and.arrow.down"), 0xE171}, // save_alt
        {QStringLiteral("paperplane"), 0xE163},            // send
        {QStringLiteral("xmark"), 0xE5CD},                 // close
        {QStringLiteral("checkmark"), 0xE5CA},             // check
    };
    // Zero for an unknown name; symbolPixmap() takes it as "no glyph" and leaves the pixmap null.
    return glyphs.value(name, 0);
}

// Centres by the font's line height, not by the ink of the letters, so different texts share a
// baseline in equal boxes. The painter keeps this font and pen afterwards: a caller that goes on
// to fill shapes has to set its pen again.
void drawCentredText(QPainter& painter, const QRectF& box, const QString& text, const QColor& color, qreal size) {
    const QFont font = snapFont(size);
    const QFontMetricsF metrics(font);
    painter.setFont(font);
    painter.setPen(color);
    const qreal top = box.center().y() - metrics.height() / 2;
    painter.drawText(QRectF(box.left(), top, box.width(), metrics.height()), Qt::AlignHCenter | Qt::AlignTop | Qt::TextSingleLine,
                     text);
}

// Measures with the same snapFont() that drawCentredText() paints with, so boxes sized from it fit
// their text.
qreal textWidth(const QString& text, qreal size) { return QFontMetricsF(snapFont(size)).horizontalAdvance(text); }

}  // namespace

// The application's font in a whole pixel size, since setPixelSize() takes an int; the size has to
// round to at least 1.
QFont snapFont(qreal size) {
    QFont font = QGuiApplication::font();
    font.setPixelSize(int(std::lround(size)));
    return font;
}

// The head is 15 long and 7 to each side of the line, shrunk in proportion for lines shorter than
// 33. From (0,0) to (66,0) the base is (51,0) and the corners (51,7) and (51,-7); a line of length
// 11 gets a head 5 long. Below length 1 there is no usable direction, and the division by the
// length is avoided.
std::optional<ArrowHead> arrowHead(const QPointF& p0, const QPointF& p1) {
    const QPointF v = p1 - p0;
    const qreal length = std::hypot(v.x(), v.y());
    if (length < 1) return std::nullopt;
    const QPointF u = v / length;
    const qreal s = std::min(length / 33, 1.0);
    const QPointF base = p1 - u * 15 * s;
    return ArrowHead{p1, base, base + QPointF(-u.y(), u.x()) * 7 * s, base + QPointF(u.y(), -u.x()) * 7 * s};
}

// Shared by the live painting and the final picture. Points are view points, so the caller sets up
// the painter's transform and clip beforehand.
void drawStrokes(QPainter& painter, const QList<Stroke>& strokes) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    for (const Stroke& stroke : strokes) {
        // A pen stroke starts with a single point and has nothing to draw until the pointer moves;
        // the other kinds read points[0] and points[1] below.
        if (stroke.points.size() < 2) continue;
        const QColor color = inkColor(stroke.ink);
        QPen pen(color, inkWidth(stroke.ink), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
        painter.setPen(pen);
        painter.setBrush(Qt::NoBrush);
        if (stroke.kind == Tool::rect) {
            // The second point may lie above or left of the first, which would give a negative
            // size.
            painter.drawRect(QRectF(stroke.points[0], stroke.points[1]).normalized());
        } else if (stroke.kind == Tool::arrow) {
            const std::optional<ArrowHead> head = arrowHead(stroke.points[0], stroke.points[1]);
            if (!head) continue;
            // The shaft stops at the head's base, so its round end stays under the triangle and
            // doesn't blunt the tip.
            painter.drawLine(stroke.points[0], head->base);
            QPainterPath triangle;
            triangle.setFillRule(Qt::WindingFill);
            triangle.moveTo(head->tip);
            triangle.lineTo(head->left);
            triangle.lineTo(head->right);
            triangle.closeSubpath();
            painter.fillPath(triangle, color);
        } else {
            QPainterPath path(stroke.points[0]);
            for (qsizetype i = 1; i < stroke.points.size(); ++i) path.lineTo(stroke.points[i]);
            painter.drawPath(path);
        }
    }
    painter.restore();
}

// Places a label 4 points above `r`, or inside its top edge when there is no room in `v`. With
// r.top() at 20 and v.top() at 0, y would be -6, so it becomes 24. A label running past the right
// edge is moved left to end there.
QRectF pillRect(const QRectF& r, qreal width, const QRectF& v) {
    qreal y = r.top() - kPillHeight - 4;
    if (v.top() > y) y = r.top() + 4;
    qreal x = r.left();
    if (x + width > v.right()) x = v.right() - width;
    return QRectF(x, y, width, kPillHeight);
}

QImage SnapRender::render() const {
    // A null image is the answer for an empty selection or a missing source; copyToPasteboard()
    // relies on it to leave the clipboard alone.
    if (rect.width() < 1 || rect.height() < 1 || source.isNull()) return {};
    // Points become pixels, widened outwards: 11 to 31 points at scale 1.5 is 16.5 to 46.5, hence
    // pixels 16 to 47. The cut with source.rect() matters because QImage::copy() would fill any
    // part outside the image with empty pixels.
    const QRect pixels = integral(QRectF(rect.left() * scale, rect.top() * scale, rect.width() * scale, rect.height() * scale))
                             .toAlignedRect()
                             .intersected(source.rect());
    if (pixels.isEmpty()) return {};
    QImage crop = source.copy(pixels);
    // The copy inherits the source's ratio. Left in place, it would scale the painter below a
    // second time.
    crop.setDevicePixelRatio(1);
    if (strokes.isEmpty()) return crop;
    // A format QPainter can draw on, whatever the source's own is; without strokes the crop above
    // keeps the source format.
    QImage canvas = crop.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    QPainter painter(&canvas);
    // Scale first, then translate, so a point p lands at (p - rect.left()) * scale: with the left
    // edge at 100 and scale 2, x = 110 is drawn at pixel 20. Swapped, the offset would be
    // subtracted unscaled.
    painter.scale(scale, scale);
    painter.translate(-rect.left(), -rect.top());
    drawStrokes(painter, strokes);
    painter.end();
    return canvas;
}

// Starts with the own window left out whenever the session has a second picture. The initializers
// read m_session and not the parameter, which has been moved from by then.
ScreenshotOverlayView::ScreenshotOverlayView(std::shared_ptr<const ScreenshotSession> session, Scheduler& scheduler, QObject* parent)
    : QObject(parent), m_session(std::move(session)), m_scheduler(scheduler), m_selfExcluded(m_session->hasAltImage()) {
    // Turns the global cursor position into view points: with bounds starting at x = -1920, a
    // cursor at -100 is at 1820. The lambda holds its own copy of the bounds and doesn't depend on
    // this object.
    pointerLocation = [bounds = m_session->bounds] { return QPointF(QCursor::pos()) - bounds.topLeft(); };
}

// Defined where QMenu is a complete type, which deleting m_menu requires.
ScreenshotOverlayView::~ScreenshotOverlayView() = default;

// ---------------------------------------------------------------------------------------------
// Events

void ScreenshotOverlayView::mousePress(const QPointF& p, int clickCount) {
    // The order of these checks is the priority of a press: double click, toolbar, drawing, resize
    // handle, then a new selection. A double click copies only while no tool is active, since with
    // a tool it would be two strokes.
    if (clickCount == 2 && m_mode == Mode::preview && m_tool == Tool::none && normalizedSelection().contains(p)) {
        perform(QStringLiteral("copy"));
        return;
    }
    if (const int index = toolbarItemAt(p); index >= 0) {
        toolbarItemClicked(m_toolbar[index]);
        return;
    }
    // With a tool active, a press outside the selection is swallowed, so a stray click can't throw
    // away the selection and its strokes.
    if (m_tool != Tool::none) {
        if (normalizedSelection().contains(p)) startStroke(p);
        return;
    }
    if (const Handle handle = handleAt(p); handle != Handle::none) {
        m_activeHandle = handle;
        // resizeTo() computes each move from this fixed rectangle, not from the last result.
        m_resizeOrigin = normalizedSelection();
        m_mode = Mode::resizing;
        return;
    }
    // The press may be a plain click, so nothing changes yet. pointerMoved() turns it into a new
    // selection once it goes beyond kPressSlop; mouseRelease() otherwise drops it and the old
    // selection stays.
    if (m_mode == Mode::preview) {
        m_pendingPress = true;
        m_pressAnchor = p;
        return;
    }
    // A new selection begins with no size; until the pointer has moved far enough, releasing
    // counts as a click on the hovered rectangle.
    m_dragAnchor = p;
    m_selection = QRectF(p, QSizeF(0, 0));
    m_mode = Mode::dragging;
    redraw();
}

void ScreenshotOverlayView::pointerMoved(const QPointF& p) {
    // A stroke under way takes the move before any mode does; extendStroke() needs the list to
    // hold at least that stroke.
    if (m_strokeInProgress && !m_strokes.isEmpty()) {
        extendStroke(p);
        return;
    }
    if (m_pendingPress) {
        // Four points of travel on both axes are still a click; five on one of them start a drag.
        if (std::abs(p.x() - m_pressAnchor.x()) <= kPressSlop && std::abs(p.y() - m_pressAnchor.y()) <= kPressSlop) return;
        m_pendingPress = false;
        // The drag starts where the button went down, so the distance used up by the slop isn't
        // lost from the selection.
        m_dragAnchor = m_pressAnchor;
        m_selection = QRectF(m_pressAnchor, QSizeF(0, 0));
        m_mode = Mode::dragging;
        // The strokes and the toolbar belonged to the old selection. The switch below then runs
        // the dragging case with this same move.
        m_strokes.clear();
        m_toolbar.clear();
        m_hotItem = -1;
        cancelTooltip();
    }
    switch (m_mode) {
    case Mode::hover: hoverUpdate(p); break;
    case Mode::dragging:
        // The size is negative when dragging up or left; normalizedSelection() puts that right for
        // readers.
        m_selection = QRectF(m_dragAnchor, QSizeF(p.x() - m_dragAnchor.x(), p.y() - m_dragAnchor.y()));
        redraw();
        break;
    case Mode::preview:
    case Mode::annotating: toolbarHover(p); break;
    case Mode::resizing: resizeTo(p); break;
    }
}

void ScreenshotOverlayView::mouseRelease(const QPointF& p) {
    // The pointer never left the slop, so the existing selection is kept as it is.
    if (m_pendingPress) {
        m_pendingPress = false;
        return;
    }
    if (m_strokeInProgress) {
        endStroke();
        return;
    }
    if (m_mode == Mode::resizing) {
        // Fixes the result on whole points before the handle is let go.
        m_selection = normalizedSelection();
        m_activeHandle = Handle::none;
    } else if (m_mode == Mode::dragging) {
        // Uses the release point itself, not the last move, and cuts the selection to the view.
        m_selection = intersect(QRectF(m_dragAnchor, QSizeF(p.x() - m_dragAnchor.x(), p.y() - m_dragAnchor.y())), viewRect());
        const QRectF chosen = normalizedSelection();
        // Too small for a drag, so this was a click: it takes the rectangle last hovered.
        if (chosen.width() < kMinimumSelection || chosen.height() < kMinimumSelection) {
            const std::optional<QRectF> own = ownWindowRect();
            if (m_hoverIsGhost && own) {
                // Clicking the outline of the left-out own window puts that window back into the
                // picture and selects it. toggleOwnWindow() updates the ghost flag only in hover
                // mode, and this is still dragging, so the flag is cleared by hand below.
                toggleOwnWindow();
                m_selection = *own;
                m_hoverIsGhost = false;
            } else {
                m_selection = m_hoverRect;
            }
        }
    } else {
        return;
    }
    // The mode has to change before layoutToolbar(), which lays out nothing while dragging.
    m_mode = Mode::preview;
    layoutToolbar();
    redraw();
}

void ScreenshotOverlayView::rightMousePress() {
    // Goes back one step at a time: an active tool is put down with its strokes kept, then a
    // selection is dropped, and from hovering or dragging the overlay is cancelled.
    if (m_tool != Tool::none) {
        m_tool = Tool::none;
        m_mode = Mode::preview;
        layoutToolbar();
        redraw();
    } else if (m_mode == Mode::preview || m_mode == Mode::resizing) {
        resetToHover();
    } else {
        perform(QStringLiteral("cancel"));
    }
}

void ScreenshotOverlayView::keyPress(int key, Qt::KeyboardModifiers modifiers) {
    switch (key) {
    case Qt::Key_Escape: perform(QStringLiteral("cancel")); break;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        // Copying by key needs a settled selection, so it does nothing while hovering, dragging or
        // resizing.
        if (m_mode == Mode::preview || m_mode == Mode::annotating) perform(QStringLiteral("copy"));
        break;
    case Qt::Key_Space:
        // Left out while dragging, resizing or annotating, so the picture doesn't change under the
        // pointer in those modes.
        if (m_mode == Mode::hover || m_mode == Mode::preview) toggleOwnWindow();
        break;
    case Qt::Key_Z:
        if (modifiers & (Qt::ControlModifier | Qt::MetaModifier)) undoLastStroke();
        break;
    default: break;
    }
}

void ScreenshotOverlayView::hoverUpdate(const QPointF& p) {
    // Without a window under the pointer the whole view is the target. The first rectangle holding
    // the pointer wins, so where windows overlap the order of windowRects decides.
    QRectF target = viewRect();
    int index = -1;
    for (qsizetype i = 0; i < m_session->windowRects.size(); ++i) {
        if (m_session->windowRects[i].contains(p)) {
            target = m_session->windowRects[i];
            index = int(i);
            break;
        }
    }
    target = integral(intersect(target, viewRect()));
    // A ghost is the own window's place while the shown picture leaves that window out: it can be
    // outlined, but isn't visible.
    const bool ghost = index >= 0 && m_selfExcluded && index == m_session->selfIndex;
    // Moves within the same window change nothing that is painted, so they cause no repaint.
    if (target != m_hoverRect || ghost != m_hoverIsGhost) {
        m_hoverRect = target;
        m_hoverIsGhost = ghost;
        redraw();
    }
    setCursor(Qt::CrossCursor);
}

void ScreenshotOverlayView::toolbarHover(const QPointF& p) {
    const int index = toolbarItemAt(p);
    if (index >= 0 && index == m_hotItem) {
        setCursor(Qt::ArrowCursor);
    } else if (index >= 0) {
        // Read before m_hotItem changes and scheduleTooltip() clears the ready flag; afterwards
        // tooltipRect() no longer knows where the old tooltip has to be erased.
        const std::optional<QRectF> tooltipBefore = tooltipRect();
        m_hotItem = index;
        scheduleTooltip();
        setCursor(Qt::ArrowCursor);
        redrawToolbar(tooltipBefore);
    } else if (m_hotItem != -1) {
        const std::optional<QRectF> tooltipBefore = tooltipRect();
        m_hotItem = -1;
        cancelTooltip();
        setCursor(Qt::CrossCursor);
        redrawToolbar(tooltipBefore);
    } else {
        setCursor(Qt::CrossCursor);
    }
}

Handle ScreenshotOverlayView::handleAt(const QPointF& p) const {
    // Other modes have no handles to grab; with a tool active in particular, a press near an edge
    // must not resize.
    if (m_mode != Mode::preview) return Handle::none;
    const QRectF r = normalizedSelection();
    // For edges at 100 and 300, nearL holds from 91 to 109 and innerX strictly between 109 and
    // 291, so corner and edge zones don't overlap. An edge can be grabbed along that whole
    // stretch, not just at its painted square.
    const bool nearL = std::abs(p.x() - r.left()) <= kHandleTolerance, nearR = std::abs(p.x() - r.right()) <= kHandleTolerance;
    const bool nearT = std::abs(p.y() - r.top()) <= kHandleTolerance, nearB = std::abs(p.y() - r.bottom()) <= kHandleTolerance;
    const bool innerX = r.left() + kHandleTolerance < p.x() && p.x() < r.right() - kHandleTolerance;
    const bool innerY = r.top() + kHandleTolerance < p.y() && p.y() < r.bottom() - kHandleTolerance;
    // Corners go first, in a fixed order. In a selection 8 points on a side, the centre is within
    // reach of all four edges and yields nw.
    if (nearL && nearT) return Handle::nw;
    if (nearR && nearT) return Handle::ne;
    if (nearL && nearB) return Handle::sw;
    if (nearR && nearB) return Handle::se;
    if (innerX && nearT) return Handle::n;
    if (innerX && nearB) return Handle::s;
    if (nearL && innerY) return Handle::w;
    if (nearR && innerY) return Handle::e;
    return Handle::none;
}

void ScreenshotOverlayView::resizeTo(const QPointF& p) {
    // Only the edges belonging to the handle follow the pointer; the others come from the
    // rectangle at the press. Pulling the left edge of 100 to 300 over to 350 gives a width of
    // -50, which intersect() turns into 300 to 350, and moving back restores the original side.
    const QRectF o = m_resizeOrigin;
    qreal left = o.left(), top = o.top(), right = o.right(), bottom = o.bottom();
    const Handle h = m_activeHandle;
    if (h == Handle::nw || h == Handle::w || h == Handle::sw) left = p.x();
    if (h == Handle::ne || h == Handle::e || h == Handle::se) right = p.x();
    if (h == Handle::nw || h == Handle::n || h == Handle::ne) top = p.y();
    if (h == Handle::sw || h == Handle::s || h == Handle::se) bottom = p.y();
    m_selection = intersect(QRectF(left, top, right - left, bottom - top), viewRect());
    // The toolbar hangs on the selection's edges, so it is placed anew with each move.
    layoutToolbar();
    redraw();
}

// The selection as other code should read it: positive size, edges on whole points. m_selection
// itself can be negative or fractional during a drag.
QRectF ScreenshotOverlayView::normalizedSelection() const { return integral(m_selection.normalized()); }

std::optional<QRectF> ScreenshotOverlayView::ownWindowRect() const {
    // Needs both a second picture and a valid index into windowRects; without them there is no own
    // window to bring back.
    if (!m_session->hasAltImage() || m_session->selfIndex < 0 || m_session->selfIndex >= m_session->windowRects.size())
        return std::nullopt;
    return integral(intersect(m_session->windowRects[m_session->selfIndex], viewRect()));
}

void ScreenshotOverlayView::toggleOwnWindow() {
    if (!m_session->hasAltImage()) return;
    m_selfExcluded = !m_selfExcluded;
    // The pointer hasn't moved, so no hoverUpdate() will follow: whether the rectangle under it is
    // now a ghost has to be worked out here, with the same first-match rule.
    if (m_mode == Mode::hover) {
        const QPointF p = pointerLocation();
        m_hoverIsGhost = false;
        for (qsizetype i = 0; i < m_session->windowRects.size(); ++i) {
            if (m_session->windowRects[i].contains(p)) {
                m_hoverIsGhost = m_selfExcluded && i == m_session->selfIndex;
                break;
            }
        }
    }
    // The background picture changes everywhere, not just around the selection.
    redrawAll();
}

// Drops the selection with its strokes and tool, but keeps the pen's ink and the choice about the
// own window.
void ScreenshotOverlayView::resetToHover() {
    m_mode = Mode::hover;
    m_tool = Tool::none;
    m_strokes.clear();
    m_strokeInProgress = false;
    m_pendingPress = false;
    m_activeHandle = Handle::none;
    m_selection = QRectF();
    // Emptied so that hoverUpdate() sees a change and repaints even when the pointer is over the
    // same window as before.
    m_hoverRect = QRectF();
    m_toolbar.clear();
    m_hotItem = -1;
    cancelTooltip();
    // Highlights the window under the pointer at once instead of waiting for a move. It has to
    // come after the resets: a leftover stroke or pending press would take the call away from
    // hover mode.
    pointerMoved(pointerLocation());
    redraw();
}

// ---------------------------------------------------------------------------------------------
// Strokes

void ScreenshotOverlayView::startStroke(const QPointF& p) {
    Stroke stroke;
    stroke.kind = m_tool;
    // The chosen ink applies to the pen alone; rectangles and arrows are red.
    stroke.ink = m_tool == Tool::pen ? m_penInk : Ink::red;
    // A pen stroke grows by appending points. The other kinds hold exactly a start and an end, and
    // the end is replaced on each move.
    stroke.points = m_tool == Tool::pen ? QList<QPointF>{p} : QList<QPointF>{p, p};
    m_strokes.append(stroke);
    m_strokeInProgress = true;
    redraw();
}

void ScreenshotOverlayView::extendStroke(const QPointF& point) {
    // Keeps the stroke inside the selection. The inner std::max makes sure the upper bound isn't
    // below the lower one, for which std::clamp is undefined.
    const QRectF r = normalizedSelection();
    const QPointF p(std::clamp(point.x(), r.left(), std::max(r.left(), r.right())),
                    std::clamp(point.y(), r.top(), std::max(r.top(), r.bottom())));
    Stroke& stroke = m_strokes.last();
    QRectF changed;
    if (stroke.kind == Tool::pen) {
        // A pen move adds one segment, so that is all that changed. A rectangle or arrow has to
        // cover its old shape as well as its new one, or the old outline would stay on screen.
        changed = QRectF(stroke.points.last(), p).normalized();
        stroke.points.append(p);
    } else {
        changed = QRectF(stroke.points[0], stroke.points[1]).normalized().united(QRectF(stroke.points[0], p).normalized());
        stroke.points[1] = p;
    }
    // Strokes never leave the selection, and a move only changes the newest one: only that
    // part is painted again (the arrow's head reaches 7 points past its line).
    const qreal margin = inkWidth(stroke.ink) / 2 + (stroke.kind == Tool::arrow ? 9 : 2);
    // Goes straight to dirty() without touching m_paintedChrome, as the border, label and toolbar
    // are where they were.
    const QRectF area = intersect(changed.adjusted(-margin, -margin, margin, margin), r);
    if (!area.isEmpty()) Q_EMIT dirty(area);
}

void ScreenshotOverlayView::endStroke() {
    m_strokeInProgress = false;
    if (!m_strokes.isEmpty()) {
        // A click without movement leaves a one-point pen line or a shape whose ends coincide. It
        // is removed so that it doesn't take up an undo step.
        const Stroke& last = m_strokes.last();
        if (last.points.size() < 2 || (last.kind != Tool::pen && last.points[0] == last.points[1])) m_strokes.removeLast();
    }
    // Laid out again because the undo button is enabled only while strokes exist.
    layoutToolbar();
    redraw();
}

void ScreenshotOverlayView::undoLastStroke() {
    if (!m_strokes.isEmpty()) m_strokes.removeLast();
    layoutToolbar();
    redraw();
}

// ---------------------------------------------------------------------------------------------
// Toolbar

void ScreenshotOverlayView::layoutToolbar() {
    // The bar is rebuilt from nothing each time; a tooltip belonging to the old items is taken
    // down with it.
    cancelTooltip();
    m_toolbar.clear();
    if (m_mode == Mode::hover || m_mode == Mode::dragging) return;
    const QRectF s = normalizedSelection();
    if (s.width() < 1 || s.height() < 1) return;

    // Items are collected with their sizes first, because the bar's total width has to be known
    // before the first one can be placed.
    struct Pending {
        ToolbarItem item;
        bool dividerBefore = false;
        QSizeF size{34, 34};
    };
    QList<Pending> pending;
    auto button = [&](const char* symbol, const QString& action, const QString& tooltip, bool selected, bool divider = false) {
        Pending p;
        p.item.symbol = QLatin1String(symbol);
        p.item.action = action;
        p.item.tooltip = tooltip;
        p.item.selected = selected;
        p.dividerBefore = divider;
        pending.append(p);
    };
    auto chip = [&](const QString& label, const QString& action, const QString& id, const QString& tooltip, bool divider) {
        Pending p;
        p.item.label = label;
        p.item.action = action;
        p.item.directiveId = id;
        p.item.tooltip = tooltip;
        p.item.isChip = true;
        p.dividerBefore = divider;
        // The text's width rounded up plus 12 points on each side: a label 40.3 wide gives a chip
        // of 65.
        p.size = QSizeF(std::ceil(textWidth(label, 13)) + 24, 28);
        pending.append(p);
    };
    auto swatch = [&](Ink ink, const char* action, const QString& tooltip) {
        Pending p;
        p.item.action = QLatin1String(action);
        p.item.tooltip = tooltip;
        p.item.isSwatch = true;
        p.item.ink = ink;
        p.item.selected = m_penInk == ink;
        p.size = QSizeF(30, 34);
        pending.append(p);
    };

    button("rectangle", QStringLiteral("tool_rect"), labels.rect, m_tool == Tool::rect);
    button("pencil.tip", QStringLiteral("tool_pen"), labels.pen, m_tool == Tool::pen);
    // The ink choices exist only while the pen is active, so picking the pen widens the bar and
    // can move it.
    if (m_tool == Tool::pen) {
        swatch(Ink::red, "ink_red", labels.penRed);
        swatch(Ink::white, "ink_white", labels.penWhite);
        swatch(Ink::mask, "ink_mask", labels.penMask);
    }
    button("arrow.up.right", QStringLiteral("tool_arrow"), labels.arrow, m_tool == Tool::arrow);
    button("arrow.uturn.backward", QStringLiteral("undo"), labels.undo, false);
    // The first three chips get a place on the bar. showOverflowMenu() lists the rest from index
    // 3, so the two limits have to change together.
    for (qsizetype i = 0; i < std::min<qsizetype>(3, chips.size()); ++i) {
        const SnapChip& c = chips[i];
        QString tooltip = labels.sendPrefix + QLatin1Char(' ') + c.agent;
        if (!c.caption.isEmpty()) tooltip += QStringLiteral(" ·「") + c.caption + QStringLiteral("」");
        chip(c.name, QStringLiteral("directive"), c.id, tooltip, i == 0);
    }
    // With at least one chip the menu button is there even if nothing overflows, since the menu
    // also holds the manage entry. With none, a chip for adding one takes its place.
    if (!chips.isEmpty()) button("ellipsis", QStringLiteral("more"), labels.more, false);
    else chip(labels.addDirective, QStringLiteral("addDirective"), QString(), labels.addDirective, true);
    button("square.and.arrow.down", QStringLiteral("save"), labels.save, false, true);
    if (sendToCurrent) button("paperplane", QStringLiteral("sendToCurrent"), labels.sendToCurrent, false);
    else button("paperplane", QStringLiteral("sendTo"), labels.sendTo, false);
    button("xmark", QStringLiteral("cancel"), labels.cancel, false);
    button("checkmark", QStringLiteral("copy"), labels.copy, false);

    // Eight points of padding at each end, 4 between items and 21 before one that starts a group:
    // three buttons of 34 make 8 + 34 + 4 + 34 + 4 + 34 + 8 = 126. The placing loop below has to
    // use the same gaps.
    qreal width = 8;
    for (qsizetype i = 0; i < pending.size(); ++i) {
        if (i > 0) width += pending[i].dividerBefore ? 21 : 4;
        width += pending[i].size.width();
    }
    width += 8;

    const QRectF v = visibleScreenFrame(s, m_session->bounds);
    QRectF inner = v.adjusted(8, 8, -8, -8);
    // A frame narrower or lower than the two margins would give a negative size and upset the
    // limits below.
    if (inner.width() < 0) inner.setWidth(0);
    if (inner.height() < 0) inner.setHeight(0);
    // Lines the bar's right end up with the selection's, then pushes it into the frame. When the
    // bar is wider than the frame, the left margin wins: right edge 300 and width 500 give -200,
    // which becomes 8 in a frame starting at 0.
    qreal x = s.right() - width;
    x = std::min(std::max(x, inner.left()), std::max(inner.left(), inner.right() - width));
    // Tries below the selection, then above, then inside its lower edge. In a frame from 0 to 800,
    // a selection from 40 to 760 fails below (768 + 48 is over 792) and above (-16 is under 8), so
    // the bar goes to 760 - 56 = 704.
    qreal y = s.bottom() + 8;
    m_toolbarAbove = false;
    if (y + kBarHeight > inner.bottom()) {
        y = s.top() - 8 - kBarHeight;
        if (y >= inner.top()) {
            // Set only for a bar outside the top edge; tooltipRect() then opens upwards, away from
            // the selection.
            m_toolbarAbove = true;
        } else {
            y = s.bottom() - 8 - kBarHeight;
            y = std::min(std::max(y, inner.top()), std::max(inner.top(), inner.bottom() - kBarHeight));
        }
    }

    qreal cursor = x + 8;
    for (qsizetype i = 0; i < pending.size(); ++i) {
        if (i > 0) cursor += pending[i].dividerBefore ? 21 : 4;
        ToolbarItem item = pending[i].item;
        const QSizeF size = pending[i].size;
        // Centred in the bar's height: a button of 34 starts 7 below the top, a chip of 28 starts
        // 10 below.
        item.rect = QRectF(cursor, y + (kBarHeight - size.height()) / 2, size.width(), size.height());
        // Undo is the one item that can be disabled, while there is no stroke to take back.
        item.enabled = item.action != QLatin1String("undo") || !m_strokes.isEmpty();
        m_toolbar.append(item);
        cursor += size.width();
    }
}

// Index of the item under `p`, or -1. The bar's padding and the gaps between items belong to no
// item. Disabled items are found too; toolbarItemClicked() turns them away.
int ScreenshotOverlayView::toolbarItemAt(const QPointF& p) const {
    for (qsizetype i = 0; i < m_toolbar.size(); ++i)
        if (m_toolbar[i].rect.contains(p)) return int(i);
    return -1;
}

// `item` refers into m_toolbar, which layoutToolbar() clears, so neither it nor `action` may be
// read after that call.
void ScreenshotOverlayView::toolbarItemClicked(const ToolbarItem& item) {
    if (!item.enabled) return;
    const QString& action = item.action;
    if (action == QLatin1String("tool_rect") || action == QLatin1String("tool_pen") || action == QLatin1String("tool_arrow")) {
        const Tool t = action == QLatin1String("tool_rect") ? Tool::rect : action == QLatin1String("tool_pen") ? Tool::pen : Tool::arrow;
        // A click on the active tool puts it down and returns to the preview, where the handles
        // work again.
        if (m_tool == t) {
            m_tool = Tool::none;
            m_mode = Mode::preview;
        } else {
            m_tool = t;
            m_mode = Mode::annotating;
        }
        layoutToolbar();
        redraw();
    } else if (action.startsWith(QLatin1String("ink_"))) {
        m_penInk = action == QLatin1String("ink_white") ? Ink::white : action == QLatin1String("ink_mask") ? Ink::mask : Ink::red;
        layoutToolbar();
        redraw();
    } else if (action == QLatin1String("undo")) {
        undoLastStroke();
    } else if (action == QLatin1String("more")) {
        showOverflowMenu(item.rect);
    } else {
        // Whatever wasn't handled above ends the overlay with that action.
        perform(action, item.directiveId);
    }
}

// Restarts the one-second wait, so the tooltip appears only after the pointer has rested on one
// item. When the timer fires, the state is checked again, because the view may be gone or the
// pointer may have left the bar.
void ScreenshotOverlayView::scheduleTooltip() {
    cancelTooltip();
    QPointer<ScreenshotOverlayView> self(this);
    m_tooltipWork = m_scheduler.singleShot(std::chrono::milliseconds(1000), this, [self] {
        if (!self || self->m_hotItem < 0 || self->m_tooltipReady) return;
        self->m_tooltipReady = true;
        // By now chromeBounds() includes the tooltip, so an ordinary redraw() covers it.
        self->redraw();
    });
}

// Hides the tooltip and stops a pending one, but paints nothing: the caller repaints, and has to
// take tooltipRect() beforehand if it needs the old place.
void ScreenshotOverlayView::cancelTooltip() {
    m_tooltipReady = false;
    m_tooltipWork.cancel();
}

void ScreenshotOverlayView::showOverflowMenu(const QRectF& rect) {
    // Held in a member so that the menu outlives this call; the next opening replaces it.
    m_menu = std::make_unique<QMenu>();
    if (chips.size() > 3) {
        for (qsizetype i = 3; i < chips.size(); ++i) {
            QAction* entry = m_menu->addAction(chips[i].name);
            const int tag = int(i);
            connect(entry, &QAction::triggered, this, [this, tag] {
                // The entry stores an index, checked against the list when it is chosen, since
                // `chips` may have become shorter while the menu was open.
                if (tag >= 0 && tag < chips.size()) perform(QStringLiteral("directive"), chips[tag].id);
            });
        }
        m_menu->addSeparator();
    }
    QAction* manage = m_menu->addAction(labels.manage);
    connect(manage, &QAction::triggered, this, [this] { perform(QStringLiteral("manage")); });
    // Hands over the button's lower left corner in view points; showing the menu is up to the
    // callback, and without one nothing opens.
    if (popupMenu) popupMenu(*m_menu, QPointF(rect.left(), rect.bottom()));
}

// ---------------------------------------------------------------------------------------------
// Results

void ScreenshotOverlayView::perform(const QString& action, const QString& directiveId) {
    // The first action wins. A later one, such as Escape right after a copy, is dropped, so
    // onAction hears of one ending at most.
    if (m_finished) return;
    m_finished = true;
    SnapOutcome outcome{action, directiveId, std::nullopt};
    if (action == QLatin1String("copy")) {
        // The copy is rendered and put on the clipboard here, so its outcome carries no render.
        copyToPasteboard();
    } else if (action != QLatin1String("cancel") && action != QLatin1String("manage") && action != QLatin1String("addDirective")) {
        // Actions such as "save", "sendTo" or "directive" carry the ingredients of the picture,
        // not the finished image; the receiver decides when to render.
        outcome.render = snapRender();
    }
    // Comes last, so no member is touched after the handler has run.
    if (onAction) onAction(std::move(outcome));
}

// Gathers everything the picture depends on into a value that doesn't refer back to the view.
// QImage shares its pixels, so this is cheap even for a large screen.
SnapRender ScreenshotOverlayView::snapRender() const {
    SnapRender render;
    render.source = m_selfExcluded && m_session->hasAltImage() ? m_session->altImage : m_session->image;
    render.rect = intersect(normalizedSelection(), viewRect());
    render.scale = m_session->scale;
    render.strokes = m_strokes;
    return render;
}

QImage ScreenshotOverlayView::renderSelection() const { return snapRender().render(); }

bool ScreenshotOverlayView::copyToPasteboard() const {
    const QImage image = renderSelection();
    // Nothing to copy leaves the clipboard's present content untouched.
    if (image.isNull()) return false;
    QGuiApplication::clipboard()->setImage(image);
    return true;
}

// ---------------------------------------------------------------------------------------------
// Drawing

void ScreenshotOverlayView::setCursor(Qt::CursorShape shape) {
    // Called on each hover move, so the signal goes out only when the shape really changes.
    if (shape == m_cursor) return;
    m_cursor = shape;
    Q_EMIT cursorChanged(shape);
}

// The rectangle that is outlined and shown without the veil: the hovered window while hovering,
// the selection in the other modes.
QRectF ScreenshotOverlayView::chromeRect() const {
    const QRectF r = m_mode == Mode::hover ? m_hoverRect : normalizedSelection();
    return intersect(r, viewRect());
}

// Covers what is drawn around the outlined rectangle: border, handles, label, toolbar and tooltip.
// Anything new painted outside it has to be added here, or redraw() will leave traces of it
// behind.
QRectF ScreenshotOverlayView::chromeBounds() const {
    const QRectF r = chromeRect();
    if (r.isEmpty()) return {};
    // The border and the handles reach a few points past the rectangle.
    QRectF area = r.adjusted(-6, -6, 6, 6);
    if (const std::optional<QRectF> pill = labelPillRect()) area = area.united(pill->adjusted(-2, -2, 2, 2));
    if (m_mode == Mode::hover && m_hoverIsGhost) area = area.united(r);
    if (!m_toolbar.isEmpty())
        area = area.united(QRectF(m_toolbar.first().rect.left() - 8, m_toolbar.first().rect.center().y() - 24,
                                  m_toolbar.last().rect.right() - m_toolbar.first().rect.left() + 16, kBarHeight)
                               .adjusted(-2, -2, 2, 2));
    if (const std::optional<QRectF> tip = tooltipRect()) area = area.united(tip->adjusted(-2, -2, 2, 2));
    return area;
}

// Repaints the union of the old and new areas. When a selection shrinks from 300 to 200 wide, the
// old area is what erases the border and handles left in the outer 100.
void ScreenshotOverlayView::redraw() {
    const QRectF now = chromeBounds();
    const QRectF area = now.united(m_paintedChrome);
    m_paintedChrome = now;
    if (!area.isEmpty()) Q_EMIT dirty(area);
}

// For hover changes on the bar: repaints the bar and the old and new tooltip instead of the whole
// selection.
void ScreenshotOverlayView::redrawToolbar(const std::optional<QRectF>& tooltipBefore) {
    if (m_toolbar.isEmpty()) return redraw();
    const QRectF first = m_toolbar.first().rect, last = m_toolbar.last().rect;
    QRectF area = QRectF(first.left() - 8, first.center().y() - 24, last.right() - first.left() + 16, kBarHeight).adjusted(-2, -2, 2, 2);
    if (tooltipBefore) area = area.united(tooltipBefore->adjusted(-2, -2, 2, 2));
    if (const std::optional<QRectF> tip = tooltipRect()) area = area.united(tip->adjusted(-2, -2, 2, 2));
    // Adds to the remembered area instead of replacing it, because parts of the old one may not
    // have been repainted here; the next redraw() still has to cover them.
    m_paintedChrome = chromeBounds().united(m_paintedChrome);
    Q_EMIT dirty(area);
}

void ScreenshotOverlayView::redrawAll() {
    // The whole view is repainted, so earlier areas can be forgotten.
    m_paintedChrome = chromeBounds();
    Q_EMIT dirty(viewRect());
}

const QImage& ScreenshotOverlayView::picture() const {
    return m_selfExcluded && m_session->hasAltImage() ? m_session->altImage : m_session->image;
}

const QImage& ScreenshotOverlayView::veiledPicture() const {
    // One cached copy for each of the two pictures, so switching the own window on and off blends
    // each just once.
    const int index = m_selfExcluded && m_session->hasAltImage() ? 1 : 0;
    if (m_veiled[index].isNull()) {
        // The veil over a frozen picture never changes, so it is blended once per picture; each
        // move then only copies pixels.
        QImage veiled = picture().convertToFormat(QImage::Format_RGB32);
        QPainter painter(&veiled);
        painter.fillRect(veiled.rect(), veil());
        painter.end();
        veiled.setDevicePixelRatio(m_session->scale);
        m_veiled[index] = veiled;
    }
    return m_veiled[index];
}

// Where the label goes, with 6 points on each side of its text. The texts and the font size have
// to match paintLabel(), or the box won't fit what is drawn in it.
std::optional<QRectF> ScreenshotOverlayView::labelPillRect() const {
    const QRectF r = chromeRect();
    if (r.isEmpty()) return std::nullopt;
    const QRectF v = visibleScreenFrame(r, m_session->bounds);
    if (m_mode == Mode::hover && m_hoverIsGhost) return pillRect(r, textWidth(QStringLiteral("Ostrel"), 12) + 12, v);
    // The size is given in view points: a selection of 200 × 100 says so even when it renders to
    // 400 × 200 pixels at scale 2.
    const QString text = QStringLiteral("%1 × %2").arg(std::lround(r.width())).arg(std::lround(r.height()));
    return pillRect(r, textWidth(text, 12) + 12, v);
}

std::optional<QRectF> ScreenshotOverlayView::tooltipRect() const {
    // m_hotItem can outlast the layout it was found in, so it is checked against the present
    // number of items.
    if (!m_tooltipReady || m_hotItem < 0 || m_hotItem >= m_toolbar.size()) return std::nullopt;
    const ToolbarItem& item = m_toolbar[m_hotItem];
    // The chip for adding a directive has its tooltip's text as its label already.
    if (item.tooltip.isEmpty() || item.action == QLatin1String("addDirective")) return std::nullopt;
    const qreal width = textWidth(item.tooltip, 13) + 14;
    const QRectF v = visibleScreenFrame(item.rect, m_session->bounds);
    qreal x = item.rect.center().x() - width / 2;
    // Centred on the item, then kept in the frame: 100 wide around x = 780 in a frame ending at
    // 800 starts at 700 instead of 730. The left edge wins if the text is wider than the frame.
    x = std::min(std::max(v.left(), v.right() - width), std::max(v.left(), x));
    // Opens on the side of the bar away from the selection, and flips when that side has no room:
    // above an item at y = 30 it would start at -5, so it goes below.
    qreal y = m_toolbarAbove ? item.rect.top() - kTooltipHeight - 6 : item.rect.bottom() + 6;
    if (v.top() > y) y = item.rect.bottom() + 6;
    if (y + kTooltipHeight > v.bottom()) y = item.rect.top() - kTooltipHeight - 6;
    return QRectF(x, y, width, kTooltipHeight);
}

// Paints from the back to the front: veiled picture, plain picture, strokes, border and label,
// toolbar, tooltip. `clip` is in view points; `source` turns an area into the matching pixels of
// the image.
void ScreenshotOverlayView::paint(QPainter& painter, const QRectF& clip) {
    const QRectF view = viewRect();
    const QRectF r = chromeRect();
    const qreal scale = m_session->scale;
    const QRectF area = intersect(clip, view);
    if (area.isEmpty()) return;
    auto source = [scale](const QRectF& rect) {
        return QRectF(rect.left() * scale, rect.top() * scale, rect.width() * scale, rect.height() * scale);
    };
    // The veiled picture everywhere, the plain one inside the selection.
    painter.drawImage(area, veiledPicture(), source(area));
    if (r.isEmpty()) return;
    const QRectF inside = intersect(r, area);
    if (!inside.isEmpty()) painter.drawImage(inside, picture(), source(inside));

    if (!m_strokes.isEmpty()) {
        painter.save();
        // Strokes keep their points when the selection is made smaller, so the ones now partly
        // outside are cut at its edge. Intersecting keeps the clip the painter came with.
        painter.setClipRect(r, Qt::IntersectClip);
        drawStrokes(painter, m_strokes);
        painter.restore();
    }

    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    QPen border(accent(), 2);
    if (m_mode == Mode::hover && m_hoverIsGhost) border.setDashPattern({3, 2});  // 6 on, 4 off at width 2
    painter.setPen(border);
    painter.setBrush(Qt::NoBrush);
    // A pen 2 wide reaches 1 to each side of its path; moved in by 1, the border's outer edge lies
    // exactly on the rectangle.
    painter.drawRect(r.adjusted(1, 1, -1, -1));
    if (m_mode == Mode::preview || m_mode == Mode::resizing) {
        const QPointF points[] = {{r.left(), r.top()},      {r.center().x(), r.top()},    {r.right(), r.top()},
                                  {r.right(), r.center().y()}, {r.right(), r.bottom()}, {r.center().x(), r.bottom()},
                                  {r.left(), r.bottom()},   {r.left(), r.center().y()}};
        // Eight squares of 7 points, centred on the corners and the middles of the edges.
        for (const QPointF& point : points) painter.fillRect(QRectF(point - QPointF(3.5, 3.5), QSizeF(7, 7)), accent());
    }
    paintLabel(painter, r);
    painter.restore();
    // After the strokes and border, so that a bar placed inside the selection stays readable.
    paintToolbar(painter);
    paintTooltip(painter);
}

void ScreenshotOverlayView::paintLabel(QPainter& painter, const QRectF& r) {
    const std::optional<QRectF> pill = labelPillRect();
    if (!pill) return;
    painter.setPen(Qt::NoPen);
    if (m_mode == Mode::hover && m_hoverIsGhost) {
        painter.setBrush(accent());
        painter.drawRoundedRect(*pill, 4, 4);
        drawCentredText(painter, *pill, QStringLiteral("Ostrel"), Qt::white, 12);
        // The explanation in the middle of the ghost is optional; without its text only the name
        // label is shown.
        if (labels.selfHint.isEmpty()) return;
        const bool second = !labels.selfHintKey.isEmpty();
        const qreal width = std::max(textWidth(labels.selfHint, 13), second ? textWidth(labels.selfHintKey, 11) : 0.0) + 24;
        // One line of 22 with 7 above and below makes 36; a second line of 19 makes 55 and starts
        // at 7 + 22 = 29.
        const qreal height = 22 + (second ? 19 : 0) + 14;
        const QRectF box(r.center().x() - width / 2, r.center().y() - height / 2, width, height);
        // drawCentredText() left a text pen behind, which would outline the box.
        painter.setPen(Qt::NoPen);
        painter.setBrush(card());
        painter.drawRoundedRect(box, 5, 5);
        drawCentredText(painter, QRectF(box.left(), box.top() + 7, width, 22), labels.selfHint, panelText(), 13);
        if (second) drawCentredText(painter, QRectF(box.left(), box.top() + 29, width, 19), labels.selfHintKey, panelTextDim(), 11);
        return;
    }
    painter.setBrush(panel());
    painter.drawRoundedRect(*pill, 4, 4);
    drawCentredText(painter, *pill, QStringLiteral("%1 × %2").arg(std::lround(r.width())).arg(std::lround(r.height())), panelText(), 12);
}

// Draws a symbol once for each name, colour and ratio. The reference points into m_symbolCache, so
// it has to be used before the next call, which may insert.
const QPixmap& ScreenshotOverlayView::symbolPixmap(const QString& name, const QColor& color, qreal ratio) {
    const QString key = name + QLatin1Char('|') + color.name(QColor::HexArgb) + QLatin1Char('|') + QString::number(ratio);
    auto it = m_symbolCache.find(key);
    if (it != m_symbolCache.end()) return *it;
    // Stays null when the name or the font's glyph is missing. That result is cached as well, so
    // the font isn't asked again on each repaint.
    QPixmap pixmap;
    if (const char16_t glyph = symbolGlyph(name)) {
        QFont font(QStringLiteral("Material Icons"));
        font.setPixelSize(20);
        // Asks the font itself, because drawing the text could otherwise fall back to another font
        // or a placeholder box.
        if (QRawFont::fromFont(font).supportsCharacter(char32_t(glyph))) {
            // At ratio 2 this is 40 × 40 pixels, and the ratio set next lets the painter go on
            // working in 20 × 20 points.
            pixmap = QPixmap(QSize(20, 20) * ratio);
            pixmap.setDevicePixelRatio(ratio);
            pixmap.fill(Qt::transparent);
            QPainter p(&pixmap);
            p.setRenderHint(QPainter::Antialiasing);
            p.setFont(font);
            p.setPen(color);
            p.drawText(QRectF(0, 0, 20, 20), Qt::AlignCenter, QString(QChar(glyph)));
        }
    }
    return *m_symbolCache.insert(key, pixmap);
}

void ScreenshotOverlayView::paintToolbar(QPainter& painter) {
    if (m_toolbar.isEmpty()) return;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF first = m_toolbar.first().rect, last = m_toolbar.last().rect;
    painter.setPen(Qt::NoPen);
    painter.setBrush(panel());
    // The background isn't stored; it is derived from the first and last items, with the 8 points
    // of padding that layoutToolbar() put around them.
    painter.drawRoundedRect(QRectF(first.left() - 8, first.center().y() - 24, last.right() - first.left() + 16, kBarHeight), 8, 8);
    const qreal ratio = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
    for (qsizetype i = 0; i < m_toolbar.size(); ++i) {
        const ToolbarItem& item = m_toolbar[i];
        // A disabled item shows no highlight under the pointer.
        const bool hot = i == m_hotItem && item.enabled;
        if (item.isChip && item.action == QLatin1String("addDirective")) {
            QPen pen(accent(), 1);
            pen.setDashPattern({3, 2});
            painter.setPen(pen);
            painter.setBrush(Qt::NoBrush);
            painter.drawRoundedRect(item.rect.adjusted(0.5, 0.5, -0.5, -0.5), 6, 6);
            drawCentredText(painter, item.rect, item.label, accent(), 13);
        } else if (item.isChip) {
            painter.setPen(Qt::NoPen);
            painter.setBrush(hot ? accentHover() : accent());
            painter.drawRoundedRect(item.rect, 6, 6);
            drawCentredText(painter, item.rect, item.label, Qt::white, 13);
        } else if (item.isSwatch) {
            painter.setPen(Qt::NoPen);
            if (hot) {
                painter.setBrush(hoverFill());
                painter.drawRoundedRect(item.rect, 5, 5);
            }
            // The dots hint at the inks' widths but aren't equal to them; the largest still leaves
            // room for the ring of a selected swatch.
            const qreal diameter = item.ink == Ink::red ? 8 : item.ink == Ink::white ? 12 : 17;
            const QRectF circle(item.rect.center() - QPointF(diameter / 2, diameter / 2), QSizeF(diameter, diameter));
            painter.setPen(QPen(panelText(), 1));
            painter.setBrush(inkColor(item.ink));
            painter.drawEllipse(circle.adjusted(0.5, 0.5, -0.5, -0.5));
            if (item.selected) {
                painter.setPen(QPen(panelText(), 2));
                painter.setBrush(Qt::NoBrush);
                painter.drawEllipse(circle.adjusted(-3, -3, 3, 3));
            }
        } else {
            // The item before may have left a text or outline pen on the painter.
            painter.setPen(Qt::NoPen);
            if (hot) {
                painter.setBrush(hoverFill());
                painter.drawRoundedRect(item.rect, 5, 5);
            }
            QColor icon = item.enabled ? panelText() : panelTextDim();
            // Painted over the hover fill, so a selected tool keeps its accent colour under the
            // pointer.
            if (item.selected) {
                painter.setBrush(accent());
                painter.drawRoundedRect(item.rect, 5, 5);
                icon = item.enabled ? QColor(Qt::white) : panelTextDim();
            }
            const QPixmap& symbol = symbolPixmap(item.symbol, icon, ratio);
            if (!symbol.isNull()) {
                // Back from pixels to points: a pixmap of 40 at ratio 2 is drawn 20 wide.
                const QSizeF size = QSizeF(symbol.size()) / symbol.devicePixelRatio();
                painter.drawPixmap(QRectF(item.rect.center() - QPointF(size.width() / 2, size.height() / 2), size), symbol,
                                   QRectF(symbol.rect()));
            }
        }
    }
    painter.restore();
}

void ScreenshotOverlayView::paintTooltip(QPainter& painter) {
    const std::optional<QRectF> box = tooltipRect();
    if (!box) return;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(card());
    painter.drawRoundedRect(*box, 5, 5);
    // tooltipRect() returned a box, so m_hotItem is known to be a valid index.
    drawCentredText(painter, *box, m_toolbar[m_hotItem].tooltip, panelText(), 13);
    painter.restore();
}

}  // namespace ostrel::host
