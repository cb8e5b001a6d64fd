/*
 * Builds and paints the small widgets of the pairing pages: copyable code slabs, a connector's
 * picture, chip and repository label, and a countdown whose row keeps its width. A click on a slab
 * runs copy(), which passes through copyAndAcknowledge into a coroutine that waits for the
 * clipboard and then triggers the check glyph and the owner's callback. The painted widgets look
 * up fonts and colours in ThemeContext while painting, whereas the QLabel-based ones are restyled
 * through followTheme. Size hints and paint code measure with the same fonts, so a font changed in
 * one must be changed in the other.
 */
#include "app/features/agent/presentation/connect_code_widgets.h"

#include "app/core/providers/shell_service_providers.h"
#include "app/core/services/shell/page_navigator.h"
#include "app/core/theme/theme_context.h"
#include "app/core/widgets/app_icon_names.h"
#include "app/core/widgets/copy_ack.h"
#include "app/core/widgets/desktop_headers.h"
#include "app/core/widgets/ink_surface.h"
#include "app/core/widgets/theme_follow.h"
#include "app/core/widgets/themed_parts.h"
#include "app/features/agent/data/agent_connector.h"
#include "app/features/agent/presentation/countdown_pie_painter.h"
#include "app/framework/async/fire_and_forget.h"
#include "app/framework/state/providers.h"
#include "app/framework/time/time_providers.h"
#include "app/l10n/app_localizations.h"

#include <QEvent>
#include <cmath>
#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>

namespace ostrel {

namespace {

Scheduler& codeWidgetScheduler(ProviderContainer& container) { return **container.read(schedulerProvider); }

// The parameters are values and pointers because the coroutine can outlive the call that started
// it, when references to the caller's locals would dangle. The two QPointers turn null if their
// widgets are destroyed during the wait.
QCoro::Task<void> copyCodeThenAcknowledge(ProviderContainer* container, QPointer<QWidget> guard, QString text,
                                      QPointer<AckSwap> ack, std::function<void()> onCopied) {
    auto copying = copyTextResiliently(*container, guard, std::move(text));
    const bool copied = co_await std::move(copying);
    // This check has to come after the wait: the guard may have been destroyed meanwhile, and the
    // callback may reach into it. A failed copy also ends here, so no check mark appears for text
    // that did not reach the clipboard.
    if (!guard || !copied) co_return;
    if (ack) ack->trigger();
    // Calling an empty std::function throws, so a widget created without a callback depends on
    // this test.
    if (onCopied) onCopied();
}

/// The copy glyph that turns into a check for one acknowledgement cycle.
AckSwap* makeCodeCopyAck(ProviderContainer& container, qreal size) {
    // The size is captured by value since the builder is handed to the swap and this function's
    // argument is gone after the return. The builder's second argument goes unused because the
    // slab around the glyph takes the click.
    return new AckSwap(codeWidgetScheduler(container), [size](bool copied, std::function<void()>) -> QWidget* {
        return new CopyAckGlyph(copied, size);
    });
}

/// A rounded slab on the code-block colour.
class CodeSlab final : public QWidget {
public:
    explicit CodeSlab(qreal radius) : m_radius(radius) {}

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const AppPalette palette = ThemeContext::instance().palette();
        painter.setPen(QPen(palette.border, 1));
        painter.setBrush(palette.codeBlock);
        // A one pixel pen is centred on its path, so the path is moved in by half a pixel. On a
        // slab 100 wide it runs from 0.5 to 99.5 and the stroke covers 0 to 100 without being cut
        // at the edge.
        painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), m_radius, m_radius);
    }

private:
    qreal m_radius;
};

/// A copyable slab: the content's label and the glyph, with ink over the whole of it.
QWidget* copyableCodeSlab(ProviderContainer& container, QLabel* label, AckSwap* ack, QMargins padding,
                      std::function<void()> onTap, QWidget* owner) {
    auto* slab = new CodeSlab(8);
    auto* row = new QHBoxLayout(slab);
    row->setContentsMargins(padding);
    row->setSpacing(8);
    // The stretch gives the label the spare width, and the glyph keeps to the top so that it stays
    // beside the first line when a long command wraps.
    row->addWidget(label, 1);
    row->addWidget(ack, 0, Qt::AlignTop);
    // The ink's radius repeats the slab's 8, so the hover shape follows the drawn corners; change
    // the two together.
    auto* surface = new InkSurface(codeWidgetScheduler(container), slab, {.onTap = std::move(onTap)},
                                   {.borderRadius = 8.0, .hover = InkHover::material}, owner);
    surface->setCursor(Qt::PointingHandCursor);
    return surface;
}

}  // namespace

QFont monospaceFont(QFont font) {
    // Families are tried in this order, the last one supplying Chinese glyphs that the monospace
    // faces lack. The size and weight of the font passed in are kept.
    font.setFamilies({QStringLiteral("DejaVu Sans Mono"), QStringLiteral("Noto Sans Mono"), QStringLiteral("monospace"),
                      QStringLiteral("Noto Sans CJK SC")});
    font.setStyleHint(QFont::Monospace);
    return font;
}

void copyAndAcknowledge(ProviderContainer& container, QWidget* guard, QString text, AckSwap* ack,
                        std::function<void()> onCopied) {
    // Empty text leaves the clipboard as it was, and neither the acknowledgement nor the callback
    // follows.
    if (text.isEmpty()) return;
    // The raw pointers become QPointers here, while the widgets still exist. The copy isn't waited
    // for, so the caller may continue before the text is on the clipboard.
    fireAndForget(copyCodeThenAcknowledge(&container, QPointer<QWidget>(guard), std::move(text), QPointer<AckSwap>(ack),
                                      std::move(onCopied)),
                  QStringLiteral("agent connect copy"));
}

// ---- CommandLineBlock ----------------------------------------------------------------------------

CommandLineBlock::CommandLineBlock(ProviderContainer& container, QString text, std::function<void()> onCopied,
                                   QWidget* parent)
    : QWidget(parent), m_container(container), m_text(std::move(text)), m_onCopied(std::move(onCopied)) {
    setObjectName(QStringLiteral("command-line-block"));
    auto* label = new QLabel(m_text);
    label->setWordWrap(true);
    label->setTextInteractionFlags(Qt::NoTextInteraction);
    // The label lies on top of the slab, so it must let mouse events through for a click on the
    // text to reach the ink surface.
    label->setAttribute(Qt::WA_TransparentForMouseEvents);
    // The label's font and colour are set nowhere else, so both have to stay inside this callback
    // to follow a theme change.
    followTheme(label, [label] {
        label->setFont(monospaceFont(ThemeContext::instance().font(AppTextStyles::bodySmall())));
        QPalette colours = label->palette();
        colours.setColor(QPalette::WindowText, ThemeContext::instance().palette().textPrimary);
        label->setPalette(colours);
    });
    // The swap must exist before the slab is built, since the slab's row takes it in; copy() and
    // acknowledging() later use the same pointer.
    m_ack = makeCodeCopyAck(container, 16);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(copyableCodeSlab(container, label, m_ack, QMargins(8, 8, 8, 8), [this] { copy(); }, this));
    setAccessibleName(m_text);
}

// The block passes itself as the guard, so a copy that finishes after the block is destroyed has
// no further effect.
void CommandLineBlock::copy() { copyAndAcknowledge(m_container, this, m_text, m_ack, m_onCopied); }

bool CommandLineBlock::acknowledging() const { return m_ack->copied(); }

// ---- ConnectCodeChip -----------------------------------------------------------------------------

ConnectCodeChip::ConnectCodeChip(ProviderContainer& container, QString code, std::function<void()> onCopied,
                                 QWidget* parent)
    : QWidget(parent), m_container(container), m_code(std::move(code)), m_onCopied(std::move(onCopied)) {
    setObjectName(QStringLiteral("connect-code-chip"));
    auto* label = new QLabel(m_code);
    label->setAlignment(Qt::AlignCenter);
    label->setAttribute(Qt::WA_TransparentForMouseEvents);
    followTheme(label, [label] {
        QFont font = monospaceFont(ThemeContext::instance().font(AppTextStyles::titleLarge()));
        // The spacing is an absolute 2 pixels between letters. It is set again on each run because
        // the font is fetched afresh from the theme and arrives without it.
        font.setLetterSpacing(QFont::AbsoluteSpacing, 2);
        label->setFont(font);
        QPalette colours = label->palette();
        colours.setColor(QPalette::WindowText, ThemeContext::instance().palette().textPrimary);
        label->setPalette(colours);
    });
    m_ack = makeCodeCopyAck(container, 18);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(copyableCodeSlab(container, label, m_ack, QMargins(16, 12, 16, 12), [this] { copy(); }, this));
    setAccessibleName(m_code);
}

void ConnectCodeChip::copy() { copyAndAcknowledge(m_container, this, m_code, m_ack, m_onCopied); }

bool ConnectCodeChip::acknowledging() const { return m_ack->copied(); }

// ---- ConnectorAvatar -----------------------------------------------------------------------------

void paintAgentIconFrame(QPainter& painter, const QRectF& box, const std::function<void(const QRectF& inner)>& content) {
    const AppPalette palette = ThemeContext::instance().palette();
    // The save and the restore at the end enclose the clip, pen, brush and hints, so the content
    // callback may change the painter freely without affecting what the caller draws next.
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(palette.border, 1));
    painter.setBrush(palette.avatarFill);
    painter.drawRoundedRect(box.adjusted(0.5, 0.5, -0.5, -0.5), 12, 12);
    // The content area starts inside the one pixel border, and its radius is one less to stay
    // parallel with it. A 48 box has its border path from 0.5 to 47.5 with radius 12, and its
    // content from 1 to 47 with radius 11.
    const QRectF inner = box.adjusted(1, 1, -1, -1);
    QPainterPath clip;
    clip.addRoundedRect(inner, 11, 11);
    painter.setClipPath(clip);
    content(inner);
    painter.restore();
}

ConnectorAvatar::ConnectorAvatar(ProviderContainer& container, const AgentConnector& connector, int size,
                                 QWidget* parent)
    : QWidget(parent), m_size(size) {
    setFixedSize(size, size);
    // The letter is prepared even when artwork or a picture is expected, because it is what shows
    // until the picture is ready. A name such as "nova" gives "N", and an empty name gives a
    // question mark.
    m_letter = connector.agentName.isEmpty() ? QStringLiteral("?") : connector.agentName.left(1).toUpper();
    // The two built-in ids are tested before the icon address, so for them no picture is requested
    // even if the entry has one.
    if (connector.id == QLatin1String("openclaw-official") || connector.id == QLatin1String("hermes-official")) {
        // The artwork files are not shipped: the artwork's own fallback glyph shows.
        const AgentKindArtwork artwork =
            kindArtwork(connector.id == QLatin1String("openclaw-official") ? AgentKind::openclaw : AgentKind::hermes);
        m_hasArtwork = true;
        m_artworkGlyph = artwork.fallbackText;
        m_artworkBold = artwork.fallbackBold;
    } else if (!connector.agentIconUrl.isEmpty()) {
        m_picture.request(this, container, UnifiedAvatar::warmProvider(connector.agentIconUrl));
    }
    setAccessibleName(connector.agentName);
    repaintOnThemeChange(this);
}

// The answer is worked out from the slot's present status at each call, not stored. Artwork wins,
// and a picture counts only once it is ready; other states fall back to the letter.
ConnectorAvatar::Shown ConnectorAvatar::shown() const {
    if (m_hasArtwork) return Shown::artwork;
    return m_picture.status() == AvatarPictureSlot::Status::ready ? Shown::picture : Shown::letter;
}

void ConnectorAvatar::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const AppPalette palette = ThemeContext::instance().palette();
    const Shown what = shown();
    paintAgentIconFrame(painter, QRectF(0, 0, m_size, m_size), [&](const QRectF& inner) {
        if (what == Shown::picture) {
            const QPixmap& pixmap = m_picture.pixmap();
            const QSizeF source = pixmap.deviceIndependentSize();
            // The larger ratio makes the picture cover the area without distortion, and the
            // frame's clip cuts what sticks out. A 96 by 48 picture in a 46 by 46 area has ratios
            // of about 0.48 and 0.96; it is drawn 92 by 46, losing 23 on either side.
            const qreal scale = std::max(inner.width() / source.width(), inner.height() / source.height());
            const QSizeF drawn = source * scale;
            painter.setRenderHint(QPainter::SmoothPixmapTransform);
            // The target is centred and measured in logical units, while the source rectangle must
            // be in the pixmap's own pixels. Using the logical size there would show just a part
            // of a high-density picture.
            painter.drawPixmap(QRectF(inner.center() - QPointF(drawn.width(), drawn.height()) / 2, drawn), pixmap,
                               QRectF(QPointF(0, 0), pixmap.size()));
            return;
        }
        QFont font = ThemeContext::instance().font(AppTextStyles::bodyMedium());
        if (what == Shown::artwork) {
            // The artwork's glyph is drawn at its own 24 points in the 48 box, scaled with the box.
            font.setPixelSize(std::max(8, int(std::round(24.0 * m_size / 48.0))));
            font.setWeight(m_artworkBold ? QFont::Bold : QFont::Normal);
        } else {
            // The letter takes 42 percent of the box but at least 8 pixels: a 48 box gives 20.16,
            // rounded to 20, and a 16 box gives 7, raised to 8.
            font.setPixelSize(std::max(8, int(std::round(m_size * 0.42))));
            font.setWeight(QFont::Bold);
        }
        painter.setFont(font);
        painter.setPen(palette.textPrimary);
        painter.drawText(inner, Qt::AlignCenter, what == Shown::artwork ? m_artworkGlyph : m_letter);
    });
}

// ---- ConnectorChip -------------------------------------------------------------------------------

ConnectorChip::ConnectorChip(bool official, QWidget* parent)
    : QWidget(parent),
      m_official(official),
      m_text(official ? activeAppLocalizations().agentConnectorOfficial() : activeAppLocalizations().agentConnectorCommunity()) {
    setObjectName(QStringLiteral("connector-chip"));
    setAccessibleName(m_text);
    // With a fixed policy in both directions a layout uses exactly sizeHint(), so the chip does
    // not stretch along its row.
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    repaintOnThemeChange(this);
}

QSize ConnectorChip::sizeHint() const {
    const QFontMetricsF metrics(ThemeContext::instance().font(AppTextStyles::labelSmall()));
    // The additions are 8 pixels of padding left and right and 4 above and below. Rounding up
    // keeps a fractional width from clipping the text: 40.3 becomes 41, and the chip is 57 wide.
    return QSize(int(std::ceil(metrics.horizontalAdvance(m_text))) + 16, int(std::ceil(metrics.height())) + 8);
}

void ConnectorChip::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const AppPalette palette = ThemeContext::instance().palette();
    painter.setPen(Qt::NoPen);
    painter.setBrush(m_official ? palette.accentSoft : palette.surfaceMuted);
    // No half pixel inset is needed because there is no outline, and the fill may reach the
    // widget's edge.
    painter.drawRoundedRect(QRectF(rect()), 6, 6);
    painter.setFont(ThemeContext::instance().font(AppTextStyles::labelSmall()));
    painter.setPen(m_official ? palette.accent : palette.textSecondary);
    painter.drawText(rect(), Qt::AlignCenter, m_text);
}

// ---- ConnectorRepoLabel --------------------------------------------------------------------------

ConnectorRepoLabel::ConnectorRepoLabel(QString owner, QString repo, QWidget* parent)
    : QWidget(parent), m_owner(std::move(owner)), m_repo(std::move(repo)) {
    setObjectName(QStringLiteral("connector-repo-label"));
    setAccessibleName(text());
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    repaintOnThemeChange(this);
}

QSize ConnectorRepoLabel::sizeHint() const {
    const QFont plain = monospaceFont(ThemeContext::instance().font(AppTextStyles::bodySmall()));
    QFont bold = plain;
    bold.setWeight(QFont::Bold);
    // The two parts are measured in their own weights, as paintEvent draws them, because bold
    // glyphs can differ in width. The spare pixel added below leaves slack for rounding, so the
    // name isn't cut at its full size.
    const qreal width = QFontMetricsF(plain).horizontalAdvance(m_owner + u'/') + QFontMetricsF(bold).horizontalAdvance(m_repo);
    return QSize(int(std::ceil(width)) + 1, int(std::ceil(QFontMetricsF(bold).height())));
}

// A layout may squeeze the label down to 24 pixels, and paintEvent then shortens the text; the
// height does not shrink.
QSize ConnectorRepoLabel::minimumSizeHint() const { return QSize(24, sizeHint().height()); }

void ConnectorRepoLabel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const AppPalette palette = ThemeContext::instance().palette();
    const QFont plain = monospaceFont(ThemeContext::instance().font(AppTextStyles::bodySmall()));
    QFont bold = plain;
    bold.setWeight(QFont::Bold);
    const QFontMetricsF plainMetrics(plain);
    const QFontMetricsF boldMetrics(bold);
    const qreal available = width();
    const QString lead = m_owner + u'/';
    const qreal leadWidth = plainMetrics.horizontalAdvance(lead);
    painter.setPen(palette.textSecondary);
    painter.setFont(plain);
    // When the owner part alone fills the width, the whole text is cut as one plain string. With
    // an owner part of 70, a width of 60 takes this path, while a width of 100 leaves 30 for the
    // bold repository name below.
    if (leadWidth >= available) {
        painter.drawText(rect(), Qt::AlignLeft | Qt::AlignVCenter, plainMetrics.elidedText(lead + m_repo, Qt::ElideRight, available));
        return;
    }
    painter.drawText(QRectF(0, 0, leadWidth, height()), Qt::AlignLeft | Qt::AlignVCenter, lead);
    painter.setFont(bold);
    painter.setPen(palette.textPrimary);
    painter.drawText(QRectF(leadWidth, 0, available - leadWidth, height()), Qt::AlignLeft | Qt::AlignVCenter,
                     boldMetrics.elidedText(m_repo, Qt::ElideRight, available - leadWidth));
}

// ---- ElidingThemedLabel ----------------------------------------------------------------------------

ElidingThemedLabel::ElidingThemedLabel(QString text, const AppTextStyle& style, QColor AppPalette::*role, QWidget* parent)
    : QWidget(parent), m_text(std::move(text)), m_style(style), m_role(role) {
    // The ignored width policy lets the layout hand out whatever room is left, so a long text
    // can't widen its row; paintEvent cuts it to fit.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    setAccessibleName(m_text);
    repaintOnThemeChange(this);
}

QSize ElidingThemedLabel::sizeHint() const {
    const QFontMetricsF metrics(ThemeContext::instance().font(m_style));
    return QSize(int(std::ceil(metrics.horizontalAdvance(m_text))), int(std::ceil(metrics.height())));
}

QSize ElidingThemedLabel::minimumSizeHint() const { return QSize(0, sizeHint().height()); }

void ElidingThemedLabel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const QFont font = ThemeContext::instance().font(m_style);
    painter.setFont(font);
    // The role is a pointer to a palette member, so the colour comes from the palette in force at
    // this paint and not from the one at construction.
    painter.setPen(ThemeContext::instance().palette().*m_role);
    painter.drawText(rect(), Qt::AlignLeft | Qt::AlignVCenter, QFontMetricsF(font).elidedText(m_text, Qt::ElideRight, width()));
}

// ---- WidestValueLabel ----------------------------------------------------------------------------

WidestValueLabel::WidestValueLabel(std::function<QString(qint64)> format, qint64 largest, QWidget* parent)
    : QLabel(parent), m_format(std::move(format)), m_largest(largest) {
    setAlignment(Qt::AlignCenter);
    // The label starts at its largest value, so the format function is called during construction
    // and must not be empty.
    setValue(largest);
    reserveWidth();
}

void WidestValueLabel::setValue(qint64 value) { setText(m_format(value)); }

void WidestValueLabel::changeEvent(QEvent* event) {
    QLabel::changeEvent(event);
    // A minimum width measured in the old font would be wrong for the new one, so it is measured
    // again whenever the font changes, including when the theme callback sets it.
    if (event->type() == QEvent::FontChange) reserveWidth();
}

void WidestValueLabel::reserveWidth() {
    const QFontMetricsF metrics(font());
    // The number of digits decides which values are tried: a largest value of 300 has three, so
    // the loop measures 0, 111, 222 and so on to 999. A negative largest value counts as 0, which
    // has one digit.
    const int digits = int(QString::number(std::max<qint64>(m_largest, 0)).size());
    qreal widest = 0;
    for (int digit = 0; digit <= 9; ++digit) {
        // Every value of that many digits and fewer is at most as wide as one written with the
        // widest digit only.
        const qint64 value = QString(digits, QChar(u'0' + digit)).toLongLong();
        // The whole formatted text is measured, not the bare number, so words or units that the
        // format adds are included in the reserved width.
        widest = std::max(widest, metrics.horizontalAdvance(m_format(value)));
    }
    setMinimumWidth(int(std::ceil(widest)) + 1);
}

PairingCountdown addPairingCountdown(QHBoxLayout* row, std::function<QString(qint64)> format, qint64 largest,
                                     const QString& objectName) {
    auto* pie = new CountdownPie(16);
    // The pie starts full, matching the label, which starts at its largest value. No timer is
    // started here; the returned pointers let the caller move both as time passes.
    pie->setPainter({.fraction = 1.0, .colour = ThemeContext::instance().palette().accent});
    row->addWidget(pie);
    auto* label = new WidestValueLabel(std::move(format), largest);
    label->setObjectName(objectName);
    followTheme(label, [label] {
        label->setFont(ThemeContext::instance().font(AppTextStyles::bodySmall().copyWith({.weight = 500})));
        QPalette colours = label->palette();
        colours.setColor(QPalette::WindowText, ThemeContext::instance().palette().textSecondary);
        label->setPalette(colours);
    });
    row->addWidget(label);
    return {pie, label};
}

FrostedAppBar* makePairingPageBar(ProviderContainer& container, QWidget* page, const QString& title) {
    // The button's callback may run after the page is destroyed, so it holds a QPointer and checks
    // it first. The container is held as a plain pointer and must outlive the bar.
    QPointer<QWidget> self(page);
    ProviderContainer* owner = &container;
    auto* back = new InkSurface(**container.read(schedulerProvider), new ThemedIcon(icons::kArrowBackIosNew, 18, &AppPalette::textPrimary),
                                {.onTap = [self, owner] {
                                     if (!self) return;
                                     // The navigator is looked up at the time of the tap, and
                                     // without one the tap does nothing. The empty QVariant means
                                     // the page closes without a result.
                                     if (const auto navigator = *owner->read(pageNavigatorProvider))
                                         navigator->popNearest(self, QVariant());
                                 }},
                                {.borderRadius = 8.0, .padding = QMargins(8, 8, 8, 8)});
    return new FrostedAppBar(title, {.leading = back});
}

}  // namespace ostrel
