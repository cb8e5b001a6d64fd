/*
 * Shows a link's preview as a card with an optional picture, title, description and host. A draft
 * card is more compact and carries a close control, while a sent one opens the link on a click.
 * The text parts are fixed at construction, and absent ones get neither a widget nor a gap. The
 * picture follows its own path: the thumbnail asks the image cache at once, otherwise starts a
 * load and moves from its plain placeholder to either the picture or a fallback glyph.
 */
#include "app/features/chat/presentation/bubbles/annex_cards/link_preview_card.h"

#include "app/core/providers/image_cache_provider.h"
#include "app/core/theme/theme_context.h"
#include "app/core/widgets/app_icon_names.h"
#include "app/core/widgets/app_icons.h"
#include "app/core/widgets/elided_label.h"
#include "app/core/widgets/ink_surface.h"
#include "app/core/widgets/markdown/link_opening.h"
#include "app/core/widgets/theme_follow.h"
#include "app/features/chat/presentation/bubbles/annex_cards/annex_card_parts.h"
#include "app/framework/async/fire_and_forget.h"
#include "app/framework/state/provider_container.h"
#include "app/framework/time/time_providers.h"
#include "app/framework/widgets/image_cache.h"
#include "app/l10n/app_localizations.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QVBoxLayout>
#include <cmath>

namespace ostrel {

namespace {

constexpr int kLinkThumbSide = 56;

// All parameters are taken by value because they live in the coroutine across the suspension, when
// the caller's variables are gone. The shared pointer keeps the cache alive until the load ends.
QCoro::Task<void> loadLinkPreviewThumb(std::shared_ptr<ImageCache> cache, ImageRequest request,
                                       QPointer<LinkPreviewThumb> thumb) {
    auto loading = cache->load(std::move(request));
    const QPixmap picture = co_await std::move(loading);
    // The thumbnail may have been deleted while the picture loaded; the QPointer is then null and
    // the result is dropped.
    if (thumb) thumb->showPicture(picture);
}

}  // namespace

LinkPreviewThumb::LinkPreviewThumb(ProviderContainer& container, QString imageUrl, QWidget* parent)
    : QWidget(parent), m_imageUrl(std::move(imageUrl)) {
    setObjectName(QStringLiteral("linkPreviewThumb"));
    setFixedSize(kLinkThumbSide, kLinkThumbSide);
    repaintOnThemeChange(this);
    const std::shared_ptr<ImageCache> cache = *container.read(imageCacheProvider);
    // Without a cache nothing can ever arrive, so the fallback glyph is chosen right away.
    if (!cache) {
        m_state = State::failed;
        return;
    }
    // The request is in device pixels so the picture stays sharp on dense screens: 56 at a ratio
    // of 1.5 asks for 84.
    const ImageRequest request{m_imageUrl, int(std::lround(kLinkThumbSide * devicePixelRatioF())),
                               ImageRequest::Fit::cover};
    // A picture already in the cache is taken synchronously, so the placeholder does not flash
    // before it.
    if (const std::optional<QPixmap> cached = cache->cached(request)) {
        showPicture(*cached);
        return;
    }
    fireAndForget(loadLinkPreviewThumb(cache, request, QPointer<LinkPreviewThumb>(this)),
                  QStringLiteral("link preview picture"));
}

void LinkPreviewThumb::showPicture(const QPixmap& picture) {
    m_pixmap = picture;
    // A null pixmap is how a failed load shows up here. Keeping it out of the shown state also
    // protects paintEvent from dividing by a zero size.
    m_state = picture.isNull() ? State::failed : State::shown;
    update();
}

void LinkPreviewThumb::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    QPainterPath clip;
    clip.addRoundedRect(QRectF(rect()), 8, 8);
    painter.setClipPath(clip);
    const AppPalette palette = ThemeContext::instance().palette();
    if (m_state == State::shown) {
        // Cover: the picture fills the square, its overflow cut evenly on both sides.
        const QSizeF source = m_pixmap.deviceIndependentSize();
        // The larger ratio wins so that both sides are covered. A 200 by 100 picture gives
        // max(0.28, 0.56) = 0.56, is drawn 112 by 56 and starts at x = -28; the clip removes the
        // overflow.
        const qreal scale = std::max(width() / source.width(), height() / source.height());
        const QSizeF drawn = source * scale;
        const QRectF target((width() - drawn.width()) / 2, (height() - drawn.height()) / 2, drawn.width(),
                            drawn.height());
        // The source rectangle is in the pixmap's own pixels, unlike the device-independent size
        // used for scaling above.
        painter.drawPixmap(target, m_pixmap, QRectF(QPointF(0, 0), QSizeF(m_pixmap.size())));
        return;
    }
    // While loading, this fill is all that is drawn; the glyph is added once the load has failed.
    painter.fillRect(rect(), palette.surfaceMuted);
    if (m_state == State::failed) {
        const QRectF glyph((width() - 16) / 2.0, (height() - 16) / 2.0, 16, 16);
        AppIcons::paint(painter, glyph, icons::kLanguage, palette.textSecondary);
    }
}

LinkPreviewCard::LinkPreviewCard(ProviderContainer& container, LinkPreviewFragment preview,
                                 std::function<void()> onDismiss, QWidget* parent)
    : QWidget(parent), m_container(container), m_preview(std::move(preview)), m_onDismiss(std::move(onDismiss)) {
    setObjectName(QStringLiteral("linkPreviewCard"));
    // Settled once, as it shapes the whole card: line limits, description, close control and
    // click.
    const bool draft = isDraft();
    const QString host = annexLinkHost(m_preview.url);

    auto* frame = new AnnexCardFrame({.fill = &AppPalette::surfaceMuted, .radius = 8}, this);
    auto* outer = new QHBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(frame);

    auto* content = new QWidget;
    auto* row = new QHBoxLayout(content);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    if (m_preview.imageUrl && !m_preview.imageUrl->isEmpty()) {
        m_thumb = new LinkPreviewThumb(container, *m_preview.imageUrl, content);
        row->addWidget(m_thumb, 0, Qt::AlignVCenter);
        row->addSpacing(8);
    }
    auto* column = new QVBoxLayout;
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    const QString title = m_preview.title.value_or(QString());
    if (!title.isEmpty()) {
        // A draft title gets one line and a sent one two; longer text ends in an ellipsis.
        m_title = new ClampedText(title, draft ? 1 : 2, AppTextStyles::bodySmall().copyWith({.weight = 600}),
                                  &AppPalette::textPrimary, content);
        m_title->setObjectName(QStringLiteral("linkPreviewTitle"));
        column->addWidget(m_title);
    }
    const QString description = m_preview.description.value_or(QString());
    if (!draft && !description.isEmpty()) {
        // The gap belongs to the line below it and is added when something already stands above,
        // so a card without a title does not start with empty space.
        if (column->count() > 0) column->addSpacing(4);
        m_description = new ClampedText(description, 2, AppTextStyles::bodySmall(), &AppPalette::textSecondary, content);
        m_description->setObjectName(QStringLiteral("linkPreviewDescription"));
        column->addWidget(m_description);
    }
    if (!host.isEmpty()) {
        if (column->count() > 0) column->addSpacing(4);
        m_host = makeAnnexLine(AppTextStyles::labelSmall(), &AppPalette::textSecondary, content);
        m_host->setObjectName(QStringLiteral("linkPreviewHost"));
        m_host->setText(host);
        column->addWidget(m_host);
    }
    // The stretch gives the texts all spare width, which also pushes the close control to the far
    // edge.
    row->addLayout(column, 1);
    if (draft) {
        row->addSpacing(4);
        auto* dismiss =
            new AnnexCloseControl(m_onDismiss, activeAppLocalizations().chatLinkPreviewDismiss(), content);
        dismiss->setObjectName(QStringLiteral("linkPreviewDismiss"));
        row->addWidget(dismiss, 0, Qt::AlignVCenter);
    }

    InkCallbacks callbacks;
    // In a draft the tap callback stays empty, so clicking the card does not open the link and the
    // close control is its one action.
    if (!draft) {
        callbacks.onTap = [this] {
            fireAndForget(openMarkdownLink(m_container, QPointer<QWidget>(this), m_preview.url),
                          QStringLiteral("open link preview"));
        };
        setCursor(Qt::PointingHandCursor);
    }
    // Takes the content, created without a parent above, and places it inside the frame. The
    // radius repeats the frame's 8 so the hover ink keeps to its rounded corners.
    m_surface = new InkSurface(**container.read(schedulerProvider), content, std::move(callbacks),
                               {.borderRadius = 8, .padding = QMargins(8, 8, 8, 8), .hover = InkHover::ink}, frame);
    auto* frameLayout = new QHBoxLayout(frame);
    frameLayout->setContentsMargins(0, 0, 0, 0);
    frameLayout->addWidget(m_surface);
}

}  // namespace ostrel
