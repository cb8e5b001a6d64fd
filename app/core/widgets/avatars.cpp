/*
 * Draws the round avatars of people and agents, the rounded-square ones of groups, the self-note
 * avatar and the veil shown during an upload. In the avatars that load pictures, render() watches
 * the providers and asks the AvatarPictureSlot for a picture, and paintEvent only reads what is
 * there. The slot loads asynchronously and calls update() on its owner when done, so the choice
 * between picture and fallback is made from the slot's status at paint time. Results of a request
 * that has been replaced are dropped by a generation number.
 */
#include "app/core/widgets/avatars.h"

#include "app/core/providers/avatar_tone_providers.h"
#include "app/core/providers/device_prefs_providers.h"
#include "app/core/providers/group_avatar_providers.h"
#include "app/core/providers/image_cache_provider.h"
#include "app/core/theme/app_decorations.h"
#include "app/core/theme/kit_colors.h"
#include "app/core/theme/theme_context.h"
#include "app/core/widgets/app_icon_names.h"
#include "app/core/widgets/app_icons.h"
#include "app/core/widgets/brand_widgets.h"
#include "app/core/widgets/kit_paint.h"
#include "app/core/widgets/progress_indicators.h"
#include "app/framework/async/fire_and_forget.h"
#include "app/framework/widgets/picture_scaling.h"
#include "app/l10n/app_localizations.h"

#include <QImage>
#include <QImageReader>
#include <QPainter>
#include <QPainterPath>
#include <QTextBoundaryFinder>
#include <algorithm>
#include <cmath>

namespace ostrel {

namespace {

// Both arguments are taken by value because the coroutine goes on after its caller has returned.
QCoro::Task<QImage> loadAvatarToneImage(std::shared_ptr<ImageCache> cache, QString url) {
    auto loading = cache->load(UnifiedAvatar::warmProvider(url));
    const QPixmap pixmap = co_await std::move(loading);
    co_return pixmap.toImage();
}

/// Each pixel's colour replaced by its luminance, alpha kept.
void greyscaleInPlace(QImage& image) {
    // Expects 32-bit pixels in QRgb layout, as the cast below reads them. The three weights add up
    // to 1, so the grey cannot pass 255. Multiplying by 0x010101 copies it into all three
    // channels: opaque pure red gives 54, or 0x36, and becomes 0xFF363636.
    for (int y = 0; y < image.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            const QRgb pixel = line[x];
            const int grey = int(std::lround(0.2126 * qRed(pixel) + 0.7152 * qGreen(pixel) + 0.0722 * qBlue(pixel)));
            line[x] = (pixel & 0xFF000000u) | (QRgb(grey) * 0x010101u);
        }
    }
}

// Scales the pixmap by the larger of the two ratios and centres it, so the box is filled and the
// excess hangs over. An 80 by 60 picture in a 40 by 40 box is drawn about 53 by 40, some 6.7 over
// on the left and right. Nothing is cut off here: the caller must have set a clip.
void drawCover(QPainter& painter, const QRectF& box, const QPixmap& pixmap) {
    const QSizeF source = QSizeF(pixmap.size()) / pixmap.devicePixelRatio();
    // A null pixmap ends here, before its zero size is divided by.
    if (source.isEmpty()) return;
    const qreal scale = std::max(box.width() / source.width(), box.height() / source.height());
    const QSizeF shown = source * scale;
    const QRectF target(box.center().x() - shown.width() / 2, box.center().y() - shown.height() / 2, shown.width(),
                        shown.height());
    // The source rectangle is in the pixmap's own pixels, unlike the size above, which was divided
    // by the pixel ratio.
    painter.drawPixmap(target, pixmap, QRectF(QPointF(0, 0), QSizeF(pixmap.size())));
}

void paintCentredText(QPainter& painter, const QRectF& box, const QString& text, qreal pixelSize,
                      const QColor& colour) {
    QFont font = ThemeContext::instance().font(AppTextStyles::bodyMedium());
    // QFont accepts only pixel sizes above zero, so a tiny avatar is held at 1.
    font.setPixelSize(std::max(1, int(std::lround(pixelSize))));
    font.setWeight(QFont::Medium);
    QStringList families = font.families();
    // Added last, so it is used only for characters the theme's families lack.
    families.append(QStringLiteral("sans-serif"));
    font.setFamilies(families);
    painter.setFont(font);
    painter.setPen(colour);
    painter.drawText(box, Qt::AlignCenter, text);
}

void paintCentredIcon(QPainter& painter, const QRectF& box, int codePoint, qreal iconSize, const QColor& colour) {
    const QRectF icon(box.center().x() - iconSize / 2, box.center().y() - iconSize / 2, iconSize, iconSize);
    AppIcons::paint(painter, icon, codePoint, colour);
}

}  // namespace

// Brings the slot to the picture asked for. It is called on every render, so an unchanged request
// must cost nothing and must not restart a load. The outcome is known at once when there is no
// cache or the picture is already decoded; otherwise load() settles it later.
void AvatarPictureSlot::request(QWidget* owner, ProviderContainer& container, const ImageRequest& request) {
    // The same picture at another decode size is another request, for instance after the window
    // moves to a screen with a different pixel ratio.
    const QString key = request.url + QLatin1Char('@') + QString::number(request.decodePx);
    const std::shared_ptr<ImageCache> cache = *container.read(imageCacheProvider);
    // A new cache (the account's, once it is signed in) is asked again: a picture that could not be
    // had from the one before is not given up for good.
    const bool sameCache = m_cache.lock() == cache && (cache || m_cacheless);
    // A ready picture is kept even when the cache changes; a loading or failed one is kept only
    // while the cache is the same.
    if (key == m_key && m_status != Status::none && (sameCache || m_status == Status::ready)) return;
    // From here on a load still running for the previous request finds another number and leaves
    // the slot alone.
    ++m_generation;
    m_key = key;
    m_pixmap = QPixmap();
    m_cache = cache;
    m_cacheless = !cache;
    if (!cache) {
        // Failed rather than loading, so the owner draws its fallback. Once a cache exists the
        // test above no longer holds, and the next request goes through.
        m_status = Status::failed;
        return;
    }
    // A decoded picture is taken at once, so the very next paint shows it without an empty frame
    // in between.
    if (const std::optional<QPixmap> cached = cache->cached(request)) {
        m_pixmap = *cached;
        m_status = Status::ready;
        return;
    }
    m_status = Status::loading;
    fireAndForget(load(this, m_alive.token(), m_generation, cache, request, QPointer<QWidget>(owner)),
                  QStringLiteral("avatar picture"));
}

// Puts the slot back to its initial state. The new generation keeps a load in flight from bringing
// the old picture back, and with status none the same address can be requested again.
void AvatarPictureSlot::clear() {
    ++m_generation;
    m_key.clear();
    m_cache.reset();
    m_cacheless = false;
    m_pixmap = QPixmap();
    m_status = Status::none;
}

QCoro::Task<void> AvatarPictureSlot::load(AvatarPictureSlot* self, AliveToken alive, quint64 generation,
                                          std::shared_ptr<ImageCache> cache, ImageRequest request,
                                          QPointer<QWidget> owner) {
    auto loading = cache->load(std::move(request));
    const QPixmap pixmap = co_await std::move(loading);
    // The order matters: `self` may be read only after the token has shown that the slot still
    // exists. The owner is checked as well because it is repainted below.
    if (!alive || !owner || self->m_generation != generation) co_return;
    self->m_pixmap = pixmap;
    // A null pixmap is how a load that gave no picture shows itself here.
    self->m_status = pixmap.isNull() ? Status::failed : Status::ready;
    owner->update();
}

UnifiedAvatar::UnifiedAvatar(ProviderContainer& container, UnifiedAvatarOptions options, QWidget* parent)
    : ConsumerWidget(container, parent), m_options(std::move(options)) {
    setObjectName(QStringLiteral("unifiedAvatar"));
    setAttribute(Qt::WA_TranslucentBackground);
    // sizeHint() reads m_options, which the initialiser list has already filled.
    setFixedSize(sizeHint());
    setAccessibleName(accessibleText());
    // A repaint would not be enough: render() works out the monogram colours for the current
    // brightness and stores them in m_pair.
    connect(&ThemeContext::instance(), &ThemeContext::changed, this, [this] { renderNow(); });
    renderNow();
}

int UnifiedAvatar::decodeTargetPx(double logicalSize, double devicePixelRatio) {
    return avatarDecodeTargetPx(logicalSize, devicePixelRatio);
}

ImageRequest UnifiedAvatar::warmProvider(const QString& avatarUrl) { return avatarWarmRequest(avatarUrl); }

// Takes the first grapheme and not the first QChar, so an emoji or a letter with a combining
// accent is not cut in half. If no boundary is found, the first QChar is used.
QString UnifiedAvatar::fallbackLetter(const QString& name) {
    if (name.isEmpty()) return QStringLiteral("?");
    QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, name);
    const qsizetype end = graphemes.toNextBoundary();
    return name.left(end > 0 ? end : 1);
}

// The minimal style comes before any picture. A picture still loading counts as a picture, so the
// letter or agent icon appears only when there is no address or the load failed, and does not
// flash up first.
UnifiedAvatar::Content UnifiedAvatar::content() const {
    if (m_minimal) return Content::monogram;
    if (!m_options.avatarUrl.isEmpty() && m_picture.status() != AvatarPictureSlot::Status::failed) {
        return Content::picture;
    }
    return m_options.isAgent ? Content::agentIcon : Content::fallbackLetter;
}

QString UnifiedAvatar::accessibleText() const {
    const AppLocalizations& texts = activeAppLocalizations();
    if (m_options.gone) return texts.commonAvatarGoneSemantic();
    if (m_options.isAgent) return texts.commonAvatarAgentSemantic();
    return texts.commonAvatarSemantic();
}

QSize UnifiedAvatar::sizeHint() const {
    // The gone badge hangs a tenth of its size past the bottom-right corner.
    const qreal overhang = m_options.gone ? m_options.size * 0.04 : 0;
    const int side = int(std::ceil(m_options.size + overhang));
    return {side, side};
}

// Works out everything the paint needs and subscribes to what it depends on. Each branch leaves
// the picture slot either cleared or holding the current request, so content() cannot see a
// picture from an earlier mode.
void UnifiedAvatar::render() {
    setAccessibleName(accessibleText());
    // When the minimal style is not allowed, the preference is not even watched, and changing it
    // does not render this avatar again.
    m_minimal = m_options.allowMinimal && watch(minimalAvatarProvider).state();
    const Brightness brightness = ThemeContext::instance().brightness();
    if (m_minimal) {
        m_picture.clear();
        const QString seed = m_options.toneKey.isEmpty() ? m_options.name : m_options.toneKey;
        const std::optional<AvatarTone> tone = watch(avatarToneProvider).toneFor(seed);
        const std::optional<QColor> colour = tone ? tone->color() : std::nullopt;
        // A known tone with a colour sets the pair; otherwise the pair is derived from the seed
        // itself.
        m_pair = colour ? MinimalAvatarColors::forTone(*colour, brightness) : MinimalAvatarColors::forSeed(seed, brightness);
    } else if (m_options.avatarUrl.isEmpty()) {
        m_picture.clear();
    } else {
        watch(imageCacheProvider);  // asked again from the account's cache once there is one
        m_picture.request(this, container(),
                          avatarImageRequest(m_options.avatarUrl, m_options.size, devicePixelRatioF()));
        // Asks for sampling once for each address this widget shows. The address is noted only
        // when there is a cache, so an avatar first rendered without one still asks later.
        if (!m_options.toneKey.isEmpty() && m_sampledUrl != m_options.avatarUrl) {
            const std::shared_ptr<ImageCache> cache = *container().read(imageCacheProvider);
            if (cache) {
                m_sampledUrl = m_options.avatarUrl;
                const QString url = m_options.avatarUrl;
                // The lambda holds copies of the cache and the address because it may run after
                // this render has ended.
                container().read(avatarToneProvider).sampleIfNeeded(m_options.toneKey, url, [cache, url] {
                    return loadAvatarToneImage(cache, url);
                });
            }
        }
    }
    const bool presence = !m_options.gone && !m_options.presenceUserId.isEmpty();
    // Created once and then kept. A child added to a parent already on screen stays hidden until
    // show() is called, and no resize event is due, so it is placed by a direct call; resizeEvent
    // does not look at its argument.
    if (presence && !m_presence) {
        m_presence = new PresenceIndicator(container(), m_options.presenceUserId, true, m_options.size * 0.22, true, this);
        m_presence->show();
        resizeEvent(nullptr);
    }
    update();
}

void UnifiedAvatar::resizeEvent(QResizeEvent*) {
    if (!m_presence) return;
    const QSize dot = m_presence->sizeHint();
    // Measured from the avatar's size, so the dot's far edges meet the bottom-right corner of the
    // avatar's square.
    const int side = int(std::ceil(m_options.size));
    m_presence->setGeometry(side - dot.width(), side - dot.height(), dot.width(), dot.height());
}

void UnifiedAvatar::paintInner(QPainter& painter, const QRectF& box) const {
    const AppPalette palette = ThemeContext::instance().palette();
    switch (content()) {
    case Content::monogram:
        painter.fillRect(box, m_pair.background);
        paintCentredText(painter, box, minimalMonogramGlyph(m_options.name), box.width() * 0.4, m_pair.foreground);
        break;
    case Content::picture:
        // Until the picture is ready nothing is drawn, and the circle painted beneath shows
        // through.
        if (m_picture.status() == AvatarPictureSlot::Status::ready) drawCover(painter, box, m_picture.pixmap());
        break;
    case Content::agentIcon:
        paintCentredIcon(painter, box, icons::kSmartToy, box.width() * 0.56, palette.textSecondary);
        break;
    case Content::fallbackLetter:
        paintCentredText(painter, box, fallbackLetter(m_options.name), box.width() * 0.4, palette.textSecondary);
        break;
    }
}

// Paints in layers: the backing circle, the content clipped to a circle, then the ring and the
// badge. The content is drawn into an image of its own so that a gone avatar can be turned grey
// without touching the backing, the ring or the badge.
void UnifiedAvatar::paintEvent(QPaintEvent*) {
    const AppPalette palette = ThemeContext::instance().palette();
    const qreal size = m_options.size;
    const QRectF box(0, 0, size, size);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);

    // A letter or agent icon shown for want of an address gets a flat disc. A monogram, or an
    // avatar with an address even if its load failed, gets the decorated circle with border and
    // shadow.
    const bool noImage = !m_minimal && m_options.avatarUrl.isEmpty();
    if (noImage) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(palette.surfaceMuted);
        painter.drawEllipse(box);
    } else {
        const CircleDecoration circle = AppDecorations::avatarCircle(palette);
        paintBoxDecoration(painter, box,
                           {.color = circle.fill, .radius = size / 2, .borderColor = circle.borderColor,
                            .borderWidth = circle.borderWidth, .shadows = {circle.shadow}});
    }

    const qreal ratio = devicePixelRatioF();
    // Sized in device pixels, 72 by 72 for a 48 avatar at a ratio of 1.5. With the ratio set on
    // the image, the painting below still works in logical units.
    QImage inner(QSize(int(std::ceil(size * ratio)), int(std::ceil(size * ratio))), QImage::Format_ARGB32_Premultiplied);
    inner.setDevicePixelRatio(ratio);
    inner.fill(Qt::transparent);
    {
        // Lives in its own block so that it has finished before the image is converted or drawn.
        QPainter innerPainter(&inner);
        innerPainter.setRenderHint(QPainter::Antialiasing);
        innerPainter.setRenderHint(QPainter::SmoothPixmapTransform);
        QPainterPath circle;
        circle.addEllipse(box);
        innerPainter.setClipPath(circle);
        paintInner(innerPainter, box);
    }
    if (m_options.gone) {
        // Straight alpha, so that the luminance is taken from a pixel's own colour and not from
        // one already scaled by its alpha.
        inner.convertTo(QImage::Format_ARGB32);
        greyscaleInPlace(inner);
    }
    painter.drawImage(box, inner);

    if (showsAccentRing()) {
        // A twentieth of the size within limits: 24 would give 1.2 and gets 1.5, 40 gets 2, and 96
        // would give 4.8 and gets 2.5.
        const qreal width = std::clamp(size * 0.05, 1.5, 2.5);
        painter.setPen(QPen(palette.accent, width));
        painter.setBrush(Qt::NoBrush);
        // A pen is centred on its outline, so the ellipse is drawn half a width inwards and the
        // whole ring stays within the avatar.
        painter.drawEllipse(box.adjusted(width / 2, width / 2, -width / 2, -width / 2));
    }
    if (m_options.gone) paintGoneBadge(painter);
}

void UnifiedAvatar::paintGoneBadge(QPainter& painter) const {
    const AppPalette palette = ThemeContext::instance().palette();
    const qreal badge = m_options.size * 0.4;
    // Nine tenths of the badge lie inside the avatar. At size 50 the badge is 20 wide and runs
    // from 32 to 52, which is the room sizeHint() adds; the two factors must change together.
    const QRectF circle(m_options.size - badge * 0.9, m_options.size - badge * 0.9, badge, badge);
    const qreal border = badge * 0.12;
    painter.setPen(QPen(palette.card, border));
    painter.setBrush(palette.textTertiary);
    painter.drawEllipse(circle.adjusted(border / 2, border / 2, -border / 2, -border / 2));
    // A person with a minus: the head and shoulders, and a bar beside them.
    const qreal glyph = badge * 0.7;
    const QRectF area(circle.center().x() - glyph / 2, circle.center().y() - glyph / 2, glyph, glyph);
    painter.setPen(Qt::NoPen);
    painter.setBrush(palette.card);
    painter.drawEllipse(QRectF(area.left() + glyph * 0.12, area.top() + glyph * 0.12, glyph * 0.32, glyph * 0.32));
    QPainterPath shoulders;
    shoulders.addRoundedRect(QRectF(area.left(), area.top() + glyph * 0.5, glyph * 0.56, glyph * 0.36), glyph * 0.16,
                             glyph * 0.16);
    painter.drawPath(shoulders);
    painter.drawRect(QRectF(area.left() + glyph * 0.64, area.top() + glyph * 0.4, glyph * 0.36, glyph * 0.1));
}

GroupChatListAvatar::GroupChatListAvatar(ProviderContainer& container, QString chatId, qreal size, bool noMinimal,
                                         QWidget* parent)
    : ConsumerWidget(container, parent), m_chatId(std::move(chatId)), m_size(size), m_noMinimal(noMinimal) {
    setObjectName(QStringLiteral("groupChatListAvatar"));
    setAttribute(Qt::WA_TranslucentBackground);
    setFixedSize(sizeHint());
    setAccessibleName(activeAppLocalizations().commonGroupAvatar());
    // The composed picture is keyed by brightness, so a theme change has to ask for another file
    // and not merely repaint.
    connect(&ThemeContext::instance(), &ThemeContext::changed, this, [this] { renderNow(); });
    renderNow();
}

QSize GroupChatListAvatar::sizeHint() const {
    const int side = int(std::ceil(m_size));
    return {side, side};
}

// Repeats the branches of paintEvent: a ready picture wins, a loading or failed one gives the
// group icon, and only with no picture requested does the composed one count. A change there has
// to be made here too.
bool GroupChatListAvatar::showsPlaceholder() const {
    if (m_picture.status() == AvatarPictureSlot::Status::ready) return false;
    return m_picture.status() != AvatarPictureSlot::Status::none || m_composed.isNull();
}

// Chooses between the group's own picture and one composed into a file. The minimal style uses the
// composed file even for a group with an address. Each branch drops what the other left behind, so
// the two are not held together.
void GroupChatListAvatar::render() {
    const bool minimal = !m_noMinimal && watch(minimalAvatarProvider).state();
    const QString url = *watch(groupAvatarUrlProvider(m_chatId));
    if (!url.isEmpty() && !minimal) {
        watch(imageCacheProvider);
        m_picture.request(this, container(), avatarImageRequest(url, m_size, devicePixelRatioF()));
        m_composed = QPixmap();
        // With the path forgotten, a later return to the composed picture reads the file again.
        m_file.clear();
    } else {
        m_picture.clear();
        const GroupAvatarFileKey key{m_chatId, ThemeContext::instance().brightness(), minimal};
        const AsyncValue<std::optional<QString>>& file = watch(groupAvatarFileProvider(key));
        // A file still being made, a failure without a value and an empty result all become an
        // empty path, which leaves the group icon showing.
        const QString path = file.hasValue() && file.value() ? *file.value() : QString();
        // The file is read and decoded here only when the path changes, so renders for other
        // reasons stay cheap.
        if (path != m_file) {
            m_file = path;
            m_composed = QPixmap();
            if (!path.isEmpty()) {
                QImageReader reader(path);
                // Three times the logical size, 144 pixels for an avatar of 48, is enough for
                // pixel ratios up to 3.
                const int side = int(std::lround(m_size * 3));
                const QImage image = readPictureAt(reader, QSize(side, side));
                if (!image.isNull()) m_composed = QPixmap::fromImage(image);
            }
        }
    }
    update();
}

void GroupChatListAvatar::paintEvent(QPaintEvent*) {
    const AppPalette palette = ThemeContext::instance().palette();
    const QRectF box(0, 0, m_size, m_size);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    QPainterPath shape;
    shape.addRoundedRect(box, m_size * 0.24, m_size * 0.24);
    // Set before anything is drawn: it rounds the corners of the background and cuts off what
    // drawCover lets hang over.
    painter.setClipPath(shape);
    painter.fillRect(box, palette.surfaceMuted);
    if (m_picture.status() == AvatarPictureSlot::Status::ready) {
        drawCover(painter, box, m_picture.pixmap());
    } else if (m_picture.status() == AvatarPictureSlot::Status::none && !m_composed.isNull()) {
        drawCover(painter, box, m_composed);
    } else {
        paintCentredIcon(painter, box, icons::kGroup, m_size * 0.5, palette.textTertiary);
    }
}

SelfNoteAvatar::SelfNoteAvatar(ProviderContainer& container, qreal size, QWidget* parent)
    : ConsumerWidget(container, parent), m_size(size) {
    setObjectName(QStringLiteral("selfNoteAvatar"));
    setAttribute(Qt::WA_TranslucentBackground);
    setFixedSize(sizeHint());
    // A plain repaint will do, because paintEvent looks up the brightness and the palette itself.
    connect(&ThemeContext::instance(), &ThemeContext::changed, this, qOverload<>(&QWidget::update));
    renderNow();
}

QSize SelfNoteAvatar::sizeHint() const {
    const int side = int(std::ceil(m_size));
    return {side, side};
}

void SelfNoteAvatar::render() {
    m_minimal = watch(minimalAvatarProvider).state();
    update();
}

void SelfNoteAvatar::paintEvent(QPaintEvent*) {
    const AppPalette palette = ThemeContext::instance().palette();
    QColor background = palette.surfaceMuted;
    QColor foreground = palette.textSecondary;
    if (m_minimal) {
        // The seed is fixed, so the self-note avatar has the same colours for every user at a
        // given brightness.
        const MinimalAvatarPair pair =
            MinimalAvatarColors::forSeed(QStringLiteral("self-note"), ThemeContext::instance().brightness());
        background = pair.background;
        foreground = pair.foreground;
    }
    const QRectF box(0, 0, m_size, m_size);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(background);
    painter.drawEllipse(box);
    paintCentredIcon(painter, box, icons::kDescription, m_size * 0.5, foreground);
}

// The spinner is centred by hand: at size 64 it starts at (64 - 22) / 2 = 21. Its colour is set
// once and does not come from the palette, so after a theme change only the veil needs repainting.
AvatarUploadingOverlay::AvatarUploadingOverlay(qreal size, std::optional<qreal> borderRadius, QWidget* parent)
    : QWidget(parent), m_size(size), m_radius(borderRadius) {
    setObjectName(QStringLiteral("avatarUploadingOverlay"));
    setAttribute(Qt::WA_TranslucentBackground);
    setFixedSize(sizeHint());
    auto* spinner = new CircularProgressIndicator(22, 2.5, this);
    spinner->setColor(KitColors::uploadSpinner());
    spinner->setGeometry(int(std::lround((m_size - 22) / 2)), int(std::lround((m_size - 22) / 2)), 22, 22);
    connect(&ThemeContext::instance(), &ThemeContext::changed, this, qOverload<>(&QWidget::update));
}

QSize AvatarUploadingOverlay::sizeHint() const {
    const int side = int(std::ceil(m_size));
    return {side, side};
}

void AvatarUploadingOverlay::paintEvent(QPaintEvent*) {
    const QRectF box(0, 0, m_size, m_size);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(ThemeContext::instance().palette().dialogBarrier);
    // With no radius the veil is an ellipse to match the round avatars; a given radius, even 0,
    // makes it a rounded rectangle.
    if (m_radius) {
        painter.drawRoundedRect(box, *m_radius, *m_radius);
    } else {
        painter.drawEllipse(box);
    }
}

}  // namespace ostrel
