/*
 * Lays a column of sample bubbles over a wallpaper canvas by putting both in the same grid cell.
 * Bubbles hold a function for their colours, not the colours, and ask it at each paint, so a
 * repaint is enough after a change. The entry is kept twice, in the canvas for the picture and
 * here for the outgoing bubble, and setWallpaper() must renew both.
 */
#include "app/features/chat/presentation/wallpaper/chat_surface_preview.h"

#include "app/core/theme/app_text_styles.h"
#include "app/core/theme/attachment_colors.h"
#include "app/core/theme/bubble_colors.h"
#include "app/core/theme/theme_context.h"
#include "app/core/widgets/kit_paint.h"
#include "app/core/widgets/theme_follow.h"
#include "app/features/chat/presentation/wallpaper/chat_wallpaper_canvas.h"
#include "app/l10n/app_localizations.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QFontMetricsF>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>
#include <cmath>
#include <functional>

namespace ostrel {

SurfaceBubbleLook chatSurfaceOwnBubble(const WallpaperEntry* entry, Brightness brightness, const AppPalette& palette) {
    // An entry alone is not enough: one whose palette is not in effect gives the same colours as
    // no wallpaper. The null test has to come first.
    if (entry && entry->paletteInEffect()) {
        return {AttachmentColors::wallpaperFill(entry->derived.rolesFor(brightness).container), palette.hairline};
    }
    return {palette.bubbleOutgoing, palette.bubbleOutgoingBorder};
}

/// A sample bubble: its text on a rounded fill with a 1-wide border, at most 300 wide, as tall as
/// the text wraps.
class ChatSurfacePreview::Bubble : public QWidget {
public:
    Bubble(QString text, std::function<SurfaceBubbleLook()> look, QWidget* parent)
        : QWidget(parent), m_text(std::move(text)), m_look(std::move(look)) {
        // Fixed both ways, so the layout gives the bubble the size from sizeHint() and does not
        // stretch it across the column.
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
        followTheme(this, [this] {
            setFont(ThemeContext::instance().font(AppTextStyles::bodyMedium()));
            // A new font can wrap the text differently, so the layout must ask for the size again;
            // update() covers a change of colour alone.
            updateGeometry();
            update();
        });
    }
    SurfaceBubbleLook look() const { return m_look(); }
    const QString& text() const { return m_text; }

    QSize sizeHint() const override {
        // Text wraps within 300 - 2 * 14 = 272; the 10000 only leaves the height open. Text
        // measured at 100 by 18 gives a bubble of 129 by 42, the extra 1 leaving a spare pixel so
        // that drawing does not wrap earlier than measuring did.
        const QRect text = QFontMetrics(font()).boundingRect(QRect(0, 0, kMaxWidth - 2 * kPadX, 10000),
                                                             Qt::TextWordWrap, m_text);
        return {text.width() + 2 * kPadX + 1, text.height() + 2 * kPadY};
    }
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent*) override {
        const SurfaceBubbleLook colours = look();
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // The half-pixel inset puts the box edge on pixel centres: a 1-wide line centred there
        // fills the outermost pixels and is not cut by the widget's edge.
        paintBoxDecoration(painter, QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5),
                           {.color = colours.fill, .radius = 16, .borderColor = colours.border, .borderWidth = 1});
        painter.setPen(ThemeContext::instance().palette().textPrimary);
        // Padding and wrap flag must match those in sizeHint(), or the text would break into other
        // lines than the height was computed for.
        painter.drawText(rect().adjusted(kPadX, kPadY, -kPadX, -kPadY), Qt::TextWordWrap, m_text);
    }

private:
    static constexpr int kMaxWidth = 300;
    static constexpr int kPadX = 14;
    static constexpr int kPadY = 12;
    QString m_text;
    std::function<SurfaceBubbleLook()> m_look;
};

namespace {

/// The fully rounded time pill between the two bubbles.
class SurfaceTimePill : public QLabel {
public:
    SurfaceTimePill(const QString& text, QWidget* parent) : QLabel(text, parent) {
        // The label adds these margins to its size hint, which makes the room for the pill around
        // the text.
        setContentsMargins(12, 4, 12, 4);
        followTheme(this, [this] {
            setFont(ThemeContext::instance().font(AppTextStyles::labelSmall()));
            QPalette colours = palette();
            colours.setColor(QPalette::WindowText, ThemeContext::instance().palette().textSecondary);
            setPalette(colours);
        });
    }

protected:
    void paintEvent(QPaintEvent* event) override {
        const ThemeContext& theme = ThemeContext::instance();
        const AppPalette palette = theme.palette();
        const BubbleColors colours{palette, theme.brightness() == Brightness::dark};
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(colours.pillFill());
        // A radius of half the height makes the ends semicircles: 11 for a pill 22 high.
        painter.drawRoundedRect(QRectF(rect()), height() / 2.0, height() / 2.0);
        // The label's own painting opens another painter on this widget, and only one may be
        // active at a time. It runs last so that the text lies over the fill.
        painter.end();
        QLabel::paintEvent(event);
    }
};

}  // namespace

// m_entry is copied from entry before the body moves entry into the canvas; the other order would
// leave it with a moved-from value.
ChatSurfacePreview::ChatSurfacePreview(std::optional<WallpaperEntry> entry, std::optional<QString> imagePath,
                                       QTime timeOfDay, QString incomingText, QString outgoingText, QWidget* parent)
    : QWidget(parent), m_entry(entry) {
    const AppLocalizations& texts = activeAppLocalizations();
    auto* stack = new QGridLayout(this);
    stack->setContentsMargins(0, 0, 0, 0);
    m_canvas = new ChatWallpaperCanvas(std::move(entry), std::move(imagePath), this);
    stack->addWidget(m_canvas, 0, 0);

    // Created after the canvas, so it stacks above it. Only its vertical alignment is set below:
    // it keeps its own height at the bottom but spans the full width, letting the bubbles reach
    // both sides.
    auto* sample = new QWidget(this);
    auto* column = new QVBoxLayout(sample);
    column->setContentsMargins(20, 20, 20, 20);
    column->setSpacing(0);
    auto peerLook = [] {
        const AppPalette palette = ThemeContext::instance().palette();
        return SurfaceBubbleLook{palette.bubbleIncoming, palette.bubbleIncomingBorder};
    };
    m_incoming = new Bubble(incomingText.isEmpty() ? texts.chatWallpaperSampleIncoming() : incomingText, peerLook, sample);
    m_outgoing = new Bubble(outgoingText.isEmpty() ? texts.chatWallpaperSampleOutgoing() : outgoingText,
                            [this] { return ownBubbleLook(); }, sample);
    // The same "HH:mm" the bubbles show, whatever the locale's short format adds.
    m_time = new SurfaceTimePill(timeOfDay.toString(QStringLiteral("HH:mm")), sample);
    column->addSpacing(4);
    column->addWidget(m_incoming, 0, Qt::AlignLeft);
    // Gaps are written as sums, 4 for a bubble and 8 for the pill, so 12 separates them while the
    // column's ends get 4.
    column->addSpacing(4 + 8);
    column->addWidget(m_time, 0, Qt::AlignHCenter);
    column->addSpacing(8 + 4);
    column->addWidget(m_outgoing, 0, Qt::AlignRight);
    column->addSpacing(4);
    stack->addWidget(sample, 0, 0, Qt::AlignBottom);
}

void ChatSurfacePreview::setWallpaper(std::optional<WallpaperEntry> entry, std::optional<QString> imagePath) {
    // Copy before the move in the next line. The incoming bubble does not depend on the wallpaper,
    // so only the outgoing one is repainted.
    m_entry = entry;
    m_canvas->setWallpaper(std::move(entry), std::move(imagePath));
    m_outgoing->update();
}

SurfaceBubbleLook ChatSurfacePreview::ownBubbleLook() const {
    const ThemeContext& theme = ThemeContext::instance();
    return chatSurfaceOwnBubble(m_entry ? &*m_entry : nullptr, theme.brightness(), theme.palette());
}

// For example "21:05"; an invalid time given to the constructor makes this empty.
QString ChatSurfacePreview::timeText() const { return m_time->text(); }

}  // namespace ostrel
