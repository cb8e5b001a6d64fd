#include "app/features/local_agents/presentation/local_agents_marks.h"

#include "app/core/theme/theme_context.h"

#include <QPainter>
#include <QPainterPath>

namespace ostrel {

LocalAgentsMark::LocalAgentsMark(bool filled, int size, const QColor& colour, QWidget* parent)
    : QWidget(parent), m_filled(filled), m_colour(colour) {
    setFixedSize(size, size);
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void LocalAgentsMark::setFilled(bool filled) {
    if (m_filled == filled) return;
    m_filled = filled;
    update();
}

void LocalAgentsMark::setColour(const QColor& colour) {
    if (m_colour == colour) return;
    m_colour = colour;
    update();
}

void LocalAgentsMark::paint(QPainter& painter, const QRectF& box, bool filled, const QColor& colour) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.translate(box.topLeft());
    painter.scale(box.width() / 24.0, box.height() / 24.0);
    const QPen stroke(colour, 2.0, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    const QRectF screen(2.75, 3.75, 18.5, 12.5);
    if (filled) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(colour);
    } else {
        painter.setPen(stroke);
        painter.setBrush(Qt::NoBrush);
    }
    painter.drawRoundedRect(screen, 2.4, 2.4);
    painter.setPen(stroke);
    painter.drawLine(QPointF(12, 16.25), QPointF(12, 18.9));
    painter.drawLine(QPointF(8.25, 20), QPointF(15.75, 20));
    painter.restore();
}

void LocalAgentsMark::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    paint(painter, rect(), m_filled, m_colour);
}

ServiceMonogram::ServiceMonogram(const QString& serviceId, const QString& name, int size, QWidget* parent)
    : QWidget(parent), m_serviceId(serviceId), m_letter(name.isEmpty() ? QStringLiteral("?") : name.left(1).toUpper()) {
    setFixedSize(size, size);
}

void ServiceMonogram::paintEvent(QPaintEvent*) {
    const AppPalette palette = ThemeContext::instance().palette();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const int hue = int(qHash(m_serviceId.section(u'#', 0, 0)) % 360);
    // Each capability keeps the palette's soft accent and ink, turned to a hue of its own.
    QColor tint = palette.accentSoft;
    tint.setHsl(hue, tint.hslSaturation(), tint.lightness());
    QColor ink = palette.accent;
    ink.setHsl(hue, ink.hslSaturation(), ink.lightness());
    painter.setPen(Qt::NoPen);
    painter.setBrush(tint);
    painter.drawRoundedRect(QRectF(rect()), width() * 0.25, width() * 0.25);
    QFont font = ThemeContext::instance().font(AppTextStyles::bodyMedium().copyWith({.weight = 700}));
    font.setPixelSize(int(width() * 0.45));
    painter.setFont(font);
    painter.setPen(ink);
    painter.drawText(rect(), Qt::AlignCenter, m_letter);
}

KindChip::KindChip(const QString& text, QWidget* parent) : QWidget(parent), m_text(text) {
    setFont(ThemeContext::instance().font(AppTextStyles::labelXs()));
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QSize KindChip::sizeHint() const { return {fontMetrics().horizontalAdvance(m_text) + 12, fontMetrics().height() + 4}; }

void KindChip::paintEvent(QPaintEvent*) {
    const AppPalette palette = ThemeContext::instance().palette();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(palette.chip);
    painter.drawRoundedRect(QRectF(rect()), height() / 2.0, height() / 2.0);
    painter.setPen(palette.textSecondary);
    painter.drawText(rect(), Qt::AlignCenter, m_text);
}

}  // namespace ostrel
