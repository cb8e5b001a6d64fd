/*
 * Turns chat state into the short texts and states a chat room page shows, and draws the room's
 * top bar and a warning strip. The free functions work from their arguments alone and keep nothing
 * between calls. The header remembers the full title, the status kind and whether an activity line
 * is showing; its setters update these and then run applyTheme() for fonts and colours, place()
 * for geometry, or both. No outer layout manages its title column, back button and actions, so a
 * change that affects their widths has to reach place(). The banner leaves its geometry to a row
 * layout, and both widgets restyle themselves when the theme context reports a change.
 */
#include "app/features/chat/presentation/room/chat_room_parts.h"

#include "app/core/models/presence.h"
#include "app/core/theme/theme_context.h"
#include "app/core/widgets/app_bar_actions.h"
#include "app/core/widgets/app_button.h"
#include "app/core/widgets/app_icon_names.h"
#include "app/core/widgets/app_icons.h"
#include "app/framework/async/event_loop.h"
#include "app/l10n/app_localizations.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QSet>
#include <QVBoxLayout>

namespace ostrel {

namespace {

constexpr int kRoomHeaderDot = 6;
// Matches the back button's geometry in place(): 6 pixels of inset plus 50 of width end at 56.
constexpr int kRoomHeaderSide = 56;

/// A round dot in the accent colour before "Online".
class RoomPresenceDot final : public QWidget {
public:
    explicit RoomPresenceDot(QWidget* parent) : QWidget(parent) { setFixedSize(kRoomHeaderDot, kRoomHeaderDot); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // Without a pen no outline is added around the fill, so the dot keeps to its 6 by 6 box.
        painter.setPen(Qt::NoPen);
        painter.setBrush(ThemeContext::instance().palette().accent);
        painter.drawEllipse(rect());
    }
};

// Stores no colour: the palette is read on each paint, so a repaint is enough to follow a theme
// change.
class RoomBannerIcon final : public QWidget {
public:
    explicit RoomBannerIcon(QWidget* parent) : QWidget(parent) { setFixedSize(16, 16); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        AppIcons::paint(painter, rect(), icons::kWarningAmber, ThemeContext::instance().palette().warning);
    }
};

// Changes a copy of the label's own palette, so its other colour roles stay as they were;
// WindowText is the role a QLabel draws its text with.
void colourLabel(QLabel* label, const QColor& colour, const AppTextStyle& style) {
    QPalette colours = label->palette();
    colours.setColor(QPalette::WindowText, colour);
    label->setPalette(colours);
    label->setFont(ThemeContext::instance().font(style));
}

}  // namespace

// The order of the checks decides the result. Unknown presence means connecting even for an agent
// paired long ago, because the online flag is read only once presence is known. A known, offline
// agent is connecting while recentlyPaired holds and offline after that.
AgentReach agentReachOf(bool directAgentPeer, const Presence& presence, bool recentlyPaired) {
    if (!directAgentPeer) return AgentReach::ready;
    if (!presence.known) return AgentReach::connecting;
    if (presence.online) return AgentReach::ready;
    return recentlyPaired ? AgentReach::connecting : AgentReach::offline;
}

QString peerGoneText(const AppLocalizations& l10n, PeerGone gone) {
    switch (gone) {
    case PeerGone::agent: return l10n.chatAgentDeregisteredBanner();
    case PeerGone::account: return l10n.chatPeerAccountGoneBanner();
    // Leaves the switch for the general text below, which also gives the function a result for a
    // value outside the enumerators.
    case PeerGone::notFriend: break;
    }
    return l10n.chatPeerDeletedBanner();
}

QString mergeRouteDraft(const QString& stored, const std::optional<QString>& routeDraft) {
    if (!routeDraft || routeDraft->isEmpty()) return stored;
    if (stored.isEmpty()) return *routeDraft;
    // The newline is part of the comparison, so only a draft standing at the end on lines of its
    // own counts as already there. Stored "a\nb" with draft "b" stays as it is, while stored "ab"
    // with draft "b" becomes "ab\nb". A draft further up in the stored text is not looked for.
    if (stored == *routeDraft || stored.endsWith(QLatin1Char('\n') + *routeDraft)) return stored;
    return stored + QLatin1Char('\n') + *routeDraft;
}

QString chatTypingText(const AppLocalizations& l10n, const ChatTypingInputs& inputs) {
    // The separator belongs to the prefix so that chat "c1" does not pick up entries of chat
    // "c12": "c12::u7" does not start with "c1::".
    const QString prefix = inputs.chatId + QStringLiteral("::");
    if (!inputs.isGroup && inputs.peerIsAgent) return inputs.agentThinking ? l10n.chatPeerThinking() : QString();
    QList<QString> typists;
    for (auto it = inputs.entries.cbegin(); it != inputs.entries.cend(); ++it) {
        // An entry whose expiry equals nowMs has already run out. For key "c1::u7" the prefix is 4
        // characters long, which leaves "u7" as the user id.
        if (!it.key().startsWith(prefix) || it.value() <= inputs.nowMs) continue;
        const QString userId = it.key().mid(prefix.size());
        // In a direct chat one live entry is enough and the id is not examined; the checks that
        // follow apply to groups.
        if (!inputs.isGroup) return l10n.chatPeerTyping();
        if (userId.isEmpty() || userId == inputs.selfId || typists.contains(userId)) continue;
        typists.append(userId);
    }
    if (typists.isEmpty()) return {};
    if (typists.size() > 1) return l10n.chatTypingCount(typists.size());
    // Exactly one typist is left here, so the unspecified order of a QHash cannot change who is
    // named. Calling an empty std::function would throw; without a lookup the default typist has
    // an empty name and gets the "someone" text.
    const ChatTypist typist = inputs.typistOf ? inputs.typistOf(typists.first()) : ChatTypist{};
    if (typist.name.isEmpty()) return l10n.chatTypingSomeone();
    return typist.isAgent ? l10n.chatTypingNamedThinking(typist.name) : l10n.chatTypingNamedTyping(typist.name);
}

// ---- header ---------------------------------------------------------------------------------

ChatRoomHeader::ChatRoomHeader(bool routePage, std::function<void()> onBack, std::function<void()> onMore, QWidget* parent)
    : QWidget(parent), m_routePage(routePage) {
    setObjectName(QStringLiteral("chatRoomHeader"));
    setFixedHeight(kHeight);
    // Without a route page onBack is dropped and m_back stays null, which place() takes as no room
    // needed on the left.
    if (routePage) {
        AppBarActionIcon::Options back;
        back.tooltip = activeAppLocalizations().commonBack();
        m_back = new AppBarActionIcon(icons::kArrowBackIosNew, std::move(onBack), back, this);
        m_back->setObjectName(QStringLiteral("chatRoomBack"));
    }

    m_titleColumn = new QWidget(this);
    auto* column = new QVBoxLayout(m_titleColumn);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    auto* titleRow = new QHBoxLayout;
    titleRow->setContentsMargins(0, 0, 0, 0);
    titleRow->setSpacing(0);
    // An invisible copy of the count on the left keeps the name itself centred.
    m_countTwin = new QLabel(m_titleColumn);
    m_title = new QLabel(m_titleColumn);
    m_title->setObjectName(QStringLiteral("chatRoomTitle"));
    // Shows a name containing markup literally; a QLabel left on automatic detection could render
    // it as rich text.
    m_title->setTextFormat(Qt::PlainText);
    m_title->setAlignment(Qt::AlignCenter);
    m_title->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    m_count = new QLabel(m_titleColumn);
    m_count->setObjectName(QStringLiteral("chatRoomCount"));
    m_countTwin->hide();
    m_count->hide();
    titleRow->addStretch(1);
    // The count uses a smaller style than the title, so the labels are lined up by baseline rather
    // than by their boxes.
    titleRow->addWidget(m_countTwin, 0, Qt::AlignBaseline);
    titleRow->addWidget(m_title, 0, Qt::AlignBaseline);
    titleRow->addWidget(m_count, 0, Qt::AlignBaseline);
    titleRow->addStretch(1);
    column->addLayout(titleRow);

    auto* statusRow = new QHBoxLayout;
    // Kept so that setActivityLine() can later insert its widget before the closing stretch.
    m_statusRow = statusRow;
    statusRow->setContentsMargins(0, 0, 0, 0);
    statusRow->setSpacing(4);
    m_dot = new RoomPresenceDot(m_titleColumn);
    m_status = new QLabel(m_titleColumn);
    m_status->setObjectName(QStringLiteral("chatRoomStatus"));
    m_status->setTextFormat(Qt::PlainText);
    statusRow->addStretch(1);
    statusRow->addWidget(m_dot, 0, Qt::AlignVCenter);
    statusRow->addWidget(m_status, 0, Qt::AlignVCenter);
    statusRow->addStretch(1);
    column->addLayout(statusRow);
    m_dot->hide();
    m_status->hide();

    m_actions = new QWidget(this);
    m_actionsRow = new QHBoxLayout(m_actions);
    m_actionsRow->setContentsMargins(0, 0, 4, 0);
    m_actionsRow->setSpacing(0);
    m_more = new AppBarActionIcon(icons::kMoreHoriz, std::move(onMore), AppBarActionIcon::Options{}, m_actions);
    m_more->setObjectName(QStringLiteral("chatRoomMore"));
    m_actionsRow->addWidget(m_more);
    connect(&ThemeContext::instance(), &ThemeContext::changed, this, &ChatRoomHeader::applyTheme);
    // Has to come after m_more is created, since applyTheme() uses the labels and the button
    // without null checks.
    applyTheme();
}

void ChatRoomHeader::setTitle(const QString& title, std::optional<int> count) {
    // The label may hold a shortened text, so the whole title is stored apart for place() to
    // shorten afresh.
    m_fullTitle = title;
    // A count of 5 gives "  (5)". Zero is still a count and shows as "  (0)"; only an absent one
    // hides both labels.
    const QString countText = count ? QStringLiteral("  (%1)").arg(*count) : QString();
    m_count->setText(countText);
    m_countTwin->setText(countText);
    m_count->setVisible(count.has_value());
    // Shown so it takes its room, but drawn in no colour.
    m_countTwin->setVisible(count.has_value());
    place();
}

// Kind and text are stored even while the activity line hides them, so the latest status can come
// back when that line stops showing. The dot depends on the kind alone and not on the text being
// filled.
void ChatRoomHeader::setStatus(StatusKind kind, const QString& text) {
    m_statusKind = kind;
    m_status->setText(text);
    m_status->setVisible(!m_activityShowing && kind != StatusKind::none && !text.isEmpty());
    m_dot->setVisible(!m_activityShowing && kind == StatusKind::online);
    applyTheme();
    place();
}

void ChatRoomHeader::setMoreEnabled(bool enabled, const QString& tooltip) {
    m_more->setEnabled(enabled);
    m_more->setToolTip(tooltip);
    m_more->setCursor(enabled ? Qt::PointingHandCursor : Qt::ArrowCursor);
    // The button's face colour is chosen from isEnabled(), so it has to be set again after the
    // state changes.
    applyTheme();
}

void ChatRoomHeader::setIcon(QWidget* icon) {
    // Setting the same icon again must stop here, or the next step would delete the widget about
    // to be inserted. The header owns the icon from now on: m_icon is a plain pointer, so code
    // elsewhere must not delete it.
    if (m_icon == icon) return;
    delete m_icon;
    m_icon = icon;
    if (icon) m_actionsRow->insertWidget(0, icon);
    place();
}

void ChatRoomHeader::setActivityLine(QWidget* line) {
    // As with the icon, the header takes ownership and deletes the line it replaces, so passing
    // the current one again must change nothing.
    if (m_activityLine == line) return;
    delete m_activityLine;
    m_activityLine = line;
    m_activityShowing = false;
    // Between the stretches, after the presence dot and text.
    if (line) m_statusRow->insertWidget(m_statusRow->count() - 1, line, 0, Qt::AlignVCenter);
    place();
    // The column measures the line once its layout has taken it in.
    postMicrotask(this, [this] { place(); });
}

// Switches the status text and dot only; the activity line's own visibility is not touched here.
// Passing the stored kind and text back through setStatus() works out their visibility again under
// the new flag.
void ChatRoomHeader::setActivityLineShowing(bool showing) {
    m_activityShowing = showing;
    setStatus(m_statusKind, m_status->text());
    postMicrotask(this, [this] { place(); });
}

void ChatRoomHeader::applyTheme() {
    const AppPalette palette = ThemeContext::instance().palette();
    colourLabel(m_title, palette.textPrimary, AppTextStyles::titleMedium());
    colourLabel(m_count, palette.textTertiary, AppTextStyles::labelSmall().copyWith({.weight = 400}));
    // The same font as the real count gives the twin the same width, which is what balances the
    // row around the name.
    colourLabel(m_countTwin, Qt::transparent, AppTextStyles::labelSmall().copyWith({.weight = 400}));
    const bool online = m_statusKind == StatusKind::online;
    colourLabel(m_status, online ? palette.accent : palette.textSecondary,
                AppTextStyles::labelSmall().copyWith({.weight = 400}));
    m_more->setFaceColor(m_more->isEnabled() ? palette.textPrimary : palette.textTertiary);
}

// Worked example: on a 360 pixel route page with actions 50 wide, side is max(56, 50) + 8 = 64 and
// the column gets 360 - 128 = 232. The larger side is reserved on both edges, which keeps the
// column centred on the bar. In a very narrow bar the widths stop at 0 instead of going negative.
void ChatRoomHeader::place() {
    const int left = m_back ? kRoomHeaderSide : 0;
    const QSize actions = m_actions->sizeHint();
    m_actions->setGeometry(width() - actions.width(), (height() - actions.height()) / 2, actions.width(), actions.height());
    if (m_back) m_back->setGeometry(6, (height() - 44) / 2, 50, 44);
    // The title is centred on the bar and kept clear of the buttons on either side.
    const int side = std::max(left, actions.width()) + 8;
    const int columnWidth = std::max(0, width() - 2 * side);
    const int columnHeight = m_titleColumn->sizeHint().height();
    m_titleColumn->setGeometry(side, (height() - columnHeight) / 2, columnWidth, columnHeight);
    // The count's width is taken off twice, once for the count and once for its twin. With a
    // column of 232 and a count 20 wide, the name may use 192.
    m_title->setMaximumWidth(std::max(0, columnWidth - 2 * m_count->sizeHint().width()));
    // Shortens the stored title rather than the label's current text, so letters cut in a narrow
    // bar return when it widens.
    m_title->setText(m_title->fontMetrics().elidedText(m_fullTitle, Qt::ElideRight, m_title->maximumWidth()));
}

void ChatRoomHeader::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    place();
}

void ChatRoomHeader::paintEvent(QPaintEvent*) {
    const AppPalette palette = ThemeContext::instance().palette();
    QPainter painter(this);
    if (m_routePage) {
        painter.fillRect(rect(), palette.canvas);
        // Half a logical pixel along the bottom edge: at a height of 56 it covers 55.5 to 56. The
        // embedded form below has no such line.
        painter.fillRect(QRectF(0, height() - 0.5, width(), 0.5), palette.divider);
    } else {
        painter.fillRect(rect(), palette.surface);
    }
}

// ---- standing banner ------------------------------------------------------------------------

ChatStandingBanner::ChatStandingBanner(const QString& text, const QString& actionLabel, std::function<void()> onAction,
                                       QWidget* parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("chatStandingBanner"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(16, 8, 16, 8);
    row->setSpacing(8);
    row->addWidget(new RoomBannerIcon(this), 0, Qt::AlignVCenter);
    m_text = new QLabel(text, this);
    // Wrapping makes the banner's height depend on its width, so a narrow page needs a taller
    // strip.
    m_text->setWordWrap(true);
    m_text->setTextFormat(Qt::PlainText);
    row->addWidget(m_text, 1, Qt::AlignVCenter);
    // An empty callback means no button: the label is ignored and actionButton() returns null,
    // which callers have to expect.
    if (onAction) {
        m_action = new AppButton(actionLabel, std::move(onAction), AppButtonKind::ghost, AppButtonSize::small, this);
        m_action->setObjectName(QStringLiteral("chatStandingBannerAction"));
        row->addWidget(m_action, 0, Qt::AlignVCenter);
    }
    connect(&ThemeContext::instance(), &ThemeContext::changed, this, &ChatStandingBanner::applyTheme);
    applyTheme();
}

QString ChatStandingBanner::text() const { return m_text->text(); }

void ChatStandingBanner::applyTheme() {
    colourLabel(m_text, ThemeContext::instance().palette().textPrimary, AppTextStyles::bodySmall());
    // The background and the icon read their colours while painting, so they need a repaint to
    // pick up the new theme.
    update();
}

void ChatStandingBanner::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), ThemeContext::instance().palette().warningSoft);
}

}  // namespace ostrel
