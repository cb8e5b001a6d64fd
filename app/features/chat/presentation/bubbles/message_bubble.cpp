/*
 * Builds one row of a chat transcript: the time pill, avatar, failed badge, sender name, content,
 * footer and reaction pills. The constructor sorts the message into a content kind once; build()
 * then makes the widget tree under a host widget, which rebuildSoon() replaces when the theme,
 * wallpaper or colour scheme changes, or a text message gains its first reaction or loses its
 * last. The row has no layout of its own, so it passes geometry and size changes to and from the
 * host by hand. Width caps reach the content twice: as maximum widths once the row is sized, and
 * through m_measuringWidth while heightForWidth runs. Clicks on a failed message end in
 * openFailedActions, while right clicks go through secondaryClick, which picks the menu.
 */
#include "app/features/chat/presentation/bubbles/message_bubble.h"

#include "app/core/providers/chat_list_providers.h"
#include "app/core/providers/composer_draft_providers.h"
#include "app/core/providers/current_user_id_provider.h"
#include "app/core/providers/device_prefs_providers.h"
#include "app/core/providers/shell_service_providers.h"
#include "app/core/providers/user_cache.h"
#include "app/core/providers/user_profile_providers.h"
#include "app/core/theme/attachment_colors.h"
#include "app/core/theme/bubble_colors.h"
#include "app/core/theme/theme_context.h"
#include "app/core/widgets/app_icon_names.h"
#include "app/core/widgets/app_icons.h"
#include "app/core/widgets/context_menu.h"
#include "app/core/widgets/locate_ring.h"
#include "app/core/widgets/progress_indicators.h"
#include "app/core/widgets/sticker_widgets.h"
#include "app/features/chat/data/conversation_details.h"
#include "app/features/chat/logic/agent_ask_answers.h"
#include "app/features/chat/logic/chat_wallpaper_notifier.h"
#include "app/features/chat/logic/message_accessors.h"
#include "app/features/chat/logic/message_notifier.h"
#include "app/features/chat/logic/message_timestamp.h"
#include "app/features/chat/logic/recall_actions.h"
#include "app/features/chat/presentation/bubbles/agent_ask_card.h"
#include "app/features/chat/presentation/bubbles/annex_cards/glimlet_card_block.h"
#include "app/features/chat/presentation/bubbles/annex_cards/link_preview_card.h"
#include "app/features/chat/presentation/bubbles/annex_cards/reply_quote_block.h"
#include "app/features/chat/presentation/bubbles/annex_cards/user_card_block.h"
#include "app/features/chat/presentation/bubbles/audio_bubble.h"
#include "app/features/chat/presentation/bubbles/bubble_annexes.h"
#include "app/features/chat/presentation/bubbles/bubble_text_body.h"
#include "app/features/chat/presentation/bubbles/delayed_sending_indicator.h"
#include "app/features/chat/presentation/bubbles/image_bubble.h"
#include "app/features/chat/presentation/bubbles/message_menu.h"
#include "app/features/chat/presentation/bubbles/reaction_chips.h"
#include "app/features/chat/presentation/bubbles/sender_avatar.h"
#include "app/features/chat/presentation/media/attachment_caption.h"
#include "app/features/chat/presentation/media/attachment_hit.h"
#include "app/features/chat/presentation/media/attachment_open.h"
#include "app/features/chat/presentation/media/attachment_stack.h"
#include "app/features/chat/presentation/media/file_bubble.h"
#include "app/features/chat/presentation/recall_presentation.h"
#include "app/features/contacts/presentation/avatar_popover.h"
#include "app/features/viewer/logic/file_viewer.h"
#include "app/framework/async/fire_and_forget.h"
#include "app/framework/state/provider_container.h"
#include "app/framework/time/time_providers.h"
#include "app/framework/widgets/capped_column.h"
#include "app/framework/widgets/painted_text.h"
#include "app/l10n/app_localizations.h"

#include <QDateTime>
#include <QEasingCurve>
#include <QHBoxLayout>
#include <QHash>
#include <QImage>
#include <QKeySequence>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QVariantAnimation>
#include <QVBoxLayout>
#include <cmath>
#include <utility>

namespace ostrel {

namespace {

/// A click on a message's avatar opens that person's card, with "View details" as its action.
std::function<void(QPoint)> avatarPopoverOpener(ProviderContainer& container, const QString& userId, QWidget* bubble) {
    // A message without a sender gets an empty function, so its avatar has nothing to call.
    if (userId.isEmpty()) return {};
    ProviderContainer* owner = &container;
    // The popover may be asked for after the row is gone, so the bubble is held by a QPointer. The
    // container is a plain pointer and is asked whether it is disposed, so the container object
    // has to outlive this closure.
    return [owner, userId, context = QPointer<QWidget>(bubble)](QPoint globalPosition) {
        if (owner->isDisposed() || !context) return;
        fireAndForget(showAvatarPopover(*owner, context, globalPosition, userId, AvatarPopoverCta::viewProfile),
                      QStringLiteral("message avatar popover"));
    };
}

/// Kept free on the right of a text bubble's reaction pills for the footer beside them.
constexpr int kBubbleReactionFooterRoom = 52;

// Made afresh on each call instead of being kept, so the colours follow the brightness of the
// moment.
BubbleColors currentBubbleColors(const AppPalette& palette) {
    return BubbleColors{palette, ThemeContext::instance().brightness() == Brightness::dark};
}

bool messageHasMedia(const Message& message) {
    return std::any_of(message.fragments.cbegin(), message.fragments.cend(),
                       [](const Fragment& fragment) { return fragment.is<MediaFragment>(); });
}

/// The day-and-time pill above a row.
class BubbleTimePill final : public QWidget, public PaintedText {
public:
    explicit BubbleTimePill(QString text, QWidget* parent = nullptr) : QWidget(parent), m_text(std::move(text)) {}
    const QString& text() const { return m_text; }
    QString paintedText() const override { return m_text; }
    QSize sizeHint() const override {
        const QFontMetrics metrics(ThemeContext::instance().font(AppTextStyles::labelSmall()));
        // 12 px of room on each side and 4 px above and below: text 50 px wide and 14 px tall
        // makes a pill of 74 by 22. The metrics must use the same font as paintEvent, or the text
        // would not fit its pill.
        return {metrics.horizontalAdvance(m_text) + 24, metrics.height() + 8};
    }

protected:
    void paintEvent(QPaintEvent*) override {
        const AppPalette palette = ThemeContext::instance().palette();
        const BubbleColors colors = currentBubbleColors(palette);
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QRectF box = rect();
        painter.setPen(Qt::NoPen);
        painter.setBrush(colors.pillFill());
        // A radius of half the height makes both ends full half circles at any font size.
        painter.drawRoundedRect(box, box.height() / 2, box.height() / 2);
        painter.setFont(ThemeContext::instance().font(AppTextStyles::labelSmall()));
        painter.setPen(colors.metaInk());
        painter.drawText(box, Qt::AlignCenter, m_text);
    }

private:
    QString m_text;
};

/// Takes the pointer over a failed bubble, so its own buttons stay still, and hands clicks and
/// right clicks on.
class BubbleFailedShield final : public QWidget {
public:
    // `onSecondary` is called without a check, so it must hold a function; `onClick` may be empty.
    BubbleFailedShield(std::function<void(QPoint)> onClick, std::function<void(QPoint)> onSecondary, QWidget* parent)
        : QWidget(parent), m_onClick(std::move(onClick)), m_onSecondary(std::move(onSecondary)) {
        setCursor(Qt::PointingHandCursor);
    }

protected:
    // Accepting the press keeps it from travelling on to the widgets under the shield and brings
    // the matching release here.
    void mousePressEvent(QMouseEvent* event) override { event->accept(); }
    void mouseReleaseEvent(QMouseEvent* event) override {
        event->accept();
        // A release outside the shield counts as a click called off, as with an ordinary button.
        if (rect().contains(event->position().toPoint()) && m_onClick) m_onClick(event->globalPosition().toPoint());
    }
    void contextMenuEvent(QContextMenuEvent* event) override {
        // Left unaccepted, the event would travel up to the bubble, whose event filter calls
        // secondaryClick too, and the right click would be handled twice.
        event->accept();
        m_onSecondary(event->globalPos());
    }

private:
    std::function<void(QPoint)> m_onClick;
    std::function<void(QPoint)> m_onSecondary;
};

/// The sender's name over a peer's bubble in a group: the group nickname in this chat, else the
/// profile's name once known, else the name the message carries.
class BubbleSenderName final : public QLabel {
public:
    BubbleSenderName(ProviderContainer& container, const Message& message, QWidget* parent)
        : QLabel(parent), m_container(container), m_chatId(message.chatId), m_senderId(message.senderId),
          m_fallback(message.senderDisplayName.value_or(QString())) {
        setFont(ThemeContext::instance().font(AppTextStyles::bodyMedium()));
        setContentsMargins(8, 0, 0, 4);
        QPalette colours = palette();
        colours.setColor(QPalette::WindowText, ThemeContext::instance().palette().textSecondary);
        setPalette(colours);
        // Without a sender id there is nothing to look up or listen to, and refresh() shows the
        // name from the message.
        if (!m_senderId.isEmpty()) {
            m_profile = container.listen(userProfileProvider(m_senderId), [this](const auto&) { refresh(); });
            m_nickname = container.listen(replyGroupNicknameProvider(qMakePair(m_chatId, m_senderId)),
                                          [this](const auto&) { refresh(); });
        }
        refresh();
    }

private:
    // Works the name out from scratch each time, so it does not matter which of the two
    // subscriptions fired or in what order. The trimmed profile name goes into effectiveGroupName
    // together with the group nickname; when the outcome is empty, as with a profile not yet
    // loaded and no nickname, the message's own name is shown.
    void refresh() {
        QString name;
        if (!m_senderId.isEmpty()) {
            const AsyncValue<UserProfile> profile = m_container.read(userProfileProvider(m_senderId));
            if (profile.hasValue()) name = profile.value().nickname.trimmed();
            name = effectiveGroupName(*m_container.read(replyGroupNicknameProvider(qMakePair(m_chatId, m_senderId))),
                                      name);
        }
        setText(name.isEmpty() ? m_fallback : name);
    }

    ProviderContainer& m_container;
    QString m_chatId;
    QString m_senderId;
    QString m_fallback;
    // The callbacks capture `this`, so the subscriptions are held by the label itself and go when
    // it goes.
    ProviderSubscription m_profile;
    ProviderSubscription m_nickname;
};

/// Sends an ask's answer; parameters by value, as the coroutine outlives the card that asked.
QCoro::Task<void> sendBubbleAskAnswer(ProviderContainer* container, Message message, QString answer) {
    // The message and the answer live in the coroutine's frame until the send ends. The container
    // is only pointed to, so it has to stay alive that long.
    co_await sendAgentAskAnswer(*container, message, answer);
}

// `emittedAt` is in milliseconds since the epoch, and the result is in the local time zone:
// 3600000 gives "01:00" in UTC and "03:00" two hours east of it. Zero means no time is known and
// gives an empty string, where formatting it would show a made-up hour.
QString footerTime(qint64 emittedAt) {
    if (emittedAt == 0) return {};
    return QDateTime::fromMSecsSinceEpoch(emittedAt).toLocalTime().toString(QStringLiteral("HH:mm"));
}

}  // namespace

BubbleFailedBadge::BubbleFailedBadge(QString tooltip, std::function<void(QPoint)> onClick, QWidget* parent)
    : QWidget(parent), m_onClick(std::move(onClick)), m_popIn(new QVariantAnimation(this)) {
    setToolTip(tooltip);
    setCursor(Qt::PointingHandCursor);
    setFixedSize(sizeHint());
    QEasingCurve curve(QEasingCurve::BezierSpline);
    // The second control point lies above 1, so the curve overshoots before it settles. The scale
    // starts at 0.5, goes to about 1.04 and comes back to 1.0.
    curve.addCubicBezierSegment(QPointF(0.175, 0.885), QPointF(0.32, 1.275), QPointF(1, 1));
    m_popIn->setEasingCurve(curve);
    m_popIn->setDuration(kPopInMs);
    m_popIn->setStartValue(0.5);
    m_popIn->setEndValue(1.0);
    connect(m_popIn, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        m_scale = value.toReal();
        update();
    });
}

void BubbleFailedBadge::showEvent(QShowEvent*) {
    // Show events come again whenever the row is hidden and shown, but the animation plays once
    // per badge. A rebuild of the row makes a new badge, which plays it again.
    if (m_started) return;
    m_started = true;
    m_popIn->start();
}

void BubbleFailedBadge::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The glyph grows from the middle of the widget while the widget's size stays fixed, so the
    // animation needs no new layout: at scale 0.5 it is 10 px wide, at 1.0 it is 20.
    const qreal side = 20 * m_scale;
    const QRectF glyph(QPointF(width() / 2.0 - side / 2, height() / 2.0 - side / 2), QSizeF(side, side));
    AppIcons::paint(painter, glyph, icons::kErrorOutlineAlt, ThemeContext::instance().palette().danger);
}

void BubbleFailedBadge::mouseReleaseEvent(QMouseEvent* event) {
    // Only the left button counts here; a right click arrives separately as a context menu event.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && m_onClick)
        m_onClick(event->globalPosition().toPoint());
}

BubbleMetadataFooter::BubbleMetadataFooter(ProviderContainer& container, const Message& message, bool isMine,
                                           QWidget* parent)
    : QWidget(parent) {
    const AppPalette palette = ThemeContext::instance().palette();
    const BubbleColors colors = currentBubbleColors(palette);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 4, 0, 0);
    row->setSpacing(4);
    // While the message is being sent, the indicator is the whole footer: the constructor returns
    // early, and m_timeText and m_check keep their initial values.
    if (message.localStatus == LocalStatus::sending) {
        auto* spinner = new CircularProgressIndicator(12, 1.5);
        spinner->setColor(colors.metaInk());
        m_sending = new DelayedSendingIndicator(**container.read(schedulerProvider), spinner);
        row->addWidget(m_sending);
        return;
    }
    m_timeText = footerTime(message.emittedAt);
    auto* time = new QLabel(m_timeText, this);
    time->setFont(ThemeContext::instance().font(AppTextStyles::labelXs()));
    QPalette colours = time->palette();
    colours.setColor(QPalette::WindowText, colors.metaInk());
    time->setPalette(colours);
    row->addWidget(time);
    // The delivery mark belongs to one's own messages; a peer's footer ends with the time.
    if (!isMine) return;
    auto* mark = new QLabel(this);
    mark->setFixedSize(12, 12);
    // The 12 px slot is in the row whether or not it holds a check, so the time stands in the same
    // place in both cases. Any status other than sent or delivered, a failed one for instance,
    // leaves it blank.
    m_check = message.localStatus == LocalStatus::sent || message.localStatus == LocalStatus::delivered;
    if (m_check) mark->setPixmap(AppIcons::pixmap(icons::kCheck, 12, colors.metaInk(), devicePixelRatioF()));
    row->addWidget(mark);
}

BubbleBox::BubbleBox(QColor fill, std::optional<QColor> border, bool shadows, QWidget* parent)
    : QWidget(parent), m_fill(std::move(fill)), m_border(std::move(border)), m_shadows(shadows) {
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

// Wrapped text inside makes the box's height depend on its width, so both answers come from the
// layout. Without a layout the box reports no such dependence, and heightForWidth gives -1, Qt's
// value for that.
bool BubbleBox::hasHeightForWidth() const { return layout() && layout()->hasHeightForWidth(); }

int BubbleBox::heightForWidth(int width) const { return layout() ? layout()->totalHeightForWidth(width) : -1; }

// The widget is neither reparented nor added to the layout here. It must already be a child of the
// box, since placeCornerWidget sets its geometry in the box's coordinates.
void BubbleBox::setCornerWidget(QWidget* widget) {
    m_corner = widget;
    placeCornerWidget();
}

void BubbleBox::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    placeCornerWidget();
}

// Puts the corner widget at the bottom right of the area inside the layout's margins, over the
// laid-out children. A box of 200 by 60 with margins 14, 10, 14, 12 has its content end at x 186
// and y 48, so a widget of 40 by 16 goes to (146, 32). The added 1 is there because QRect::right()
// and bottom() name the last pixel inside, not the edge after it.
void BubbleBox::placeCornerWidget() {
    if (!m_corner) return;
    const QMargins padding = layout() ? layout()->contentsMargins() : QMargins();
    const QRect content = rect().marginsRemoved(padding);
    const QSize size = m_corner->sizeHint();
    m_corner->setGeometry(QRect(content.right() + 1 - size.width(), content.bottom() + 1 - size.height(), size.width(),
                                size.height()));
    m_corner->raise();
}

namespace {

constexpr qreal kBubbleBoxRadius = 16;

}  // namespace

// Draws the box in whatever coordinates the painter has, both straight onto the widget and into
// the template image. The caller turns antialiasing on and insets the box by half a pixel, so that
// the 1 px border, centred on the outline, covers whole pixels.
void BubbleBox::paintShape(QPainter& painter, const QRectF& box, const QColor& fill, const std::optional<QColor>& border,
                           bool shadows) {
    constexpr qreal radius = kBubbleBoxRadius;
    if (shadows) {
        // Soft layers drawn just under the box stand in for the two blurred shadows.
        painter.setPen(Qt::NoPen);
        painter.setBrush(BubbleColors::farShadow());
        painter.drawRoundedRect(box.translated(0, 1.5), radius, radius);
        painter.setBrush(BubbleColors::nearShadow());
        painter.drawRoundedRect(box.translated(0, 0.5), radius, radius);
    }
    QPainterPath path;
    // With shadows the body ends 1.5 px above the bottom of the box, which leaves a strip where
    // the layers drawn before it can be seen.
    path.addRoundedRect(box.adjusted(0, 0, 0, shadows ? -1.5 : 0), radius, radius);
    painter.fillPath(path, fill);
    if (border) {
        painter.setBrush(Qt::NoBrush);
        painter.setPen(QPen(*border, 1));
        painter.drawPath(path);
    }
}

namespace {

/// The shape drawn once in a box just larger than its corners: every larger box is this picture
/// with its middle row and column repeated, since the shape is straight between the corners.
/// Kept per look and pixel ratio.
const QImage& bubbleShapeTemplate(const QColor& fill, const std::optional<QColor>& border, bool shadows, int ratio) {
    // The returned reference points into this table, and a later call may clear the table or grow
    // it. Use the image before asking for another one. The table is shared by all boxes without a
    // lock, so it belongs to the GUI thread.
    static QHash<QString, QImage> templates;
    // A missing border is written as -1, which no colour can give: rgba() is unsigned, so a fully
    // transparent black border is 0 and keeps a key of its own.
    const QString key = QStringLiteral("%1/%2/%3/%4")
                            .arg(fill.rgba())
                            .arg(border ? qint64(border->rgba()) : -1)
                            .arg(shadows)
                            .arg(ratio);
    auto it = templates.find(key);
    if (it != templates.end()) return *it;
    // A theme switch or a wallpaper makes new looks now and then; a handful is all a screen shows.
    if (templates.size() > 32) templates.clear();
    // With a radius of 16 this is 2 * 20 + 1 = 41: a 20 px corner on each side, 4 px more than the
    // curve needs, and one middle pixel to stretch.
    const int side = 2 * (int(kBubbleBoxRadius) + 4) + 1;
    QImage image(side * ratio, side * ratio, QImage::Format_ARGB32_Premultiplied);
    // With the ratio set, the painter works in logical units: at ratio 2 the image is 82 pixels
    // wide and is still drawn as a box of 41.
    image.setDevicePixelRatio(ratio);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    BubbleBox::paintShape(painter, QRectF(0, 0, side, side).adjusted(0.5, 0.5, -0.5, -0.5), fill, border, shadows);
    // The painter has to finish before the image goes into the table, as copying a QImage that is
    // being painted on makes a deep copy.
    painter.end();
    return *templates.insert(key, image);
}

}  // namespace

void BubbleBox::paintEvent(QPaintEvent* event) {
    QPainter painter(this);
    constexpr int radius = int(kBubbleBoxRadius);
    // A box thousands of pixels tall is drawn only around what is exposed: edges beyond it by
    // more than a corner's size fall outside anyway, and filling the whole shape would cost as
    // much as the box is tall at every frame of a scroll.
    const QRect exposed = event->rect();
    // Example: a box 5000 px tall with rows 1000 to 1599 exposed is drawn as an area from 968 to
    // 1632. The rounded ends of that area fall in the 32 px margins, outside the exposed part, so
    // the sides look straight there. Near the real top or bottom the clamp makes the area end at
    // the box's own edge, and the true corners appear.
    const int top = std::max(0, exposed.top() - 2 * radius);
    const int bottom = std::min(height(), exposed.bottom() + 1 + 2 * radius);
    const QRect area(0, top, width(), bottom - top);
    const qreal ratio = devicePixelRatioF();
    const int side = 2 * (radius + 4) + 1;
    // The template can be cut only at whole pixels, which a ratio such as 1.5 does not give, and
    // an area under 41 px has no room for two corners and a middle.
    if (ratio != std::floor(ratio) || area.width() < side || area.height() < side) {
        // Antialiased fills this large go through Qt's span painters, which hand tall shapes to
        // its thread pool at every frame; only small or oddly scaled boxes are drawn as shapes.
        painter.setRenderHint(QPainter::Antialiasing);
        paintShape(painter, QRectF(area).adjusted(0.5, 0.5, -0.5, -0.5), m_fill, m_border, m_shadows);
        return;
    }
    const int r = int(ratio);
    const QImage& shape = bubbleShapeTemplate(m_fill, m_border, m_shadows, r);
    // Three columns and three rows: the corners as drawn, the middle row and column stretched.
    const int middle = side / 2;
    // Where the pieces begin and end in the widget. For a width of 200 the columns are 0 to 20, 20
    // to 180 and 180 to 200, taken from template columns 0 to 20, 20 to 21 and 21 to 41. The
    // template is square, so `sx` serves the rows as well.
    const int xs[4] = {area.left(), area.left() + middle, area.right() + 1 - (side - middle - 1), area.right() + 1};
    const int ys[4] = {area.top(), area.top() + middle, area.bottom() + 1 - (side - middle - 1), area.bottom() + 1};
    const int sx[4] = {0, middle, middle + 1, side};
    for (int row = 0; row < 3; ++row) {
        for (int column = 0; column < 3; ++column) {
            const QRect target(xs[column], ys[row], xs[column + 1] - xs[column], ys[row + 1] - ys[row]);
            if (target.isEmpty() || !target.intersects(exposed)) continue;
            // Source rectangles count the image's real pixels, hence the factor `r`, while the
            // target is in logical ones.
            const QRect source(sx[column] * r, sx[row] * r, (sx[column + 1] - sx[column]) * r, (sx[row + 1] - sx[row]) * r);
            // The centre piece of the template is a single logical pixel of one colour, so looking
            // at one of its pixels is enough. When it is opaque, a plain fill gives the same
            // result as stretching the image over the largest piece; a translucent centre is drawn
            // like the other pieces.
            if (row == 1 && column == 1 && shape.pixelColor(source.topLeft()).alpha() == 255) {
                painter.fillRect(target, shape.pixelColor(source.topLeft()));
                continue;
            }
            painter.drawImage(target, shape, source);
        }
    }
}

// Chooses fill and border in order of precedence. An encrypted message has its own pair of colours
// and ignores wallpaper and scheme. Otherwise the fill depends on whose message it is, and the
// border is there only over a wallpaper or with a colour scheme other than the default.
BubbleLook textBubbleLook(ProviderContainer& container, const Message& message, bool isMine) {
    const AppPalette palette = ThemeContext::instance().palette();
    const BubbleColors colors = currentBubbleColors(palette);
    if (message.isE2eeEncrypted()) {
        return isMine ? BubbleLook{colors.encryptedOwnFill(), colors.encryptedOwnBorder()}
                      : BubbleLook{colors.encryptedPeerFill(), colors.encryptedPeerBorder()};
    }
    const WallpaperEntry* wallpaper = container.read(chatWallpaperProvider).state().find(message.chatId);
    BubbleLook look{isMine ? colors.ownFill() : colors.peerFill(), std::nullopt};
    // Only one's own bubbles take their colour from the wallpaper; a peer's keep the normal fill
    // even when the wallpaper's palette is in effect.
    if (isMine && wallpaper && wallpaper->paletteInEffect()) {
        const Brightness brightness = ThemeContext::instance().brightness();
        look.fill = AttachmentColors::wallpaperFill(wallpaper->derived.rolesFor(brightness).container);
    }
    const bool customScheme = container.read(chatColorSchemeProvider).state().id != ChatColorScheme::defaultId;
    if (wallpaper || customScheme) look.border = colors.hairline();
    return look;
}

// `options` is moved from, so everything after that reads m_options. The content is computed from
// m_options.message, which means m_options has to be declared before m_content in the class:
// members are initialised in the order of declaration, not in that of this list.
DesktopMessageBubble::DesktopMessageBubble(ProviderContainer& container, DesktopMessageBubbleOptions options,
                                           QWidget* parent)
    : QWidget(parent), m_container(container), m_options(std::move(options)),
      m_content(computeBubbleContent(m_options.message)), m_ring(new LocateRingController(this)) {
    const Message& message = m_options.message;
    const bool failed = m_options.isMine && message.localStatus == LocalStatus::failed;
    if (failed) {
        // The caller's own way to discard a failed send comes first. When there is none and the
        // fallback below does not apply either, m_removeFailed stays empty and openFailedActions
        // does nothing.
        m_removeFailed = m_options.onDeleteFailed;
        // Without a client id the timeline cannot discard the send, so the message goes the way of
        // any other: deleted by its id, or it could never leave the transcript.
        if (!m_removeFailed && !message.clientMsgId && !message.id.isEmpty()) {
            // Captures the ids by value and not the bubble, so the deletion still works when the
            // row is gone by the time it is chosen.
            m_removeFailed = [&container, chatId = message.chatId, id = message.id] {
                MessageNotifier& timeline = container.read(messageProvider(chatId));
                fireAndForget(timeline.deleteMessages({id}), QStringLiteral("delete_stuck_failed_message"));
            };
        }
    }
    // A text bubble lays its footer out differently once the message has reactions, so it is
    // built again when that flips; the pills themselves follow the reactions on their own.
    if (std::holds_alternative<TextContentSpec>(m_content) && !message.id.isEmpty()) {
        // The subscription covers the whole chat's timeline, so it also fires for changes to other
        // messages. Comparing with the state of the last build keeps those from rebuilding this
        // row.
        m_reactionsSubscription = container.listen(messageProvider(message.chatId), [this](MessageNotifier&) {
            if (timelineHasReactions() != m_hasReactions) rebuildSoon();
        });
    }
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    build();

    // Colours come from the theme, the chat's wallpaper and the colour scheme: any change redraws
    // the row.
    connect(&ThemeContext::instance(), &ThemeContext::changed, this, &DesktopMessageBubble::rebuildSoon);
    m_wallpaperSubscription = container.listen(chatWallpaperProvider, [this](const auto&) { rebuildSoon(); });
    m_schemeSubscription = container.listen(chatColorSchemeProvider, [this](const auto&) { rebuildSoon(); });
}

// Asks for a rebuild on a later turn of the event loop. Requests made before it runs are merged: a
// theme change that also alters the wallpaper colours rebuilds the row once. The call is bound to
// `this`, so Qt drops it if the row is destroyed first.
void DesktopMessageBubble::rebuildSoon() {
    if (m_rebuildQueued) return;
    m_rebuildQueued = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            // Cleared before building, so a change that comes in during the build queues another
            // one instead of being lost.
            m_rebuildQueued = false;
            // The old tree must be let go before build() overwrites m_host. It is hidden at once
            // so that it does not show along with the new one, and deleted later because code of
            // one of its widgets may still be running.
            m_host->hide();
            m_host->deleteLater();
            build();
            // The row's own size has not changed yet, so no resize event does this work for the
            // new host. It also needs an explicit show(), since a child created under a visible
            // parent starts hidden. updateGeometry() then tells the parent layout that the height
            // may be different.
            applyWidths();
            m_host->setGeometry(rect());
            m_host->show();
            updateGeometry();
        },
        Qt::QueuedConnection);
}

// Makes the whole row from m_options and m_content, and is used both for the first build and for
// rebuilds. It sets no geometry: the resize event does that, or rebuildSoon.
void DesktopMessageBubble::build() {
    ProviderContainer& container = m_container;
    const Message& message = m_options.message;
    const bool failed = m_options.isMine && message.localStatus == LocalStatus::failed;
    // These point into the previous tree, which is about to be deleted. Not every kind of message
    // fills each of them again, so one left over would dangle; applyWidths, for one, would touch
    // deleted widgets. m_host, m_bubble and m_ringTarget need no reset, as each build sets them.
    m_widthCaps.clear();
    m_annexWidgets.clear();
    m_askCard = nullptr;
    m_box = nullptr;
    m_textBody = nullptr;
    m_footer = nullptr;
    m_badge = nullptr;
    m_failedShield = nullptr;
    m_timePill = nullptr;
    m_senderName = nullptr;
    m_reactionChips = nullptr;
    m_attachmentStack = false;
    // Belongs to the old ask card; buildTextBubble subscribes again when the new tree has such a
    // card.
    m_askAnswersSubscription = {};

    m_host = new QWidget(this);
    auto* outer = new QVBoxLayout(m_host);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    if (m_options.showTimestamp) {
        m_timePill = buildTimePill();
        outer->addSpacing(12);
        outer->addWidget(m_timePill, 0, Qt::AlignHCenter);
        outer->addSpacing(12);
    }

    auto* row = new QHBoxLayout;
    const int vertical = messageHasMedia(message) ? 8 : 4;
    row->setContentsMargins(kRowPadding, vertical, kRowPadding, vertical);
    row->setSpacing(0);
    outer->addLayout(row);
    // The stretch takes up the free width: in front of one's own message, which pushes it to the
    // right, and behind a peer's at the end of this method.
    if (m_options.isMine) row->addStretch(1);

    if (!m_options.isMine && !m_options.hideAvatars) {
        SenderAvatarOptions avatar{.userId = message.senderId, .size = kAvatarSize, .chatId = message.chatId};
        // The popover is tied to the row and not to the avatar, so a rebuild that replaces the
        // avatar does not invalidate its anchor.
        avatar.onTapUp = avatarPopoverOpener(container, message.senderId, this);
        if (m_options.isGroup && m_options.onAvatarMention) {
            avatar.onLongPress = [mention = m_options.onAvatarMention, userId = message.senderId](QString displayName) {
                mention(userId, std::move(displayName));
            };
        }
        row->addWidget(new SenderAvatar(container, std::move(avatar)), 0, Qt::AlignTop);
        row->addSpacing(8);
    }
    if (failed) {
        // Comes before the column in the row, so the badge stands to the left of the bubble.
        m_badge = new BubbleFailedBadge(failedReasonLabel(activeAppLocalizations(), m_options.failedReason),
                                        [this](QPoint at) { openFailedActions(at); });
        row->addWidget(m_badge, 0, Qt::AlignTop);
    }

    auto* column = new QVBoxLayout;
    column->setSpacing(0);
    column->setContentsMargins(0, 0, 0, 0);
    const Qt::Alignment side = m_options.isMine ? Qt::AlignRight : Qt::AlignLeft;
    if (m_options.isGroup && !m_options.isMine) {
        m_senderName = new BubbleSenderName(container, message, m_host);
        column->addWidget(m_senderName, 0, side);
    }

    QWidget* content = buildContent();
    m_bubble = new QWidget;
    auto* frame = new QVBoxLayout(m_bubble);
    frame->setContentsMargins(0, 0, 0, 0);
    // The ring controller is a child of the row and outlives rebuilds; each build hands it to the
    // new target, so flash() needs to know nothing of the tree.
    m_ringTarget = new LocateRingTarget(content, 12, m_ring);
    frame->addWidget(m_ringTarget);
    // The filter does two jobs: it keeps the failed shield as large as the bubble, and it turns
    // right clicks into secondaryClick.
    m_bubble->installEventFilter(this);
    if (failed) {
        // The shield is not in the frame's layout, which would place it below the content instead
        // of over it. It gets its geometry in eventFilter when the bubble is resized.
        auto* shield = new BubbleFailedShield([this](QPoint at) { openFailedActions(at); },
                                              [this](QPoint at) { secondaryClick(at); }, m_bubble);
        shield->setObjectName(QStringLiteral("failedShield"));
        m_failedShield = shield;
        shield->raise();
    }
    column->addWidget(m_bubble, 0, side);
    // A text bubble holds its pills inside the box, so only the other kinds get them below the
    // bubble. Reactions are looked up by message id, and a message without one cannot have any.
    if (!std::holds_alternative<TextContentSpec>(m_content) && !message.id.isEmpty()) {
        m_reactionChips = new ReactionChips(container, message.chatId, message.id, m_options.isMine, 4);
        column->addWidget(m_reactionChips, 0, side);
    }
    row->addLayout(column, 0);

    if (m_options.isMine && !m_options.hideAvatars) {
        row->addSpacing(8);
        // One's own avatar takes the id of the signed-in user rather than the message's sender id.
        SenderAvatarOptions own{.userId = *container.read(currentUserIdProvider), .size = kAvatarSize,
                                .chatId = message.chatId};
        own.onTapUp = avatarPopoverOpener(container, own.userId, this);
        row->addWidget(new SenderAvatar(container, std::move(own)), 0, Qt::AlignTop);
    }
    if (!m_options.isMine) row->addStretch(1);
}

DesktopMessageBubble::~DesktopMessageBubble() = default;

// The current time is read once per build, so the pill's wording stays as it is until the row is
// built again.
QWidget* DesktopMessageBubble::buildTimePill() {
    const qint64 nowMs = (*m_container.read(clockProvider))->nowMs();
    return new BubbleTimePill(formatMessageTimestamp(m_options.message.emittedAt, nowMs, activeAppLocalizations()));
}

// Makes the widget for the message's content kind. The kinds are told apart at compile time, and
// the last branch takes whatever the ones before it did not, so a new kind added to the variant
// would be shown as text until it gets a branch.
QWidget* DesktopMessageBubble::buildContent() {
    const Message& message = m_options.message;
    const bool isMine = m_options.isMine;
    const QMargins captionPadding(14, 10, 14, 10);
    return std::visit(
        [&](const auto& bubbleContent) -> QWidget* {
            using BubbleContent = std::decay_t<decltype(bubbleContent)>;
            if constexpr (std::is_same_v<BubbleContent, StickerContentSpec>) {
                return buildStickerBubble(bubbleContent);
            } else if constexpr (std::is_same_v<BubbleContent, ImageContentSpec>) {
                ProviderContainer* container = &m_container;
                QPointer<DesktopMessageBubble> self(this);
                auto* image = new ImageBubble(m_container, message, bubbleContent.media,
                                              [container, self](ViewerContent content, std::optional<ViewerCollection> collection) {
                                                  if (self) openFileViewer(*container, self.data(), content, std::move(collection));
                                              });
                // Without a caption the image is the entire content; with one, both go into a
                // holder aligned to the message's side.
                if (!bubbleContent.caption) return image;
                auto* holder = new QWidget;
                auto* column = new QVBoxLayout(holder);
                column->setContentsMargins(0, 0, 0, 0);
                column->setSpacing(4);
                const Qt::Alignment side = isMine ? Qt::AlignRight : Qt::AlignLeft;
                column->addWidget(image, 0, side);
                auto* caption = new AttachmentCaptionBubble(m_container, message.chatId, isMine, captionPadding,
                                                            kBubbleTextMaxWidth,
                                                            makeTextBody());
                capCaption(caption);
                column->addWidget(caption, 0, side);
                return holder;
            } else if constexpr (std::is_same_v<BubbleContent, AudioContentSpec>) {
                return new AudioBubble(m_container, message, bubbleContent.media, isMine);
            } else if constexpr (std::is_same_v<BubbleContent, FileContentSpec>) {
                if (!bubbleContent.caption) return new DesktopFileBubble(m_container, message, bubbleContent.media, isMine);
                // A single file with a caption is shown as a stack of one file and no images, so
                // the caption is laid out as in messages with several attachments.
                AttachmentStackInputs inputs{.message = message, .images = {}, .files = {bubbleContent.media}, .isMine = isMine};
                inputs.caption = makeTextBody();
                inputs.captionPadding = captionPadding;
                inputs.captionMaxWidth = kBubbleTextMaxWidth;
                // Lets secondaryClick tell the message menu which attachment is under the pointer.
                m_attachmentStack = true;
                return buildAttachmentStack(std::move(inputs));
            } else if constexpr (std::is_same_v<BubbleContent, AttachmentsContentSpec>) {
                AttachmentStackInputs inputs{.message = message, .images = bubbleContent.images, .files = bubbleContent.files,
                                             .isMine = isMine};
                if (bubbleContent.caption) inputs.caption = makeTextBody();
                inputs.captionPadding = captionPadding;
                inputs.captionMaxWidth = kBubbleTextMaxWidth;
                m_attachmentStack = true;
                return buildAttachmentStack(std::move(inputs));
            } else {
                return buildTextBubble();
            }
        },
        m_content);
}

// Common end of both stack cases: it supplies the default way to open an attachment when the
// inputs bring none, and caps the caption if there is one.
QWidget* DesktopMessageBubble::buildAttachmentStack(AttachmentStackInputs inputs) {
    if (!inputs.onOpen) inputs.onOpen = attachmentViewerOpener(m_container, this);
    auto* stack = new AttachmentStack(m_container, std::move(inputs));
    if (stack->captionBubble() != nullptr) capCaption(stack->captionBubble());
    return stack;
}

// The cap is registered twice on purpose. The entry in m_widthCaps becomes the maximum width once
// the row has its size; the measure cap applies while heightForWidth asks about a width the row
// does not have yet. With only one of them, the measured height and the laid-out text could
// disagree.
void DesktopMessageBubble::capCaption(AttachmentCaptionBubble* caption) {
    m_widthCaps.append({caption, kBubbleTextMaxWidth});
    caption->setMeasureCap(measureCap(kBubbleTextMaxWidth));
}

BubbleTextBody* DesktopMessageBubble::makeTextBody() {
    auto* body = new BubbleTextBody(m_container, m_options.message, m_options.isMine);
    body->setSelectionHook(m_options.onTextSelectionChanged);
    return body;
}

// Looks through the whole current tree instead of at m_textBody, because the text bodies of
// captions are not stored there. Gives null when the selection is in another row.
BubbleTextBody* DesktopMessageBubble::selectingBody() const {
    if (!m_host) return nullptr;
    for (BubbleTextBody* body : m_host->findChildren<BubbleTextBody*>())
        if (!body->selectedText().isEmpty()) return body;
    return nullptr;
}

QWidget* DesktopMessageBubble::buildStickerBubble(const StickerContentSpec& sticker) {
    const Message& message = m_options.message;
    auto* holder = new QWidget;
    auto* column = new QVBoxLayout(holder);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    const Qt::Alignment side = m_options.isMine ? Qt::AlignRight : Qt::AlignLeft;
    // A sticker with no asset to show falls back to a labelled box without shadows.
    if (const std::optional<QString> asset = sticker.sticker.assetPath()) {
        column->addWidget(makeStickerView(*asset, 120), 0, side);
    } else {
        const AppPalette palette = ThemeContext::instance().palette();
        const BubbleColors colors = currentBubbleColors(palette);
        m_box = new BubbleBox(m_options.isMine ? colors.ownFill() : colors.peerFill(), colors.divider(), false);
        auto* inside = new QVBoxLayout(m_box);
        inside->setContentsMargins(14, 10, 14, 10);
        auto* label = new QLabel(activeAppLocalizations().chatMergeForwardSticker(), m_box);
        label->setFont(ThemeContext::instance().font(AppTextStyles::bodyLarge()));
        inside->addWidget(label);
        column->addWidget(m_box, 0, side);
    }
    m_footer = new BubbleMetadataFooter(m_container, message, m_options.isMine);
    column->addWidget(m_footer, 0, side);
    return holder;
}

QWidget* DesktopMessageBubble::buildTextBubble() {
    ProviderContainer& container = m_container;
    const Message& message = m_options.message;
    const bool isMine = m_options.isMine;
    // Decides what accompanies the text and whether the text is shown at all; the rest of this
    // method follows these answers.
    const BubbleAnnexes annexes =
        BubbleAnnexes::of(message, textOf(message), agentAskCardEnabled(container, message, isMine));
    const BubbleLook look = textBubbleLook(container, message, isMine);
    m_box = new BubbleBox(look.fill, look.border, true);
    // A card bubble is as wide as its card plus the padding on both sides, so the card gets its
    // full width. A link preview sets the width even when there are other cards.
    const int cap = annexes.cardWide()
                        ? (annexes.linkPreview ? kBubbleLinkPreviewWidth : kBubbleCardWidth) + 2 * kBubbleHorizontalPadding
                        : kBubbleTextMaxWidth;
    auto* inside = new CappedColumn(m_box, measureCap(cap));
    inside->setContentsMargins(14, 10, 14, 10 + 2);
    inside->setSpacing(0);
    // Appends a widget to the column with `above` pixels of space before it; a `maxWidth` of 0
    // means no limit of its own. Keep the calls in the order the parts are to appear.
    const auto addAnnex = [&](QWidget* annex, int above, int maxWidth) {
        if (above > 0) inside->addSpacing(above);
        if (maxWidth > 0) annex->setMaximumWidth(maxWidth);
        inside->addWidget(annex);
        m_annexWidgets.append(annex);
    };

    if (message.replyTo) {
        const QString quoted = message.replyTo->replyToMsgId;
        // The tap handler and the quoted id are captured by value, so the quote does not depend on
        // the row's options.
        auto* quote = new ReplyQuoteBlock(container, *message.replyTo, {}, [onQuoteTap = m_options.onQuoteTap, quoted] {
            if (onQuoteTap) onQuoteTap(quoted);
        }, message.chatId);
        addAnnex(quote, 0, 0);
        inside->addSpacing(8);
    }
    if (!annexes.hidesText()) {
        m_textBody = makeTextBody();
        inside->addWidget(m_textBody);
    }
    if (annexes.askCard) {
        const QString askId = annexes.askCard->marker.id;
        const AgentAskAnswers answers = *container.read(agentAskResolutionProvider(message.chatId));
        // An empty optional means that no answer is known yet, which is not the same as an answer
        // that is an empty string.
        const std::optional<QString> resolution =
            answers.contains(askId) ? std::optional<QString>(answers.value(askId)) : std::nullopt;
        m_askCard = new AgentAskCard(container, *annexes.askCard, message.emittedAt, resolution,
                                     [&container, message](QString answer) {
                                         return sendBubbleAskAnswer(&container, message, std::move(answer));
                                     });
        m_askCard->setObjectName(QStringLiteral("ask-card-") + askId);
        addAnnex(m_askCard, 0, kBubbleCardWidth);
        // The resolution read above covers answers already known, and this covers those that come
        // later. The map holds the whole chat's answers, so the callback looks for this ask's id,
        // and the QPointer guards against a card already deleted.
        m_askAnswersSubscription = container.listen(
            agentAskResolutionProvider(message.chatId),
            [card = QPointer<AgentAskCard>(m_askCard), askId](const std::shared_ptr<const AgentAskAnswers>& latest) {
                if (card && latest->contains(askId)) card->setResolution(latest->value(askId));
            });
    }
    if (annexes.userCardId) {
        // The 8 px gap separates the card from what stands above it; a bare card starts without a
        // gap.
        addAnnex(new UserCardBlock(container, *annexes.userCardId), annexes.userCardBare ? 0 : 8, kBubbleCardWidth);
    }
    if (annexes.glimletUrl) {
        addAnnex(new GlimletCardBlock(container, *annexes.glimletUrl, annexes.glimletPreviewText,
                                      glimletCardOwnerAgentId(container, message, isMine)),
                 annexes.glimletBare ? 0 : 8, kBubbleCardWidth);
    }
    if (annexes.linkPreview) addAnnex(new LinkPreviewCard(container, *annexes.linkPreview), 8, kBubbleLinkPreviewWidth);

    // Remembers which of the two footer layouts this build uses; the timeline listener compares
    // against it to see when a rebuild is due.
    m_hasReactions = timelineHasReactions();
    m_footer = new BubbleMetadataFooter(container, message, isMine);
    if (m_hasReactions) {
        // The pills leave room on their right for the footer, which sits in the corner beside
        // their last run.
        auto* reactions = new QWidget;
        auto* around = new QVBoxLayout(reactions);
        around->setContentsMargins(0, 4, kBubbleReactionFooterRoom, 0);
        m_reactionChips = new ReactionChips(container, message.chatId, message.id, isMine, 0);
        around->addWidget(m_reactionChips);
        inside->addWidget(reactions);
        // The footer is in no layout in this case, so it is made a child of the box first, and the
        // box then keeps it in its corner on each resize.
        m_footer->setParent(m_box);
        m_box->setCornerWidget(m_footer);
    } else {
        inside->addWidget(m_footer, 0, Qt::AlignRight);
    }
    // The same cap the column measures with, so the box is laid out at the width its height was
    // worked out for.
    m_widthCaps.append({m_box, cap});
    return m_box;
}

// True only for a peer's message in a known chat that is not a group, sent by an agent belonging
// to the current user. Anything still unknown, be it the chat or the sender's profile, counts as
// no.
bool agentAskCardEnabled(ProviderContainer& container, const Message& message, bool isMine) {
    if (isMine || message.senderId.isEmpty()) return false;
    const ChatListState& chats = container.read(chatListProvider).state();
    if (!chats.itemsById.contains(message.chatId)) return false;
    if (chats.itemsById.value(message.chatId).type == QLatin1String("group")) return false;
    std::optional<UserProfile> sender;
    const AsyncValue<UserProfile> live = container.read(userProfileProvider(message.senderId));
    // The live profile wins; until it has loaded, the cached one stands in, and that may be
    // missing as well.
    if (live.hasValue()) sender = live.value();
    else sender = (*container.read(userCacheProvider))->peekProfile(message.senderId);
    return sender && sender->isMyAgent(*container.read(currentUserIdProvider));
}

// Gives the sender's id when the message comes from the other side of a non-group chat whose peer
// is an agent, and nothing in all other cases, including a chat not in the list.
std::optional<QString> glimletCardOwnerAgentId(ProviderContainer& container, const Message& message, bool isMine) {
    if (isMine || message.senderId.isEmpty()) return std::nullopt;
    const ChatListState& chats = container.read(chatListProvider).state();
    if (!chats.itemsById.contains(message.chatId)) return std::nullopt;
    const Chat chat = chats.itemsById.value(message.chatId);
    if (chat.type == QLatin1String("group") || !chat.peer || !chat.peer->isAgent()) return std::nullopt;
    return message.senderId;
}

// Asks the timeline's current state and not the stored message, which is a copy from when the row
// was made. An id not in the map gives an empty value, hence false.
bool DesktopMessageBubble::timelineHasReactions() const {
    const Message& message = m_options.message;
    if (message.id.isEmpty()) return false;
    return !m_container.read(messageProvider(message.chatId)).state().reactionsByMsg.value(message.id).isEmpty();
}

// Needs the row's width, so it runs after each resize and each rebuild, before the host gets its
// geometry.
void DesktopMessageBubble::applyWidths() {
    for (const auto& [widget, cap] : m_widthCaps) widget->setMaximumWidth(capFor(cap));
}

int DesktopMessageBubble::heightForWidth(int width) const {
    // The text box's layout reads the row width from here while this measure runs.
    const int outer = std::exchange(m_measuringWidth, width);
    QLayout* row = m_host->layout();
    // A row of fixed-size content (a sticker, a voice message) has no height for width of its own.
    const int height = row->hasHeightForWidth() ? row->totalHeightForWidth(width) : row->totalSizeHint().height();
    m_measuringWidth = outer;
    return height;
}

std::function<int()> DesktopMessageBubble::measureCap(int cap) const {
    // Only a measure needs the clamp; laid out, the widget already holds its cap as its maximum width.
    return [this, cap] { return m_measuringWidth > 0 ? capFor(cap) : QWIDGETSIZE_MAX; };
}

// The width a widget may take: the row's width less the padding on both sides, combined with the
// widget's own cap by bubbleWidthCap. A row narrower than its padding, as before the first layout,
// counts as 0 and not as a negative width.
int DesktopMessageBubble::capFor(int cap) const {
    const int rowWidth = m_measuringWidth > 0 ? m_measuringWidth : width();
    return bubbleWidthCap(std::max(0, rowWidth - 2 * kRowPadding), cap);
}

QSize DesktopMessageBubble::sizeHint() const { return m_host->sizeHint(); }

QSize DesktopMessageBubble::minimumSizeHint() const { return m_host->minimumSizeHint(); }

bool DesktopMessageBubble::event(QEvent* event) {
    // Without a layout of its own the bubble passes its row's changes on by hand.
    if (event->type() == QEvent::LayoutRequest) updateGeometry();
    return QWidget::event(event);
}

void DesktopMessageBubble::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // The caps go first, so that the layout run caused by setGeometry already works with the new
    // maximum widths.
    applyWidths();
    m_host->setGeometry(rect());
}

bool DesktopMessageBubble::eventFilter(QObject* watched, QEvent* event) {
    // Events from a bubble replaced by a rebuild no longer match m_bubble and pass through
    // untouched.
    if (watched == m_bubble) {
        if (event->type() == QEvent::Resize) {
            if (m_failedShield) {
                m_failedShield->setGeometry(m_bubble->rect());
                m_failedShield->raise();
            }
        } else if (event->type() == QEvent::ContextMenu) {
            // Returning true ends the event here, so the widgets around the bubble do not open a
            // menu for the same click.
            secondaryClick(static_cast<QContextMenuEvent*>(event)->globalPos());
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

// Chooses one of three outcomes in this order: the menu for selected text, the actions for a
// failed send, the message menu. An active selection comes first even on a failed message.
void DesktopMessageBubble::secondaryClick(QPoint globalPos) {
    const Message& message = m_options.message;
    if (*m_container.read(chatTextSelectionActiveProvider(message.chatId))) {
        // The right click belongs to the selection: a copy of it when it is this bubble's.
        BubbleTextBody* body = selectingBody();
        const std::shared_ptr<ContextMenuService> menus = *m_container.read(contextMenuServiceProvider);
        // With the chat's selection in another row, a right click here opens nothing.
        if (!body || !menus) return;
        ContextMenuItem copy;
        copy.label = activeAppLocalizations().menuCopy();
        copy.shortcut = QKeySequence(QKeySequence::Copy).toString(QKeySequence::NativeText);
        // The row may be rebuilt while the menu is open, and the text body with its selection goes
        // with the old tree.
        copy.onTap = [body = QPointer<BubbleTextBody>(body)] {
            if (body) body->copySelection();
        };
        fireAndForget(menus->showDesktopContextMenu(this, QPointF(globalPos), {copy}), QStringLiteral("bubble selection menu"));
        return;
    }
    if (message.localStatus == LocalStatus::failed) {
        openFailedActions(globalPos);
        return;
    }
    MessageMenuContext context;
    context.chatId = message.chatId;
    context.message = message;
    context.isMine = m_options.isMine;
    context.flash = [self = QPointer(this)] {
        if (self) self->flash();
    };
    context.onDelete = m_options.onDelete;
    context.onEnterSelection = m_options.onEnterSelection;
    // Only a stack holds several attachments to choose from. The lookup takes a global position
    // and returns nothing once the row is gone.
    if (m_attachmentStack) {
        context.attachmentAt = [self = QPointer(this)](QPoint at) -> std::optional<MediaFragment> {
            if (!self) return std::nullopt;
            return attachmentAtGlobalPosition(self, at);
        };
    }
    context.anchor = this;
    showMessageMenu(m_container, std::move(context), globalPos);
}

// The badge, the shield and the right click all lead here. The actions open only when there is a
// way to remove the message. The flash callback holds the row weakly, as the menu may outlast it.
void DesktopMessageBubble::openFailedActions(QPoint globalPos) {
    if (!m_removeFailed) return;
    showFailedMessageActions(this, m_container, textOf(m_options.message), [self = QPointer(this)] {
        if (self) self->flash();
    }, m_removeFailed, m_options.onRetry, QPointF(globalPos));
}

void DesktopMessageBubble::flash() { m_ring->flash(); }

}  // namespace ostrel
