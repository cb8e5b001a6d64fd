/*
 * Builds a tile from nested widgets: an InkResponse for taps, in it the TileHoverLift that scales
 * on hover, and in that a fixed-width column with the icon square above the name. The constructor
 * sets up the whole tree once from the entry and the options; render() only refreshes the name, so
 * the icon and the badge are not rebuilt with it. The two helper widgets read theme colours while
 * painting, so a theme change needs just a repaint of them.
 */
#include "app/core/widgets/glimlet/glimlet_tile.h"

#include "app/core/theme/kit_colors.h"
#include "app/core/theme/theme_context.h"
#include "app/core/widgets/app_icon_names.h"
#include "app/core/widgets/app_icons.h"
#include "app/core/widgets/elided_label.h"
#include "app/core/widgets/glimlet/glimlet_favicon.h"
#include "app/core/services/glimlet/glimlet_identity_providers.h"
#include "app/core/services/glimlet/glimlet_links.h"
#include "app/core/widgets/hoverable.h"
#include "app/core/widgets/ink_response.h"
#include "app/core/widgets/theme_follow.h"
#include "app/framework/state/provider_container.h"
#include "app/framework/time/time_providers.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

namespace ostrel {

namespace {

constexpr int kGlimletTileSquare = 56;
constexpr int kGlimletTileBadgeOverhang = 4;
// A 12-pixel glyph with 2 pixels of surface colour on each side, 16 in all. The badge's
// paintEvent() repeats the 2 and the 12 as plain numbers, so a change here has to be made there
// too.
constexpr int kGlimletTileBadgeSide = 12 + 2 * 2;

/// The rounded icon square with its optional shadow and accent ring.
class GlimletTileSquare final : public QWidget {
public:
    GlimletTileSquare(QColor background, bool raised, bool highlighted, QWidget* parent)
        : QWidget(parent), m_background(background), m_raised(raised), m_highlighted(highlighted) {
        setFixedSize(kGlimletTileSquare, kGlimletTileSquare);
        // A repaint is enough for the ring, whose accent is looked up in each paint; the
        // background stays the colour the caller passed in.
        repaintOnThemeChange(this);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QRectF box(0, 0, kGlimletTileSquare, kGlimletTileSquare);
        if (m_raised) {
            // Offset half a pixel down and blurred by one: a hairline of shade under the square.
            painter.setPen(Qt::NoPen);
            painter.setBrush(KitColors::tileShadow());
            painter.drawRoundedRect(box.adjusted(-0.5, 0, 0.5, 1), 12.5, 12.5);
        }
        painter.setPen(Qt::NoPen);
        painter.setBrush(m_background);
        painter.drawRoundedRect(box, 12, 12);
        if (m_highlighted) {
            painter.setPen(QPen(ThemeContext::instance().palette().accent, 2));
            painter.setBrush(Qt::NoBrush);
            // The 2-pixel pen is centred on its path, so pulling the path in by 1 keeps the whole
            // stroke inside the square. The radius drops from 12 to 11 to match, which makes the
            // ring's outer edge follow the square's own corner.
            painter.drawRoundedRect(box.adjusted(1, 1, -1, -1), 11, 11);
        }
    }

private:
    QColor m_background;
    bool m_raised;
    bool m_highlighted;
};

/// The small round badge at the square's lower right corner.
class GlimletTileBadge final : public QWidget {
public:
    explicit GlimletTileBadge(QWidget* parent) : QWidget(parent) {
        setFixedSize(kGlimletTileBadgeSide, kGlimletTileBadgeSide);
        repaintOnThemeChange(this);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const AppPalette palette = ThemeContext::instance().palette();
        painter.setPen(Qt::NoPen);
        painter.setBrush(palette.surface);
        painter.drawEllipse(QRectF(rect()));
        AppIcons::paint(painter, QRectF(2, 2, 12, 12), icons::kPushPin, palette.accent);
    }
};

}  // namespace

GlimletTile::GlimletTile(ProviderContainer& container, GlimletEntry entry, GlimletTileOptions options,
                         QWidget* parent)
    : ConsumerWidget(container, parent), m_entry(std::move(entry)), m_options(std::move(options)) {
    setObjectName(QStringLiteral("glimletTile"));
    // Rounded up so that a fractional width never makes the column narrower than asked: 100.5
    // gives 101.
    const int width = int(std::ceil(m_options.width));

    // Created without a parent; the hover lift's layout adopts it below.
    auto* box = new QWidget;
    box->setFixedWidth(width);
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    // The stack leaves room for the badge standing out past the square's corner.
    const int stackSide = kGlimletTileSquare + kGlimletTileBadgeOverhang;
    auto* stack = new QWidget(box);
    stack->setFixedSize(stackSide, stackSide);
    auto* square = new GlimletTileSquare(m_options.background, m_options.raised, m_options.highlighted, stack);
    // Half of the 4-pixel overhang on either side keeps the 56-pixel square in the middle of the
    // 60-pixel stack, and so centred over the name.
    square->move(kGlimletTileBadgeOverhang / 2, 0);
    auto* squareLayout = new QHBoxLayout(square);
    squareLayout->setContentsMargins(0, 0, 0, 0);
    m_favicon = new GlimletFavicon(container, m_entry.lastUrl, m_entry.iconUrl, 32, 24, square);
    squareLayout->addWidget(m_favicon, 0, Qt::AlignCenter);
    if (m_options.showBadge) {
        auto* badge = new GlimletTileBadge(stack);
        badge->setObjectName(QStringLiteral("glimletTileBadge"));
        badge->move(square->x() + kGlimletTileSquare + kGlimletTileBadgeOverhang - kGlimletTileBadgeSide,
                    kGlimletTileSquare + kGlimletTileBadgeOverhang - kGlimletTileBadgeSide);
    }
    column->addWidget(stack, 0, Qt::AlignHCenter);
    // The stack already reaches 4 pixels below the square, so 4 more make the gap between square
    // and name 8.
    column->addSpacing(8 - kGlimletTileBadgeOverhang);
    m_name = new ElidedLabel(QString(), box);
    m_name->setObjectName(QStringLiteral("glimletTileName"));
    m_name->setAlignment(Qt::AlignCenter);
    // Font and colour are fetched again whenever this runs, so nothing of the old theme is kept in
    // the closure.
    followTheme(m_name, [label = m_name] {
        const ThemeContext& theme = ThemeContext::instance();
        label->setFont(theme.font(AppTextStyles::bodySmall()));
        label->setColor(theme.palette().textSecondary);
    });
    column->addWidget(m_name);

    auto* lift = new TileHoverLift(box);
    InkCallbacks callbacks{.onTap = m_options.onTap, .onLongPress = m_options.onLongPress};
    auto* gestures = new InkResponse(**container.read(schedulerProvider), std::move(callbacks), lift, this);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(gestures);
}

// The label is created empty, so there is no name to return before render() has set one.
QString GlimletTile::shownName() const { return m_name->text(); }

void GlimletTile::render() {
    std::optional<GlimletIdentity> identity;
    // Without a last address there is no page to look up: nothing is watched and the name comes
    // from the stored name and the host alone.
    if (!m_entry.lastUrl.isEmpty()) {
        const GlimletIdentity fetched = *watch(glimletIdentityProvider(m_entry.lastUrl));
        // An identity with nothing in it is passed on as none, the same as when no lookup was
        // made.
        if (!fetched.isEmpty()) identity = fetched;
    }
    const QString name = resolveGlimletName(m_entry.name, m_entry.host, identity);
    m_name->setText(name);
    setAccessibleName(name);
}

}  // namespace ostrel
