/*
 * Draws the app's brand pieces and small status marks: the icon with its shadow, the name block,
 * service logos in one ink, recoloured illustrations, the agent badge, the presence mark and the
 * encrypted sample bubble. Widgets that follow the theme listen to ThemeContext and read its
 * palette again when they restyle or paint. Those that fit themselves to text measure it in
 * sizeHint with the font and paddings that paintEvent uses, so the two must change together. Logos
 * and illustrations are first rendered to an image in device pixels, then shown at logical size,
 * which keeps them sharp on dense screens.
 */
#include "app/core/widgets/brand_widgets.h"

#include "app/core/models/presence.h"
#include "app/core/providers/locale_pref.h"
#include "app/core/providers/presence_registry.h"
#include "app/core/theme/kit_colors.h"
#include "app/core/theme/theme_context.h"
#include "app/core/utils/time_labels.h"
#include "app/core/widgets/app_icon_names.h"
#include "app/core/widgets/app_icons.h"
#include "app/framework/state/providers.h"
#include "app/l10n/app_localizations.h"

#include <QFile>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QRegularExpression>
#include <QSvgRenderer>
#include <QVBoxLayout>

#include <cmath>

namespace ostrel {

namespace {

const QString kAppIconAsset = QStringLiteral(":/ostrel/brand/app_icon.svg");

// One shadow layer: `alpha` is the strength shared out over its steps, `dy` the downward shift,
// and `blur` twice the distance the shadow reaches beyond the box.
struct SoftShadow {
    int alpha;
    qreal dy;
    qreal blur;
};
// The same soft stack as the floating cards: close, middle and far.
constexpr SoftShadow kBrandShadows[] = {{10, 1, 3}, {10, 4, 12}, {8, 8, 24}};

/// A rounded square's shadow approximated by concentric strokes fading out over `blur`.
void paintSoftShadow(QPainter& painter, const QRectF& box, qreal radius, const SoftShadow& shadow) {
    // One step for every two units of blur, and at least one so that the divisions below hold: a
    // blur of 3 gives 2 steps, 24 gives 12.
    const int steps = std::max(1, int(std::ceil(shadow.blur / 2)));
    for (int i = steps; i >= 1; --i) {
        // Runs from half the blur down to a single step's share; for a blur of 24 the spreads are
        // 12, 11 and so on to 1. The shapes are filled and overlap, so the tint builds up towards
        // the box.
        const qreal spread = shadow.blur * i / (2.0 * steps);
        painter.setPen(Qt::NoPen);
        // Integer division, held at 1 so that a weak, wide shadow doesn't vanish: alpha 10 over 2
        // steps gives 5 each, but 8 over 12 steps would give 0.
        painter.setBrush(KitColors::brandShadow(std::max(1, shadow.alpha / steps)));
        painter.drawRoundedRect(box.translated(0, shadow.dy).adjusted(-spread, -spread, spread, spread),
                                radius + spread, radius + spread);
    }
}

// A path starting with a colon is opened as it stands; for another path just the last segment
// counts, so `logos/x.svg` becomes `:/ostrel/brand/x.svg`. A file that can't be opened gives empty
// bytes, not an error.
QByteArray readAsset(const QString& asset) {
    QFile file(asset.startsWith(QLatin1Char(':')) ? asset : QStringLiteral(":/ostrel/brand/") + asset.section('/', -1));
    if (!file.open(QIODevice::ReadOnly)) return {};
    return file.readAll();
}

}  // namespace

AppBrandIcon::AppBrandIcon(qreal size, QWidget* parent) : QWidget(parent), m_size(size) {
    setObjectName(QStringLiteral("appBrandIcon"));
    // Room for the shadows, which reach furthest below the square.
    const int side = int(std::ceil(size));
    // The widest shadow spreads 12 and is shifted down by 8, so it needs 12 at the sides and 12 +
    // 8 = 20 below. The fixed size adds the same sums, 24 across and 32 down; change these with
    // kBrandShadows.
    setContentsMargins(12, 12, 12, 20);
    setFixedSize(side + 24, side + 32);
}

QSize AppBrandIcon::sizeHint() const { return size(); }

void AppBrandIcon::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF box(contentsRect().topLeft(), QSizeF(m_size, m_size));
    const qreal radius = m_size * 0.225;
    for (const SoftShadow& shadow : kBrandShadows) paintSoftShadow(painter, box, radius, shadow);
    QPainterPath clip;
    clip.addRoundedRect(box, radius, radius);
    // Set only after the shadows are painted, as they lie outside the rounded square and would be
    // cut away.
    painter.setClipPath(clip);
    QSvgRenderer icon(kAppIconAsset);
    icon.render(&painter, box);
}

AppIdentityBlock::AppIdentityBlock(const QString& subtitle, QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("appIdentityBlock"));
    auto* icon = new AppBrandIcon(76, this);
    m_name = new QLabel(QStringLiteral("Ostrel"), this);
    m_name->setObjectName(QStringLiteral("identityName"));
    m_subtitle = new QLabel(subtitle, this);
    m_subtitle->setObjectName(QStringLiteral("identitySubtitle"));
    m_subtitle->setAlignment(Qt::AlignCenter);
    m_subtitle->setWordWrap(true);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    // The icon's box already holds the shadows' room below it, wider than the gap.
    layout->addWidget(icon, 0, Qt::AlignHCenter);
    layout->addWidget(m_name, 0, Qt::AlignHCenter);
    layout->addSpacing(4);
    layout->addWidget(m_subtitle);
    connect(&ThemeContext::instance(), &ThemeContext::changed, this, &AppIdentityBlock::applyTheme);
    // The signal covers later theme changes only; this call gives the labels their first fonts and
    // colours.
    applyTheme();
}

void AppIdentityBlock::applyTheme() {
    const ThemeContext& theme = ThemeContext::instance();
    m_name->setFont(theme.font(AppTextStyles::titleLarge()));
    m_subtitle->setFont(theme.font(AppTextStyles::bodySmall()));
    QPalette name = m_name->palette();
    name.setColor(QPalette::WindowText, theme.palette().textPrimary);
    m_name->setPalette(name);
    QPalette subtitle = m_subtitle->palette();
    subtitle.setColor(QPalette::WindowText, theme.palette().textTertiary);
    m_subtitle->setPalette(subtitle);
}

// Rows are the output red, green, blue and alpha; columns weigh the input's red, green, blue and
// alpha, and the fifth is added as a constant. Colour is thus the ink everywhere, and alpha is 255
// minus the pixel's luminance: black becomes solid ink, white becomes clear, and a grey of 128
// gets alpha 127. The input's own alpha has weight zero, so the artwork should be opaque, dark on
// light.
std::array<std::array<double, 5>, 4> inkKeyMatrix(const QColor& ink) {
    return {{
        {0, 0, 0, 0, double(std::lround(ink.redF() * 255))},
        {0, 0, 0, 0, double(std::lround(ink.greenF() * 255))},
        {0, 0, 0, 0, double(std::lround(ink.blueF() * 255))},
        {-0.299, -0.587, -0.114, 0, 255},
    }};
}

// Applies inkKeyMatrix to each pixel and returns a new image of the same size.
QImage inkKeyed(const QImage& source, const QColor& ink) {
    const auto matrix = inkKeyMatrix(ink);
    // Straight, not premultiplied, 32-bit pixels: the matrix needs the true colour values, and the
    // loop below reads each row as QRgb. If the source already has this format the data is shared
    // at first, and the non-const scanLine detaches it, so `source` stays unchanged.
    QImage out = source.convertToFormat(QImage::Format_ARGB32);
    const auto channel = [&](int row, QRgb pixel) {
        const auto& m = matrix[row];
        const double value = m[0] * qRed(pixel) + m[1] * qGreen(pixel) + m[2] * qBlue(pixel) + m[3] * qAlpha(pixel) + m[4];
        // Rounding and the sum of weights can step just outside the byte range, which
        // QColor::setRgb doesn't accept.
        return int(std::clamp(std::lround(value), 0L, 255L));
    };
    for (int y = 0; y < out.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(out.scanLine(y));
        for (int x = 0; x < out.width(); ++x) {
            const QRgb pixel = line[x];
            QColor keyed;
            keyed.setRgb(channel(0, pixel), channel(1, pixel), channel(2, pixel), channel(3, pixel));
            line[x] = keyed.rgba();
        }
    }
    return out;
}

BrandMark::BrandMark(const QString& asset, qreal size, const QColor& ink, QWidget* parent)
    : QWidget(parent), m_asset(asset), m_size(size), m_ink(ink) {
    setObjectName(QStringLiteral("brandMark"));
    setFixedSize(sizeHint());
    // A logo beside its service's name says nothing more to a screen reader.
    setAccessibleName(QString());
    // Clicks go through to whatever holds the mark, such as a button.
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

QSize BrandMark::sizeHint() const { return {int(std::ceil(m_size)), int(std::ceil(m_size))}; }

// Draws the mark centred on a transparent square of device pixels. A tinted asset is an SVG whose
// shape is filled with the ink; otherwise a bitmap is keyed by its darkness. An asset that can't
// be loaded leaves the square transparent.
QImage BrandMark::render(qreal devicePixelRatio) const {
    const int side = int(std::ceil(m_size * devicePixelRatio));
    QImage canvas(side, side, QImage::Format_ARGB32_Premultiplied);
    canvas.fill(Qt::transparent);
    QPainter painter(&canvas);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    if (isTinted()) {
        QSvgRenderer svg(readAsset(m_asset));
        svg.render(&painter, QRectF(0, 0, side, side));
        // SourceIn keeps the alpha already on the canvas and replaces its colour, so the fill
        // lands on the drawn shape alone, with its smooth edges. It must follow the SVG's
        // rendering.
        painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
        painter.fillRect(canvas.rect(), m_ink);
    } else {
        QImage bitmap(m_asset);
        if (!bitmap.isNull()) {
            const QImage keyed = inkKeyed(bitmap, m_ink);
            // Fits the whole bitmap without distortion: on a side of 48, a 200 by 100 bitmap
            // becomes 48 by 24 and starts 12 pixels down.
            const QSize fitted = keyed.size().scaled(side, side, Qt::KeepAspectRatio);
            const QRect target(QPoint((side - fitted.width()) / 2, (side - fitted.height()) / 2), fitted);
            painter.setClipRect(canvas.rect());
            painter.drawImage(target, keyed);
        }
    }
    painter.end();
    // Set after painting, because the drawing above counts in device pixels. At a ratio of 2, a
    // mark of size 24 is a 48-pixel image that covers 24 logical pixels.
    canvas.setDevicePixelRatio(devicePixelRatio);
    return canvas;
}

void BrandMark::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.drawImage(QPointF(0, 0), render(devicePixelRatioF()));
}

// Recolours an SVG as text, before it is parsed: `currentColor` becomes the accent and the
// authored neutral becomes the theme's.
QByteArray themeIllustrationSvg(const QByteArray& svg, const QColor& neutral, const QColor& accent) {
    QString text = QString::fromUtf8(svg);
    text.replace(QStringLiteral("currentColor"), accent.name(), Qt::CaseInsensitive);
    // The authored neutral as six hex digits (or eight ending in FF), or rgb()/rgba() with alpha 1;
    // any other alpha keeps the colour as authored.
    const QColor authored = KitColors::illustrationNeutral();
    // The lookahead refuses a match that runs on into more hex digits. Were the neutral #112233,
    // then #112233 and #112233FF would match, while #11223380 would keep its translucent colour.
    const QRegularExpression hex(QStringLiteral("%1(FF)?(?![0-9A-Fa-f])").arg(authored.name()),
                                 QRegularExpression::CaseInsensitiveOption);
    // The alpha part is optional and may be 1, 1.0, 1.00 or 100%; a value such as 0.5 fails the
    // match.
    const QRegularExpression functional(
        QStringLiteral(R"(rgba?\(\s*%1\s*,\s*%2\s*,\s*%3\s*(,\s*(1(\.0*)?|100%)\s*)?\))")
            .arg(authored.red())
            .arg(authored.green())
            .arg(authored.blue()),
        QRegularExpression::CaseInsensitiveOption);
    text.replace(hex, neutral.name());
    text.replace(functional, neutral.name());
    return text.toUtf8();
}

ThemedSvgIllustration::ThemedSvgIllustration(const QString& asset, qreal width, QWidget* parent)
    : QWidget(parent), m_asset(asset), m_width(width), m_source(readAsset(asset)) {
    // Parsed here just for the proportions, which setFixedSize needs through sizeHint.
    QSvgRenderer probe(m_source);
    m_aspect = probe.viewBoxF().size();
    // An unreadable asset or an empty view box counts as square, which also keeps sizeHint from
    // dividing by zero.
    if (m_aspect.isEmpty()) m_aspect = QSizeF(1, 1);
    setFixedSize(sizeHint());
    connect(&ThemeContext::instance(), &ThemeContext::changed, this, &ThemedSvgIllustration::reload);
}

QSize ThemedSvgIllustration::sizeHint() const {
    // The height follows from the width: a 400 by 300 view box at width 208 gives 156.
    return {int(std::ceil(m_width)), int(std::ceil(m_width * m_aspect.height() / m_aspect.width()))};
}

void ThemedSvgIllustration::reload() {
    // Only a change of the neutral changes the drawing.
    if (ThemeContext::instance().palette().borderStrong != m_renderedNeutral) update();
}

void ThemedSvgIllustration::paintEvent(QPaintEvent*) {
    const AppPalette palette = ThemeContext::instance().palette();
    const qreal ratio = devicePixelRatioF();
    const QSize pixels = (QSizeF(size()) * ratio).toSize();
    if (m_rendered.isNull() || m_renderedNeutral != palette.borderStrong || m_rendered.size() != pixels) {
        m_rendered = QImage(pixels, QImage::Format_ARGB32_Premultiplied);
        m_rendered.fill(Qt::transparent);
        QPainter canvas(&m_rendered);
        canvas.setRenderHint(QPainter::Antialiasing);
        QSvgRenderer svg(themeIllustrationSvg(m_source, palette.borderStrong, palette.accent));
        svg.render(&canvas, QRectF(QPointF(), QSizeF(pixels)));
        canvas.end();
        // Set once the SVG is drawn, so that the renderer worked in plain device pixels and the
        // image still covers the widget's logical size.
        m_rendered.setDevicePixelRatio(ratio);
        m_renderedNeutral = palette.borderStrong;
    }
    QPainter painter(this);
    painter.drawImage(QPointF(0, 0), m_rendered);
}

LocalAgentsHeroIllustration::LocalAgentsHeroIllustration(QWidget* parent)
    : ThemedSvgIllustration(QStringLiteral(":/ostrel/brand/local_agents_hero.svg"), 208, parent) {}

AgentBadge::AgentBadge(const QString& label, QWidget* parent) : QWidget(parent), m_label(label) {
    setObjectName(QStringLiteral("agentBadge"));
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setAccessibleName(label);
    connect(&ThemeContext::instance(), &ThemeContext::changed, this, [this] {
        // The theme supplies the font as well as the colours, so the label's width may change too.
        updateGeometry();
        update();
    });
}

QSize AgentBadge::sizeHint() const {
    QFont font = ThemeContext::instance().font(AppTextStyles::labelSmall());
    font.setWeight(QFont::Medium);
    const QFontMetrics metrics(font);
    // 5 pixels on each side and 1 above and below, the same insets that paintEvent takes off
    // before drawing the label.
    return {metrics.horizontalAdvance(m_label) + 10, metrics.height() + 2};
}

void AgentBadge::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const AppPalette palette = ThemeContext::instance().palette();
    painter.setPen(Qt::NoPen);
    painter.setBrush(palette.accentSoft);
    painter.drawRoundedRect(QRectF(rect()), 8, 8);
    QFont font = ThemeContext::instance().font(AppTextStyles::labelSmall());
    font.setWeight(QFont::Medium);
    painter.setFont(font);
    painter.setPen(palette.accent);
    painter.drawText(rect().adjusted(5, 1, -5, -1), Qt::AlignCenter, m_label);
}

// Shows a user's presence either as a bare dot or as a text label, with a small dot in front while
// online. With an empty user id it subscribes to nothing, takes no room and paints nothing.
PresenceIndicator::PresenceIndicator(ProviderContainer& container, const QString& userId, bool dotOnly, qreal size,
                                     bool ring, QWidget* parent)
    : QWidget(parent), m_container(container), m_userId(userId), m_dotOnly(dotOnly), m_size(size), m_ring(ring) {
    setObjectName(QStringLiteral("presenceIndicator"));
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    if (!m_userId.isEmpty()) {
        // Held as a member so that the listener, which captures `this`, lasts as long as the
        // subscription object does.
        m_subscription = std::make_unique<ProviderSubscription>(
            container.listen(presenceProvider(m_userId), [this](PresenceNotifier&) { refresh(); }));
    }
    connect(&ThemeContext::instance(), &ThemeContext::changed, this, qOverload<>(&QWidget::update));
    refresh();
}

PresenceIndicator::~PresenceIndicator() = default;

// Rebuilds the state from the provider. Both fields are reset first, so a user who is offline with
// no last-seen time ends with an empty label, not the previous one.
void PresenceIndicator::refresh() {
    m_online = false;
    m_label.clear();
    if (!m_userId.isEmpty()) {
        const Presence presence = m_container.read(presenceProvider(m_userId)).state();
        m_online = presence.online;
        const AppLocalizations& l10n = appL10n();
        if (presence.online) {
            m_label = l10n.historySyncOnline();
        } else if (presence.lastSeenAt) {
            m_label = l10n.presenceLastSeen(formatLastSeen(*presence.lastSeenAt));
        }
    }
    // The size hint depends on the label and on the online dot, so the layout has to ask again.
    updateGeometry();
    update();
}

QColor PresenceIndicator::dotColour() const {
    const AppPalette palette = ThemeContext::instance().palette();
    return m_online ? palette.accent : palette.textTertiary;
}

QSize PresenceIndicator::sizeHint() const {
    if (m_userId.isEmpty()) return {0, 0};
    if (m_dotOnly) return {int(std::ceil(m_size)), int(std::ceil(m_size))};
    // Nothing to say means no room taken; in dot-only mode the dot still shows, in its offline
    // colour.
    if (m_label.isEmpty()) return {0, 0};
    const QFontMetrics metrics(ThemeContext::instance().font(AppTextStyles::labelSmall()));
    // While online, 10 pixels go to the 6-pixel dot and a gap of 4; paintEvent starts the text at
    // the same offset.
    return {(m_online ? 10 : 0) + metrics.horizontalAdvance(m_label), metrics.height()};
}

void PresenceIndicator::paintEvent(QPaintEvent*) {
    if (m_userId.isEmpty()) return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const AppPalette palette = ThemeContext::instance().palette();
    if (m_dotOnly) {
        const QRectF box(0, 0, m_size, m_size);
        painter.setBrush(dotColour());
        if (m_ring) {
            painter.setPen(QPen(palette.surface, 2));
            // The pen straddles the outline, so insetting by half its width keeps the ring inside
            // the box. At size 12 the ring reaches the edge and leaves a dot 8 across.
            painter.drawEllipse(box.adjusted(1, 1, -1, -1));
        } else {
            painter.setPen(Qt::NoPen);
            painter.drawEllipse(box);
        }
        return;
    }
    if (m_label.isEmpty()) return;
    painter.setFont(ThemeContext::instance().font(AppTextStyles::labelSmall()));
    qreal x = 0;
    if (m_online) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(palette.accent);
        painter.drawEllipse(QRectF(0, (height() - 6) / 2.0, 6, 6));
        x = 10;
    }
    painter.setPen(m_online ? palette.accent : palette.textSecondary);
    painter.drawText(QRectF(x, 0, width() - x, height()), Qt::AlignVCenter | Qt::AlignLeft, m_label);
}

EncryptedSampleBubble::EncryptedSampleBubble(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("encryptedSampleBubble"));
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    connect(&ThemeContext::instance(), &ThemeContext::changed, this, [this] {
        updateGeometry();
        update();
    });
}

QSize EncryptedSampleBubble::sizeHint() const {
    const QFontMetrics metrics(ThemeContext::instance().font(AppTextStyles::bodyMedium()));
    // The 16-pixel lock, a gap of 8 and the word; the return adds 14 on each side and 10 above and
    // below.
    const int content = 16 + 8 + metrics.horizontalAdvance(appL10n().e2eeSampleWord());
    return {content + 28, std::max(16, metrics.height()) + 20};
}

void EncryptedSampleBubble::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const AppPalette palette = ThemeContext::instance().palette();
    painter.setPen(QPen(palette.encryptedAccent, 1));
    painter.setBrush(palette.encryptedBubble);
    // Half a pixel in, so that the one-pixel border falls on whole pixels and isn't cut at the
    // widget's edge.
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 12, 12);
    AppIcons::paint(painter, QRectF(14, (height() - 16) / 2.0, 16, 16), icons::kLockAlt, palette.encryptedText);
    painter.setFont(ThemeContext::instance().font(AppTextStyles::bodyMedium()));
    painter.setPen(palette.textPrimary);
    // The text starts at 14 + 16 + 8 = 38, and the width gives up those 38 plus the 14 on the
    // right, 52 in all.
    painter.drawText(QRectF(38, 0, width() - 52, height()), Qt::AlignVCenter | Qt::AlignLeft,
                     appL10n().e2eeSampleWord());
}

}  // namespace ostrel
