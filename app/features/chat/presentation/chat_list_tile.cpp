#include "app/features/chat/presentation/chat_list_tile.h"

#include "app/core/providers/composer_draft_providers.h"
#include "app/core/providers/user_profile_providers.h"
#include "app/core/theme/theme_context.h"
#include "app/core/widgets/app_icon_names.h"
#include "app/core/widgets/app_icons.h"
#include "app/core/widgets/avatars.h"
#include "app/core/widgets/desktop_row_ink.h"
#include "app/core/widgets/elided_label.h"
#include "app/core/widgets/status_marks.h"
#include "app/core/widgets/theme_follow.h"
#include "app/features/chat/logic/chat_display_name.h"
#include "app/features/chat/logic/pending_asks.h"
#include "app/framework/state/providers.h"
#include "app/framework/time/time_providers.h"
#include "app/l10n/app_localizations.h"
#include "app/core/providers/locale_pref.h"

#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>

namespace ostrel {

namespace {

constexpr int kTileAvatarSize = 50;
constexpr int kTileMarkIconSize = 12;

QFont chatTileFont(const AppTextStyle& style, int weight) {
    return ThemeContext::instance().font(style.copyWith({.weight = weight}));
}

}  // namespace

// ---- ChatPreviewLine ------------------------------------------------------------------------

ChatPreviewLine::ChatPreviewLine(QWidget* parent) : QWidget(parent) {
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    repaintOnThemeChange(this);
}

void ChatPreviewLine::setContent(ChatPreviewContent content) {
    if (content == m_content) return;
    m_content = std::move(content);
    update();
    announcePaintedTextChanged(this);
}

QString ChatPreviewLine::paintedText() const {
    QString text = m_content.text;
    text.replace(QLatin1Char('\n'), QLatin1Char(' '));
    return m_content.marker == ChatPreviewMarker::none ? text : m_content.markerText + text;
}

QSize ChatPreviewLine::sizeHint() const {
    const QFontMetricsF metrics(ThemeContext::instance().font(AppTextStyles::bodyMedium()));
    return {int(metrics.horizontalAdvance(m_content.markerText + m_content.text)) + 1, int(std::ceil(metrics.height()))};
}

QSize ChatPreviewLine::minimumSizeHint() const { return {0, sizeHint().height()}; }

void ChatPreviewLine::paintEvent(QPaintEvent*) {
    const AppPalette palette = ThemeContext::instance().palette();
    QPainter painter(this);
    painter.setRenderHint(QPainter::TextAntialiasing);
    qreal x = 0;
    const qreal available = width();
    if (m_content.marker != ChatPreviewMarker::none) {
        const QFont markerFont = chatTileFont(AppTextStyles::bodyMedium(), 600);
        const QFontMetricsF markerMetrics(markerFont);
        const QString marker = markerMetrics.elidedText(m_content.markerText, Qt::ElideRight, available);
        painter.setFont(markerFont);
        painter.setPen(m_content.marker == ChatPreviewMarker::draft ? palette.textSecondary : palette.accent);
        painter.drawText(QRectF(0, 0, available, height()), Qt::AlignLeft | Qt::AlignVCenter, marker);
        x = markerMetrics.horizontalAdvance(marker);
    }
    if (x >= available) return;
    const QFont base = ThemeContext::instance().font(AppTextStyles::bodyMedium());
    const QFontMetricsF metrics(base);
    // Line breaks in a preview would draw as boxes or cut the line; the row shows one line.
    QString text = m_content.text;
    text.replace(QLatin1Char('\n'), QLatin1Char(' '));
    painter.setFont(base);
    painter.setPen(palette.textTertiary);
    painter.drawText(QRectF(x, 0, available - x, height()), Qt::AlignLeft | Qt::AlignVCenter,
                     metrics.elidedText(text, Qt::ElideRight, available - x));
}

// ---- ChatListTile ---------------------------------------------------------------------------

ChatListTile::ChatListTile(ProviderContainer& container, Callbacks callbacks, QWidget* parent)
    : QWidget(parent),
      m_container(container),
      m_callbacks(std::move(callbacks)),
      m_watcher(container, [this] { render(); }, this) {
    m_body = new QWidget;
    auto* row = new QHBoxLayout(m_body);
    row->setContentsMargins(16, 12, 16, 12);
    row->setSpacing(12);
    m_avatarSlot = new QHBoxLayout;
    m_avatarSlot->setContentsMargins(0, 0, 0, 0);
    auto* avatarBox = new QWidget;
    avatarBox->setFixedSize(kTileAvatarSize, kTileAvatarSize);
    avatarBox->setLayout(m_avatarSlot);
    row->addWidget(avatarBox, 0, Qt::AlignVCenter);

    auto* column = new QVBoxLayout;
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    auto* title = new QHBoxLayout;
    title->setContentsMargins(0, 0, 0, 0);
    title->setSpacing(4);
    m_nameLabel = new ElidedLabel;
    m_nameLabel->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    m_deletedMark = new QLabel;
    m_mutedIcon = new QLabel;
    m_pinIcon = new QLabel;
    m_time = new QLabel;
    for (QLabel* icon : {m_mutedIcon, m_pinIcon}) icon->setFixedSize(kTileMarkIconSize, kTileMarkIconSize);
    title->addWidget(m_nameLabel, 1);
    title->addWidget(m_deletedMark);
    title->addWidget(m_mutedIcon);
    title->addWidget(m_pinIcon);
    title->addWidget(m_time);
    column->addLayout(title);

    auto* previewRow = new QHBoxLayout;
    previewRow->setContentsMargins(0, 0, 0, 0);
    previewRow->setSpacing(8);
    m_preview = new ChatPreviewLine;
    m_badge = new UnreadBadge({});
    m_dot = new UnreadBadge({.dot = true});
    previewRow->addWidget(m_preview, 1);
    previewRow->addWidget(m_badge, 0, Qt::AlignVCenter);
    previewRow->addWidget(m_dot, 0, Qt::AlignVCenter);
    column->addLayout(previewRow);
    row->addLayout(column, 1);

    InkCallbacks ink;
    ink.onTap = [this] {
        if (m_callbacks.onTap && !m_chatId.isEmpty()) m_callbacks.onTap(m_chatId, m_pressModifiers);
    };
    ink.onSecondaryTapUp = [this](const TapUpDetails& details) {
        if (m_callbacks.onContextMenu && !m_chatId.isEmpty()) m_callbacks.onContextMenu(m_chatId, details.globalPosition);
    };
    m_ink = new DesktopRowInk(**container.read(schedulerProvider), ink, m_body);
    m_ink->installEventFilter(this);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(m_ink);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    followTheme(this, [this] { applyTheme(); });
}

void ChatListTile::bind(const QString& chatId, bool searchMode) {
    if (chatId == m_chatId && searchMode == m_searchMode && m_renders > 0) return;
    m_chatId = chatId;
    m_searchMode = searchMode;
    m_watcher.cancelUpdate();
    render();
}

void ChatListTile::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    // A row the list put aside for reuse stops following its chat until it is bound again; a row
    // hidden with its window keeps following.
    if (!isHidden()) return;
    m_watcher.cancelUpdate();
    { ProviderWatcher::Pass release(m_watcher); }
    m_chatId.clear();
}

void ChatListTile::changeEvent(QEvent* event) {
    // The row's fixed texts (an empty chat's preview, the times) are written in the active language.
    if (event->type() == QEvent::LanguageChange && !m_chatId.isEmpty()) m_watcher.requestUpdate();
    QWidget::changeEvent(event);
}

void ChatListTile::moveEvent(QMoveEvent* event) {
    QWidget::moveEvent(event);
    // A chat that moves up after a message leaves the pointer resting where it was; without this
    // the row keeps the hover fill there and looks selected next to the open chat.
    m_ink->recheckHover();
}

bool ChatListTile::eventFilter(QObject* watched, QEvent* event) {
    // The ink reports a tap without its modifiers; they are taken from the press that ends in it.
    if (watched == m_ink && (event->type() == QEvent::MouseButtonPress || event->type() == QEvent::MouseButtonRelease))
        m_pressModifiers = static_cast<QMouseEvent*>(event)->modifiers();
    return QWidget::eventFilter(watched, event);
}

void ChatListTile::applyTheme() {
    const AppPalette palette = ThemeContext::instance().palette();
    m_nameLabel->setFont(chatTileFont(AppTextStyles::bodyLarge(), 600));
    m_nameLabel->setColor(palette.textPrimary);
    for (QLabel* label : {m_deletedMark, m_time}) {
        label->setFont(ThemeContext::instance().font(AppTextStyles::labelSmall()));
        QPalette colours = label->palette();
        colours.setColor(QPalette::WindowText, palette.textTertiary);
        label->setPalette(colours);
    }
    m_mutedIcon->setPixmap(AppIcons::pixmap(icons::kNotificationsOff, kTileMarkIconSize, palette.textTertiary, devicePixelRatioF()));
    m_pinIcon->setPixmap(AppIcons::pixmap(icons::kPushPin, kTileMarkIconSize, palette.textTertiary, devicePixelRatioF()));
    if (!m_chatId.isEmpty()) render();
}

void ChatListTile::render() {
    ProviderWatcher::Pass pass(m_watcher);
    ++m_renders;
    const ChatListRowState row = *m_watcher.watch(chatListRowProvider(m_chatId));
    if (!row.chat) {
        m_body->setVisible(false);
        return;
    }
    m_body->setVisible(true);
    const Chat& chat = *row.chat;
    const AppLocalizations& l10n = appL10n();
    const bool group = chat.type == QLatin1String("group");
    const QString peerId = chat.peer ? chat.peer->id : QString();
    const QString remark = peerId.isEmpty() ? QString() : m_watcher.watch(friendRemarkProvider)->value(peerId);
    QString name = chatDisplayName(chat, l10n, remark);
    QString avatarUrl = chat.peer ? chat.peer->avatarUrl.value_or(QString()) : QString();
    bool agent = chat.peer && chat.peer->isAgent();
    if (!group && !peerId.isEmpty()) {
        const UserDisplay friendly = watchFriendDisplay(m_watcher, peerId);
        if (!friendly.name.isEmpty()) name = friendly.name;
        if (!friendly.avatarUrl.isEmpty()) avatarUrl = friendly.avatarUrl;
        agent = agent || friendly.isAgent;
    }
    m_name = name;

    const ChatRowSelectionState selection = *m_watcher.watch(chatRowSelectionProvider(m_chatId));
    // The open chat's composer is on screen next to the list; its draft would only repeat it.
    const QString draft = selection.open ? QString() : *m_watcher.watch(chatComposerTextDraftProvider(m_chatId));
    const bool pendingAsk = pendingAskOnRow(m_watcher, chat);
    const bool hidden = m_searchMode && row.hidden;
    const qint64 time = chat.lastMessageEmittedAt != 0 ? chat.lastMessageEmittedAt : chat.updatedAt;
    const qint64 now = (*m_container.read(clockProvider))->nowMs();

    setAvatar(row, name, avatarUrl, agent, peerId);
    m_nameLabel->setText(name);
    m_deletedMark->setText(l10n.chatDeletedConversationsMark());
    m_deletedMark->setVisible(hidden);
    m_mutedIcon->setVisible(row.muted);
    m_pinIcon->setVisible(row.pinned);
    m_time->setText(chatListTimeText(time, now, l10n));
    m_preview->setContent(chatPreviewContent(chat.lastMessagePreview.isEmpty() ? l10n.chatEmptyPreview()
                                                                               : chat.lastMessagePreview,
                                             chat.mentionedMe, chat.unreadCount, pendingAsk, draft, l10n));
    m_badge->setCount(int(std::min<qint64>(chat.unreadCount, INT_MAX)));
    m_badge->setObjectName(QStringLiteral("unread-badge-") + m_chatId);
    m_dot->setObjectName(QStringLiteral("unread-dot-") + m_chatId);
    // A muted chat says only that something is unread, not how much.
    m_badge->setVisible(chat.unreadCount > 0 && !row.muted);
    m_dot->setVisible(chat.unreadCount > 0 && row.muted);
    m_ink->setSelected(selection.open || selection.multiSelected);
    m_ink->setFocused(selection.focused && selection.multiSelected);
}

void ChatListTile::setAvatar(const ChatListRowState& row, const QString& name, const QString& avatarUrl, bool agent,
                             const QString& peerId) {
    const Chat& chat = *row.chat;
    const QString key = chat.type + QLatin1Char('\x1f') + chat.id + QLatin1Char('\x1f') + name + QLatin1Char('\x1f') +
                        avatarUrl + (agent ? QStringLiteral("\x1f" "a") : QString());
    if (key == m_avatarKey && m_avatar) return;
    m_avatarKey = key;
    delete m_avatar;
    if (chat.type == QLatin1String("group")) {
        m_avatar = new GroupChatListAvatar(m_container, chat.id, kTileAvatarSize);
    } else if (chat.type == QLatin1String("self")) {
        m_avatar = new SelfNoteAvatar(m_container, kTileAvatarSize);
    } else {
        m_avatar = new UnifiedAvatar(m_container, {.name = name.isEmpty() ? QStringLiteral("?") : name,
                                                   .isAgent = agent,
                                                   .size = kTileAvatarSize,
                                                   .avatarUrl = avatarUrl,
                                                   .toneKey = peerId});
    }
    m_avatarSlot->addWidget(m_avatar);
}

QString ChatListTile::nameText() const { return m_nameLabel->text(); }
QString ChatListTile::timeText() const { return m_time->text(); }
bool ChatListTile::showsDeletedMark() const { return !m_deletedMark->isHidden(); }
bool ChatListTile::showsMutedIcon() const { return !m_mutedIcon->isHidden(); }
bool ChatListTile::showsPinIcon() const { return !m_pinIcon->isHidden(); }
QString ChatListTile::unreadMark() const {
    if (!m_dot->isHidden()) return QStringLiteral("•");
    return m_badge->isHidden() ? QString() : m_badge->text();
}
const ChatPreviewContent& ChatListTile::previewContent() const { return m_preview->content(); }
bool ChatListTile::highlighted() const { return m_ink->selected(); }
bool ChatListTile::focusLook() const { return m_ink->highlight().focused(); }

}  // namespace ostrel
