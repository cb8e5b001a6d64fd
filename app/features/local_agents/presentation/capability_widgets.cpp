/*
 * Paints and lays out the small widgets of the capability pages: an animated checking text, a
 * scrolling step column, a failure box, the checkup list, a host's mark and a text chip.
 * HostCheckupList combines several of the others, with a glyph, a title and either CheckingDots or
 * eliding text per check, and a hint bar below where one applies. The hand-painted widgets look up
 * the palette each time they paint and ask for a repaint on theme changes, so they store palette
 * roles rather than colours. Static helpers work out texts, widths and opacities apart from the
 * painting.
 */
#include "app/features/local_agents/presentation/capability_widgets.h"

#include "app/core/services/local_agent/local_agent_host.h"
#include "app/core/theme/theme_context.h"
#include "app/core/widgets/anchored_card.h"
#include "app/core/widgets/app_icon_names.h"
#include "app/core/widgets/app_icons.h"
#include "app/core/widgets/kit_paint.h"
#include "app/core/widgets/theme_follow.h"
#include "app/core/widgets/themed_parts.h"
#include "app/features/agent/presentation/connect_code_widgets.h"
#include "app/features/local_agents/logic/host_checkup_copy.h"
#include "app/l10n/app_localizations.h"

#include <QEasingCurve>
#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QRegularExpression>
#include <QVariantAnimation>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

namespace ostrel {

namespace {

// A symmetric ease-in-out curve, built once on first use. The last point passed to the segment is
// its end, which has to be (1, 1) for the curve to cover the full progress; halfway in gives
// exactly 0.5.
const QEasingCurve& capDotEase() {
    static const QEasingCurve curve = [] {
        QEasingCurve c(QEasingCurve::BezierSpline);
        c.addCubicBezierSegment(QPointF(0.42, 0.0), QPointF(0.58, 1.0), QPointF(1.0, 1.0));
        return c;
    }();
    return curve;
}

/// A box drawn with a 1-pixel border (or a fill) and a corner radius, holding a layout.
class CapRoundedBox final : public QWidget {
public:
    // Either role may be null, which leaves out the border or the fill.
    CapRoundedBox(qreal radius, QColor AppPalette::*border, QColor AppPalette::*fill) : m_radius(radius), m_border(border), m_fill(fill) {
        repaintOnThemeChange(this);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const AppPalette palette = ThemeContext::instance().palette();
        painter.setPen(m_border ? QPen(palette.*m_border, 1.0) : QPen(Qt::NoPen));
        painter.setBrush(m_fill ? QBrush(palette.*m_fill) : QBrush(Qt::NoBrush));
        // A pen is centred on its path, so the half-pixel inset keeps the 1-pixel border inside
        // the widget and on whole pixels: in a 100-wide box the line's centre runs from 0.5 to
        // 99.5.
        painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), m_radius, m_radius);
    }

private:
    qreal m_radius;
    QColor AppPalette::*m_border;
    QColor AppPalette::*m_fill;
};

/// A status glyph of a checkup row in a 20-wide box; nothing while checking, a painted dash when skipped.
class CapCheckGlyph final : public QWidget {
public:
    explicit CapCheckGlyph(HostCheckStatus status) : m_status(status) {
        setFixedSize(20, 20);
        repaintOnThemeChange(this);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const AppPalette palette = ThemeContext::instance().palette();
        const QRectF glyph(2, 2, 16, 16);
        switch (m_status) {
        // The empty glyph still takes its 20 pixels, so titles stay aligned; the progress shows in
        // the value column instead.
        case HostCheckStatus::checking:
            break;
        case HostCheckStatus::pass:
            AppIcons::paint(painter, glyph, icons::kCheckAlt, palette.success);
            break;
        case HostCheckStatus::fail:
            AppIcons::paint(painter, glyph, icons::kCloseAlt, palette.danger);
            break;
        case HostCheckStatus::skipped:
            painter.setPen(QPen(palette.textTertiary, 2.0, Qt::SolidLine, Qt::RoundCap));
            // The round caps add half the pen width at each end, so the dash covers 5 to 15 and
            // sits centred in the box.
            painter.drawLine(QPointF(6, 10), QPointF(14, 10));
            break;
        }
    }

private:
    HostCheckStatus m_status;
};

/// A small text link with a round hover ink.
class CapCopyCommandLink final : public QWidget {
public:
    CapCopyCommandLink(QString label, std::function<void()> onTap) : m_label(std::move(label)), m_onTap(std::move(onTap)) {
        setCursor(Qt::PointingHandCursor);
        // Without this attribute Qt sends no HoverEnter or HoverLeave, and event() would have
        // nothing to repaint on.
        setAttribute(Qt::WA_Hover);
        setObjectName(QStringLiteral("copy-command"));
        setAccessibleName(m_label);
        repaintOnThemeChange(this);
    }
    QSize sizeHint() const override {
        const QFontMetricsF metrics(font());
        // The text gets 8 pixels of room left and right and 4 above and below. Rounding up keeps
        // fractional text widths from being cut.
        return QSize(int(std::ceil(metrics.horizontalAdvance(m_label))) + 16, int(std::ceil(metrics.height())) + 8);
    }
    void activate() {
        if (m_onTap) m_onTap();
    }

protected:
    // Hides QWidget::font(), so sizeHint() and paintEvent() measure and draw with the same themed
    // font; using the widget's own font in one of them would make the two disagree.
    QFont font() const { return ThemeContext::instance().font(AppTextStyles::bodySmall().copyWith({.weight = 500})); }
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const AppPalette palette = ThemeContext::instance().palette();
        if (underMouse()) {
            painter.setPen(Qt::NoPen);
            painter.setBrush(palette.inkHover);
            painter.drawRoundedRect(QRectF(rect()), height() / 2.0, height() / 2.0);
        }
        painter.setFont(font());
        painter.setPen(palette.accent);
        painter.drawText(QRectF(rect()), Qt::AlignCenter, m_label);
    }
    void mouseReleaseEvent(QMouseEvent* event) override {
        // The tap counts on release and only inside the link, so dragging off before letting go
        // cancels it.
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) activate();
    }
    bool event(QEvent* event) override {
        if (event->type() == QEvent::HoverEnter || event->type() == QEvent::HoverLeave) update();
        return QWidget::event(event);
    }

private:
    QString m_label;
    std::function<void()> m_onTap;
};

/// The tint of a host's square: a fixed palette role per host so a mark keeps its colour in light
/// and dark mode.
QColor AppPalette::*capTintRoleOf(const QString& hostId) {
    static QColor AppPalette::*const roles[] = {&AppPalette::accent, &AppPalette::info, &AppPalette::rose,
                                                &AppPalette::success, &AppPalette::warning, &AppPalette::danger};
    // The colour follows from the id alone, so it is the same in every run. For "ab" the hash is
    // 97 * 31 + 98 = 3105, and 3105 % 6 = 3 picks success. Changing the order or number of roles
    // recolours existing hosts. Overflow simply wraps, as the type is unsigned.
    uint hash = 0;
    for (const QChar ch : hostId) hash = hash * 31u + ch.unicode();
    return roles[hash % (sizeof(roles) / sizeof(roles[0]))];
}

}  // namespace

// ---- CheckingDots ----------------------------------------------------------------------------------

CheckingDots::CheckingDots(QString label, AppTextStyle style, QWidget* parent)
    : QWidget(parent), m_label(std::move(label)), m_style(std::move(style)) {
    setObjectName(QStringLiteral("checking-dots"));
    setAccessibleName(m_label);
    m_animation = new QVariantAnimation(this);
    m_animation->setStartValue(0.0);
    m_animation->setEndValue(1.0);
    m_animation->setDuration(1200);
    // A count of -1 repeats without end; the value runs from 0 to 1 in each round and every change
    // triggers a repaint.
    m_animation->setLoopCount(-1);
    connect(m_animation, &QVariantAnimation::valueChanged, this, [this] { update(); });
    m_animation->start();
    repaintOnThemeChange(this);
}

qreal CheckingDots::dotOpacity(qreal value, int index) {
    // Each dot runs a third of a cycle apart from its neighbour. In the first half of its cycle a
    // dot fades from full to 0.25 opacity, and it stays there for the second half. At value 0, dot
    // 0 has phase 0 and opacity 1, while dot 2 has phase 2/3 and opacity 0.25; at value 0.25, dot
    // 0 eases to 0.625.
    qreal phase = std::fmod(value + index / 3.0, 1.0);
    // fmod() keeps the sign of its first argument, so a negative value is moved back into the 0 to
    // 1 range.
    if (phase < 0) phase += 1.0;
    const qreal t = phase < 0.5 ? 1.0 - 2.0 * phase : 0.0;
    return 0.25 + 0.75 * capDotEase().valueForProgress(std::clamp(t, 0.0, 1.0));
}

QSize CheckingDots::sizeHint() const {
    const QFontMetricsF metrics(ThemeContext::instance().font(m_style));
    // Measures the label together with its dots, with one spare pixel, so that at this width
    // nothing is elided.
    return QSize(int(std::ceil(metrics.horizontalAdvance(m_label + QStringLiteral("...")))) + 1,
                 int(std::ceil(metrics.height())));
}

QSize CheckingDots::minimumSizeHint() const {
    const QFontMetricsF metrics(ThemeContext::instance().font(m_style));
    // Only the dots are guaranteed room; the label may be elided away entirely.
    return QSize(int(std::ceil(metrics.horizontalAdvance(QStringLiteral("...")))) + 1, int(std::ceil(metrics.height())));
}

void CheckingDots::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::TextAntialiasing);
    const QFont font = ThemeContext::instance().font(m_style);
    const QFontMetricsF metrics(font);
    painter.setFont(font);
    // A valid colour in the style wins over the theme's secondary text colour.
    const QColor colour = m_style.color.isValid() ? m_style.color : ThemeContext::instance().palette().textSecondary;
    const qreal dot = metrics.horizontalAdvance(u'.');
    const qreal dotsWidth = dot * 3;
    // The dots' width is set aside first and the label elides into the rest: at width 100 with
    // 3-pixel dots the label gets 91. The lower bound of 0 covers a widget narrower than its dots.
    const QString shown = metrics.elidedText(m_label, Qt::ElideRight, std::max(0.0, width() - dotsWidth));
    const qreal labelWidth = metrics.horizontalAdvance(shown);
    qreal x = 0;
    painter.setPen(colour);
    const QRectF line(0, 0, width(), height());
    painter.drawText(QRectF(x, 0, labelWidth + 1, height()), Qt::AlignLeft | Qt::AlignVCenter, shown);
    x += labelWidth;
    const qreal value = m_animation->currentValue().toReal();
    for (int i = 0; i < 3; ++i) {
        QColor c = colour;
        // The fade multiplies the colour's own alpha, so a half-transparent colour at its dimmest
        // ends at 0.5 * 0.25 = 0.125.
        c.setAlphaF(c.alphaF() * dotOpacity(value, i));
        painter.setPen(c);
        painter.drawText(QRectF(x + i * dot, line.top(), dot + 1, line.height()), Qt::AlignLeft | Qt::AlignVCenter,
                         QStringLiteral("."));
    }
}

// ---- FlowStepBody ----------------------------------------------------------------------------------

FlowStepBody::FlowStepBody(Qt::Alignment crossAxis, QWidget* parent) : QScrollArea(parent), m_crossAxis(crossAxis) {
    setObjectName(QStringLiteral("flow-step-body"));
    setFrameShape(QFrame::NoFrame);
    // The content follows the viewport's width, which suits the missing horizontal bar: children
    // have to wrap or elide, as there is no bar for scrolling sideways.
    setWidgetResizable(true);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // A gap on the handle's left keeps the stretched fields off it.
    useCardScrollBar(this, QMargins(10, 2, 0, 2));
    viewport()->setAutoFillBackground(false);
    auto* content = new QWidget;
    m_column = new QVBoxLayout(content);
    m_column->setContentsMargins(0, 0, 0, 0);
    m_column->setSpacing(0);
    // This stretch must stay the last item. It takes the spare height so that short content sits
    // at the top, and add() and addSpacing() rely on it when they insert at count() - 1.
    m_column->addStretch(1);
    setWidget(content);
    // setWidget() turns the fill on; the body shows the page behind it.
    content->setAutoFillBackground(false);
}

void FlowStepBody::add(QWidget* child) {
    // With only the stretch present count() is 1, so the first child goes to index 0 and the next
    // to index 1, keeping the order of the calls. An empty alignment lets the child fill the
    // column's width.
    m_column->insertWidget(m_column->count() - 1, child, 0, m_crossAxis);
}

void FlowStepBody::addSpacing(int size) {
    m_column->insertSpacing(m_column->count() - 1, size);
}

// ---- ProbeFailureDetail ----------------------------------------------------------------------------

bool ProbeFailureDetail::wantsProxyHint(const QString& detail, bool showTimeoutHint) {
    // The match is an exact, case-sensitive piece of the detail text: "probe timed out" qualifies,
    // "Timed out" does not. Rewording that message where it is produced would silently drop the
    // hint.
    return showTimeoutHint && detail.contains(QStringLiteral("timed out"), Qt::CaseSensitive);
}

ProbeFailureDetail::ProbeFailureDetail(const QString& detail, bool showTimeoutHint, QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("probe-failure-detail"));
    setMaximumWidth(440);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    auto* box = new CapRoundedBox(10, &AppPalette::border, nullptr);
    auto* inside = new QVBoxLayout(box);
    inside->setContentsMargins(12, 12, 12, 12);
    auto* text = makeThemedLabel(detail, AppTextStyles::bodySmall(), &AppPalette::textSecondary,
                                 Qt::AlignLeft | Qt::AlignTop, true);
    text->setObjectName(QStringLiteral("probe-failure-text"));
    // The fixed-width face is derived from the font the label already has, so this has to follow
    // the label's creation.
    text->setFont(monospaceFont(text->font()));
    // Selectable by mouse and keyboard, so the owner can copy the failure text.
    text->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    inside->addWidget(text);
    column->addWidget(box);
    if (wantsProxyHint(detail, showTimeoutHint)) {
        m_hint = makeThemedLabel(activeAppLocalizations().localAgentsProbeTimeoutProxyHint(), AppTextStyles::bodySmall(),
                                 &AppPalette::textSecondary, Qt::AlignLeft | Qt::AlignTop, true);
        m_hint->setObjectName(QStringLiteral("probe-proxy-hint"));
        column->addWidget(m_hint);
    }
}

// ---- HostCheckupList -------------------------------------------------------------------------------

int HostCheckupList::titleColumnWidth() {
    const AppLocalizations& l10n = activeAppLocalizations();
    const QFontMetricsF metrics(ThemeContext::instance().font(AppTextStyles::bodySmall()));
    qreal widest = 0;
    // All five kinds are measured, not just those in a given checkup, so the column is equally
    // wide whichever checks are listed. A new kind has to be added here too, or its title may not
    // fit the fixed width.
    for (HostCheckKind kind : {HostCheckKind::executable, HostCheckKind::login, HostCheckKind::connectivity,
                               HostCheckKind::roundTrip, HostCheckKind::toolSurface})
        widest = std::max(widest, metrics.horizontalAdvance(hostCheckTitle(l10n, kind)));
    return int(std::ceil(widest)) + 1;
}

std::optional<QString> HostCheckupList::hintFor(const HostCheck& check, const std::optional<QString>& terminalCommand,
                                                const std::optional<QString>& loginCommand) {
    if (!check.hint) return std::nullopt;
    // The argument order differs between the two functions: the login command goes before the
    // subject and the terminal command last. Both commands have the same type, so the compiler
    // would not notice a swap. A hint without a subject passes an empty string.
    return hostCheckHintText(activeAppLocalizations(), *check.hint, loginCommand, check.hint->subject.value_or(QString()),
                             terminalCommand);
}

HostCheckupList::HostCheckupList(const HostCheckup& checkup, std::optional<QString> terminalCommand,
                                 std::optional<QString> loginCommand, std::function<void(const QString&)> onCopy,
                                 QWidget* parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("host-checkup-list"));
    const AppLocalizations& l10n = activeAppLocalizations();
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    const int titleWidth = titleColumnWidth();
    for (const HostCheck& check : checkup.checks) {
        const bool skipped = check.status == HostCheckStatus::skipped;
        QColor AppPalette::*tone = skipped ? &AppPalette::textTertiary : &AppPalette::textPrimary;
        auto* rowWidget = new QWidget;
        // The name carries the numeric value of the kind, so reordering the enum changes the rows'
        // object names.
        rowWidget->setObjectName(QStringLiteral("checkup-row-") + QString::number(int(check.kind)));
        auto* rowColumn = new QVBoxLayout(rowWidget);
        rowColumn->setContentsMargins(0, 8, 0, 8);
        rowColumn->setSpacing(8);
        auto* row = new QHBoxLayout;
        row->setSpacing(0);
        row->addWidget(new CapCheckGlyph(check.status), 0, Qt::AlignTop);
        row->addSpacing(8);
        auto* title = makeThemedLabel(hostCheckTitle(l10n, check.kind), AppTextStyles::bodySmall(), tone);
        title->setObjectName(QStringLiteral("checkup-title"));
        title->setFixedWidth(titleWidth);
        row->addWidget(title, 0, Qt::AlignTop);
        row->addSpacing(12);
        QWidget* value = nullptr;
        // A running check animates in the value column; a finished or skipped one shows text that
        // elides when the row is narrow.
        if (check.status == HostCheckStatus::checking) {
            value = new CheckingDots(l10n.localAgentsStatusChecking(), AppTextStyles::bodySmall());
        } else {
            const QString text = skipped ? l10n.localAgentsCheckSkipped() : hostCheckValue(l10n, check);
            value = new ElidingThemedLabel(text, AppTextStyles::bodySmall(),
                                           skipped ? &AppPalette::textTertiary : &AppPalette::textSecondary);
        }
        value->setObjectName(QStringLiteral("checkup-value"));
        // Only the vertical alignment is given, so the value still stretches across the rest of
        // the row.
        row->addWidget(value, 1, Qt::AlignTop);
        rowColumn->addLayout(row);
        if (const std::optional<QString> hint = hintFor(check, terminalCommand, loginCommand)) {
            auto* bar = new CapRoundedBox(8, nullptr, &AppPalette::surfaceMuted);
            bar->setObjectName(QStringLiteral("checkup-hint"));
            auto* barColumn = new QVBoxLayout(bar);
            barColumn->setContentsMargins(12, 12, 12, 12);
            barColumn->setSpacing(8);
            barColumn->addWidget(makeThemedLabel(*hint, AppTextStyles::bodySmall(), &AppPalette::textPrimary,
                                                 Qt::AlignLeft | Qt::AlignTop, true));
            // hintFor() returns text only when check.hint is set, so it can be dereferenced here.
            // A missing or empty command leaves the hint without a link.
            if (check.hint->command && !check.hint->command->isEmpty()) {
                const QString command = *check.hint->command;
                // The link does not copy anything itself; it passes the command to onCopy, and
                // does nothing if that is empty. The command is captured by value because the
                // checkup is only borrowed for the constructor.
                barColumn->addWidget(new CapCopyCommandLink(l10n.localAgentsCheckCopyCommand(),
                                                         [onCopy, command] { if (onCopy) onCopy(command); }),
                                     0, Qt::AlignLeft);
            }
            rowColumn->addWidget(bar);
        }
        column->addWidget(rowWidget);
    }
}

// ---- ServiceBrandMark ------------------------------------------------------------------------------

QString ServiceBrandMark::monogramOf(const QString& displayName) {
    // Splits at whitespace, hyphens and underscores. Dropping empty parts guarantees that each
    // word has a first character to read.
    const QStringList words = displayName.split(QRegularExpression(QStringLiteral("[\\s\\-_]+")), Qt::SkipEmptyParts);
    QString letters;
    for (const QString& word : words) {
        if (letters.size() == 2) break;
        const QChar first = word.at(0);
        // A word that starts with a symbol is passed over without using up a letter: "Foo (beta)
        // x" gives "FX". If no word qualifies the result is empty, and paintEvent() draws the
        // generic mark.
        if (first.isLetterOrNumber()) letters += first.toUpper();
    }
    return letters;
}

QString ServiceBrandMark::badgeLabelOf(const QString& hostId) {
    // The harness runs a vendor's models behind its own program; the badge tells it from the
    // vendor's model service, which shares its look.
    if (hostId == QStringLiteral("deepseek_harness")) return QStringLiteral("H");
    // An empty label means no badge: sizeHint() adds no overhang and paintEvent() stops after the
    // mark.
    return {};
}

ServiceBrandMark::ServiceBrandMark(std::shared_ptr<LocalAgentHost> host, qreal size, QWidget* parent)
    : QWidget(parent), m_size(size) {
    setObjectName(QStringLiteral("service-brand-mark"));
    // Clicks and hovers pass through to whatever the mark sits on.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    // A null host is allowed and gets the generic mark without a badge.
    if (host) {
        m_hostId = host->id();
        // A host that names a brand file gets our monogram in its place; without one, the
        // generic mark.
        if (host->brandAsset()) m_monogram = monogramOf(host->displayName());
        m_badge = badgeLabelOf(host->id());
    }
    // Has to come after m_badge is set, because sizeHint() depends on it.
    setFixedSize(sizeHint());
    repaintOnThemeChange(this);
}

QSize ServiceBrandMark::sizeHint() const {
    // The badge hangs out of the mark's corner by 0.18 of its diameter.
    const qreal extent = m_badge.isEmpty() ? m_size : m_size + 0.18 * 0.55 * m_size;
    return QSize(int(std::ceil(extent)), int(std::ceil(extent)));
}

void ServiceBrandMark::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    const AppPalette palette = ThemeContext::instance().palette();
    // The mark is drawn in its nominal square, not the widget's rectangle, which is larger when
    // there is a badge.
    const QRectF box(0, 0, m_size, m_size);
    if (m_monogram.isEmpty()) {
        AppIcons::paint(painter, box, icons::kSmartToy, palette.textSecondary);
    } else {
        const QColor tint = palette.*capTintRoleOf(m_hostId);
        painter.setPen(Qt::NoPen);
        painter.setBrush(withOpacity(tint, 0.16));
        // The corner grows with the mark up to 8 pixels: a size of 24 gives 6, and from 32 on it
        // stays at 8.
        const qreal radius = std::min(8.0, m_size * 0.25);
        painter.drawRoundedRect(box, radius, radius);
        QFont font = ThemeContext::instance().font(AppTextStyles::bodyMedium().copyWith({.weight = 700}));
        // Two letters get a smaller font than one so that both fit: at size 40 that is 16 pixels
        // against 20, and never below 6.
        font.setPixelSize(std::max(6, int(m_size * (m_monogram.size() > 1 ? 0.40 : 0.50))));
        painter.setFont(font);
        painter.setPen(tint);
        painter.drawText(box, Qt::AlignCenter, m_monogram);
    }
    if (m_badge.isEmpty()) return;
    const qreal d = 0.55 * m_size;
    const qreal push = 0.18 * d;
    // At size 40 the circle is 22 wide and spans 21.96 to 43.96 on both axes, just within the
    // widget.
    const QRectF circle(m_size - d + push, m_size - d + push, d, d);
    const qreal border = 0.08 * d;
    painter.setPen(QPen(palette.canvas, border));
    painter.setBrush(palette.accentDeep);
    // Insetting by half the pen width keeps the ring inside the circle. Drawn in the canvas
    // colour, it sets the badge apart from the mark.
    painter.drawEllipse(circle.adjusted(border / 2, border / 2, -border / 2, -border / 2));
    QFont badgeFont = ThemeContext::instance().font(AppTextStyles::labelXs().copyWith({.weight = 700}));
    const QRectF inner = circle.adjusted(0.1 * d + border, 0.1 * d + border, -0.1 * d - border, -0.1 * d - border);
    badgeFont.setPixelSize(std::max(4, int(inner.height())));
    const QFontMetricsF metrics(badgeFont);
    const qreal wide = metrics.horizontalAdvance(m_badge);
    // A label too wide for the inner square is scaled down in proportion: 28 pixels of text in 14
    // pixels of room halves the font size, though not below 4.
    if (wide > inner.width() && wide > 0) badgeFont.setPixelSize(std::max(4, int(badgeFont.pixelSize() * inner.width() / wide)));
    painter.setFont(badgeFont);
    painter.setPen(palette.onAccent);
    painter.drawText(circle, Qt::AlignCenter, m_badge);
}

// ---- AgentKindChip ---------------------------------------------------------------------------------

QString AgentKindChip::textOf(const QString& label, const QString& detail) {
    // The separator appears only together with a detail, so a lone label has no trailing dot.
    return detail.isEmpty() ? label : label + QStringLiteral(" · ") + detail;
}

AgentKindChip::AgentKindChip(int icon, const QString& label, const QString& detail, QWidget* parent)
    : QWidget(parent), m_text(textOf(label, detail)) {
    setObjectName(QStringLiteral("agent-kind-chip"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    auto* chip = new CapRoundedBox(8, nullptr, &AppPalette::chip);
    auto* inside = new QHBoxLayout(chip);
    inside->setContentsMargins(8, 2, 8, 2);
    inside->setSpacing(4);
    inside->addWidget(new ThemedIcon(icon, 16, &AppPalette::textSecondary));
    auto* text = new ElidingThemedLabel(m_text, AppTextStyles::labelSmall(), &AppPalette::textSecondary);
    text->setObjectName(QStringLiteral("agent-kind-chip-label"));
    // The chip sits at its size hint, so the label's width must count in it; it still shrinks to
    // nothing (and elides) when the row is short of room.
    text->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    inside->addWidget(text, 1);
    row->addWidget(chip, 0, Qt::AlignLeft | Qt::AlignVCenter);
    // Takes up the spare width, so the chip stays at the left instead of spreading across the row.
    row->addStretch(1);
}

QString AgentKindChip::text() const {
    // Gives the full text even when the label on screen is elided.
    return m_text;
}

}  // namespace ostrel
