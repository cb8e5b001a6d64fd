/*
 * Builds and paints a card with a user's picture, name and QR code, and a link row that copies the
 * share address. The constructor derives two links from the user id, encodes one of them as a QR
 * code and stacks the parts in a column; the slab keeps its own copy of the code. A click on the
 * link panel starts the copy coroutine, and a successful copy triggers the AckSwap, whose builder
 * makes the panel for either the copied or the plain state. Custom painting reads the current
 * palette on each paint, so a theme change needs only a repaint there.
 */
#include "app/core/widgets/qr_card.h"

#include "app/core/shell/deep_links.h"
#include "app/core/theme/kit_colors.h"
#include "app/core/theme/theme_context.h"
#include "app/core/widgets/app_icon_names.h"
#include "app/core/widgets/app_icons.h"
#include "app/core/widgets/avatars.h"
#include "app/core/widgets/copy_ack.h"
#include "app/core/widgets/elided_label.h"
#include "app/core/widgets/kit_paint.h"
#include "app/core/widgets/theme_follow.h"
#include "app/framework/async/fire_and_forget.h"
#include "app/framework/state/providers.h"
#include "app/framework/time/time_providers.h"
#include "app/l10n/app_localizations.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

namespace ostrel {

namespace {

constexpr int kQrCodeSide = 196;
constexpr int kQrSlabPadding = 12;
constexpr qreal kQrCardRadius = 16;

// Used by the constructor for the margins and by paintEvent for the card, so the room left around
// the card matches the shadows painted in it.
KitBoxDecoration qrCardDecoration() {
    const AppPalette palette = ThemeContext::instance().palette();
    return {.color = palette.surface,
            .radius = kQrCardRadius,
            .shadows = {{withOpacity(palette.black, 0.04), QPointF(0, 1), 3},
                        {withOpacity(palette.black, 0.04), QPointF(0, 4), 12},
                        {withOpacity(palette.black, 0.03), QPointF(0, 8), 24}}};
}

/// The avatar in an accent ring: gradient, a gap in the card colour, then the picture.
class QrAvatarRing final : public QWidget {
public:
    QrAvatarRing(ProviderContainer& container, const QString& name, const QString& avatarUrl, QWidget* parent)
        : QWidget(parent) {
        // The accent ring is 3 wide and the gap 2, so the side is 64 + 2 * 5 = 74 and the picture
        // starts 5 in from each edge.
        setFixedSize(64 + 2 * (3 + 2), 64 + 2 * (3 + 2));
        auto* avatar = new UnifiedAvatar(container, {.name = name.isEmpty() ? QStringLiteral("?") : name, .size = 64,
                                                     .avatarUrl = avatarUrl}, this);
        avatar->move(5, 5);
        repaintOnThemeChange(this);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        const AppPalette palette = ThemeContext::instance().palette();
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        const QRectF outer(rect());
        QLinearGradient gradient(outer.topLeft(), outer.bottomRight());
        gradient.setColorAt(0, palette.accent);
        gradient.setColorAt(1, withOpacity(palette.accent, 0.6));
        painter.setBrush(gradient);
        painter.drawEllipse(outer);
        // This disc, 74 - 6 = 68 across, covers the middle of the gradient; the avatar is a child
        // and paints over it afterwards, leaving 2 of it visible as the gap.
        painter.setBrush(palette.surface);
        painter.drawEllipse(outer.adjusted(3, 3, -3, -3));
    }
};

/// The white slab with the code, or the failure text in its place.
class QrSlab final : public QWidget {
public:
    QrSlab(const std::optional<QrCodeMatrix>& code, QWidget* parent) : QWidget(parent), m_code(code) {
        setObjectName(QStringLiteral("qrSlab"));
        const int side = kQrCodeSide + 2 * kQrSlabPadding;
        if (m_code) {
            setFixedSize(side, side);
        } else {
            // 220 equals 196 + 2 * 12, the side of the slab when there is a code, so the card
            // keeps its height on failure. Only a minimum width is set, which lets the message
            // spread wider.
            setFixedHeight(220);
            setMinimumWidth(side);
        }
        repaintOnThemeChange(this);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        const AppPalette palette = ThemeContext::instance().palette();
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // The message stands without the slab behind it, and the return below keeps the empty
        // m_code from being dereferenced.
        if (!m_code) {
            painter.setFont(ThemeContext::instance().font(AppTextStyles::bodySmall()));
            painter.setPen(palette.danger);
            painter.drawText(rect(), Qt::AlignCenter | Qt::TextWordWrap,
                             activeAppLocalizations().profileQrGenerateFailed());
            return;
        }
        // White in both themes, so a camera reads the code in dark mode too.
        paintBoxDecoration(painter, QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5),
                           {.color = KitColors::qrBackground(), .radius = 12, .borderColor = palette.divider, .borderWidth = 1});
        // The 12 pixels left free on each side act as the quiet zone, which paintQrCode leaves to
        // its caller.
        paintQrCode(painter, QRectF(kQrSlabPadding, kQrSlabPadding, kQrCodeSide, kQrCodeSide), *m_code);
    }

private:
    std::optional<QrCodeMatrix> m_code;
};

/// The link row's panel: any click on it, left or right, copies.
class QrLinkPanel final : public QWidget {
public:
    QrLinkPanel(const QString& url, bool copied, std::function<void()> onClick, QWidget* parent)
        : QWidget(parent), m_onClick(std::move(onClick)) {
        setObjectName(QStringLiteral("qrLinkPanel"));
        setCursor(Qt::PointingHandCursor);
        // Assistive tools get the whole address here, even when the label has to elide it.
        setAccessibleName(url);
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(12, 8, 12, 8);
        row->setSpacing(8);
        auto* icon = new QLabel(this);
        auto* label = new ElidedLabel(url, this);
        label->setObjectName(QStringLiteral("qrLinkText"));
        row->addWidget(icon);
        row->addWidget(label, 1);
        row->addWidget(new CopyAckGlyph(copied, 16, std::nullopt, this));
        // The icon's colour is baked into its pixmap, so it has to be rendered again for a new
        // theme; update() is for the background, which paintEvent fills itself.
        followTheme(this, [this, icon, label] {
            const AppPalette palette = ThemeContext::instance().palette();
            icon->setPixmap(AppIcons::pixmap(icons::kLink, 16, palette.textSecondary, devicePixelRatioF()));
            QFont font = ThemeContext::instance().font(AppTextStyles::bodySmall());
            label->setFont(font);
            label->setColor(palette.textSecondary);
            update();
        });
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(ThemeContext::instance().palette().surfaceMuted);
        painter.drawRoundedRect(QRectF(rect()), 10, 10);
    }
    void mouseReleaseEvent(QMouseEvent* event) override {
        // Acting on a release inside the panel lets the user call the click off by dragging away
        // before letting go.
        if ((event->button() == Qt::LeftButton || event->button() == Qt::RightButton) && rect().contains(event->position().toPoint())) {
            m_onClick();
        }
    }

private:
    std::function<void()> m_onClick;
};

QLabel* qrCardText(const QString& text, QWidget* parent, const AppTextStyle& style, QColor AppPalette::* colour,
                   int maxLines) {
    auto* label = new QLabel(text, parent);
    label->setAlignment(Qt::AlignCenter);
    label->setWordWrap(maxLines > 1);
    // The style is held by reference for later theme changes, so callers must pass one that
    // outlives the label.
    followTheme(label, [label, &style, colour, maxLines] {
        label->setFont(ThemeContext::instance().font(style));
        QPalette colours = label->palette();
        colours.setColor(QPalette::WindowText, ThemeContext::instance().palette().*colour);
        label->setPalette(colours);
        // Word wrap has no line limit of its own, so the height sets it: with a line spacing of 18
        // and two lines the label stops at 36, and further text is cut off. It is worked out again
        // here because the font may have changed.
        label->setMaximumHeight(QFontMetrics(label->font()).lineSpacing() * maxLines);
    });
    return label;
}

}  // namespace

// The initialisers rely on the member order in the header: m_options is filled first, both links
// read its userId, and m_code encodes the finished m_payload.
QrCard::QrCard(ProviderContainer& container, QrCardOptions options, QWidget* parent)
    : QWidget(parent),
      m_container(container),
      m_options(std::move(options)),
      m_payload(DeepLink::buildUserLink(m_options.userId)),
      m_shareUrl(DeepLink::buildShareUrl(m_options.userId)),
      m_code(QrCodeMatrix::encode(m_payload)) {
    setObjectName(QStringLiteral("qrCard"));
    setAttribute(Qt::WA_TranslucentBackground);
    const int margin = int(std::ceil(shadowExtent(qrCardDecoration())));
    auto* column = new QVBoxLayout(this);
    // The layout must clear the shadow margin first; the extra 4 at the top is the accent strip
    // that paintEvent draws, followed by 24 of real padding.
    column->setContentsMargins(margin + 20, margin + 4 + 24, margin + 20, margin + 24);
    column->setSpacing(0);

    column->addWidget(new QrAvatarRing(container, m_options.displayName, m_options.avatarUrl, this), 0, Qt::AlignHCenter);
    column->addSpacing(12);
    auto* name = new ElidedLabel(
        m_options.displayName.isEmpty() ? activeAppLocalizations().contactsUnnamed() : m_options.displayName, this);
    name->setObjectName(QStringLiteral("qrCardName"));
    name->setAlignment(Qt::AlignCenter);
    followTheme(name, [name] {
        name->setFont(ThemeContext::instance().font(AppTextStyles::titleLarge()));
        name->setColor(ThemeContext::instance().palette().textPrimary);
    });
    column->addWidget(name);
    if (!m_options.subtitle.isEmpty()) {
        column->addSpacing(4);
        column->addWidget(qrCardText(m_options.subtitle, this, AppTextStyles::bodySmall(), &AppPalette::textSecondary, 2));
    }
    column->addSpacing(20);
    column->addWidget(new QrSlab(m_code, this), 0, Qt::AlignHCenter);
    column->addSpacing(16);
    Scheduler& scheduler = **container.read(schedulerProvider);
    // The builder leaves its second argument unused: the panel's click runs copy() instead, so the
    // acknowledgement starts only after the text has been copied. The panel is handed over without
    // a parent.
    m_linkAck = new AckSwap(
        scheduler,
        [this](bool copied, std::function<void()>) -> QWidget* {
            return new QrLinkPanel(m_shareUrl, copied, [this] { fireAndForget(copy(), QStringLiteral("qr card copy")); },
                                   nullptr);
        },
        this);
    column->addWidget(m_linkAck);
    if (!m_options.footnote.isEmpty()) {
        column->addSpacing(12);
        column->addWidget(qrCardText(m_options.footnote, this, AppTextStyles::bodySmall(), &AppPalette::textTertiary, 3));
    }
    repaintOnThemeChange(this);
}

// The AckSwap holds this state; the card keeps no flag of its own that could drift from it.
bool QrCard::acknowledging() const { return m_linkAck->copied(); }

// Uses the slab's padding of 12, so a side of 220 gives the code 196 pixels; the side must be
// above 24 to leave the code room. Without a code the result is a plain background square.
QImage QrCard::codeImage(int side) const {
    QImage image(side, side, QImage::Format_RGB32);
    image.fill(KitColors::qrBackground());
    if (m_code) {
        // The painter lives in this block so that painting has ended before the image is returned.
        QPainter painter(&image);
        paintQrCode(painter, QRectF(kQrSlabPadding, kQrSlabPadding, side - 2 * kQrSlabPadding, side - 2 * kQrSlabPadding),
                    *m_code);
    }
    return image;
}

QCoro::Task<bool> QrCard::copy() {
    // The card may be destroyed while the copy is awaited. The members are therefore read before
    // the suspension, and afterwards the card is reached only through this pointer, which turns
    // null with it.
    QPointer<QrCard> self(this);
    auto copying = copyTextResiliently(m_container, QPointer<QWidget>(this), m_shareUrl);
    const bool copied = co_await std::move(copying);
    // A failed copy shows no acknowledgement, and the caller gets the result even if the card is
    // gone.
    if (copied && self) self->m_linkAck->trigger();
    co_return copied;
}

void QrCard::paintEvent(QPaintEvent*) {
    const KitBoxDecoration decoration = qrCardDecoration();
    // Must be the same margin as in the constructor, or the contents would no longer line up with
    // the painted card.
    const qreal margin = std::ceil(shadowExtent(decoration));
    const QRectF card = QRectF(rect()).adjusted(margin, margin, -margin, -margin);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    paintBoxDecoration(painter, card, decoration);
    QPainterPath clip;
    clip.addRoundedRect(card, kQrCardRadius, kQrCardRadius);
    // Without the clip the square ends of the accent strip would stick out past the card's rounded
    // top corners.
    painter.setClipPath(clip);
    painter.fillRect(QRectF(card.left(), card.top(), card.width(), 4), ThemeContext::instance().palette().accent);
}

}  // namespace ostrel
