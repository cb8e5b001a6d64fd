#include "app/features/chat/presentation/chat_list_parts.h"

#include "app/core/providers/chat_list_providers.h"
#include "app/core/providers/locale_pref.h"
#include "app/core/providers/shell_service_providers.h"
#include "app/core/theme/theme_context.h"
#include "app/core/widgets/app_bar_actions.h"
#include "app/core/widgets/app_button.h"
#include "app/core/widgets/app_dialog.h"
#include "app/core/widgets/app_icon_names.h"
#include "app/core/widgets/app_icons.h"
#include "app/core/services/shell/app_snack_service.h"
#include "app/core/widgets/desktop_row_ink.h"
#include "app/core/widgets/progress_indicators.h"
#include "app/core/widgets/theme_follow.h"
#include "app/framework/async/fire_and_forget.h"
#include "app/framework/state/providers.h"
#include "app/l10n/app_localizations.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QVBoxLayout>

namespace ostrel {

namespace {

class SweepIconFace final : public KitIconButton {
public:
    SweepIconFace(std::function<void()> onPressed, const QString& tooltip, bool compact, QWidget* parent)
        : KitIconButton(std::move(onPressed), tooltip, parent),
          m_face(compact ? 36 : 44),
          m_icon(compact ? 16 : 20),
          m_rightPadding(compact ? 0 : 6) {
        setFixedSize(sizeHint());
    }
    QSize sizeHint() const override { return {m_face + m_rightPadding, m_face}; }

protected:
    QRectF faceRect() const override { return {0, 0, qreal(m_face), qreal(m_face)}; }
    void paintFace(QPainter& painter, const QRectF& face) override {
        const QRectF glyph(face.center() - QPointF(m_icon / 2.0, m_icon / 2.0), QSizeF(m_icon, m_icon));
        AppIcons::paint(painter, glyph, icons::kChecklist, faceColor());
    }

private:
    int m_face;
    int m_icon;
    int m_rightPadding;
};

QCoro::Task<void> sweepUnreadChats(ProviderContainer* container, QPointer<QWidget> context, AliveToken alive,
                                   qint64 unreadChats) {
    const AppLocalizations& l10n = appL10n();
    if (unreadChats > 2) {
        auto asking = showAppConfirmDialog(context, {.title = l10n.chatSweepUnreadTooltip(),
                                                     .message = l10n.chatSweepUnreadConfirm(unreadChats),
                                                     .confirmLabel = l10n.chatSweepUnreadConfirmAction()});
        const bool confirmed = co_await std::move(asking);
        if (!confirmed || !alive) co_return;
    }
    auto marking = container->read(chatListProvider).markAllRead();
    co_await std::move(marking);
    if (!alive) co_return;
    if (const std::shared_ptr<AppSnackService> snacks = *container->read(appSnackServiceProvider))
        snacks->showAppSnack(context, l10n.chatSweepUnreadDone(), AppSnackType::success);
}

/// The chat bubble with a small agent over it.
class ChatListGuideGlyph final : public QWidget {
public:
    ChatListGuideGlyph() {
        setFixedSize(64, 64);
        repaintOnThemeChange(this);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        const AppPalette palette = ThemeContext::instance().palette();
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        AppIcons::paint(painter, QRectF(0, 0, 64, 64), icons::kChatBubble, palette.textTertiary);
        AppIcons::paint(painter, QRectF(21, 21 - 3, 22, 22), icons::kSmartToy, palette.surface);
    }
};

}  // namespace

// ---- SweepUnreadButton ----------------------------------------------------------------------

SweepUnreadButton::SweepUnreadButton(ProviderContainer& container, bool compact, QWidget* parent)
    : ConsumerWidget(container, parent), m_compact(compact) {
    m_button = new SweepIconFace([this] { press(); }, appL10n().chatSweepUnreadTooltip(), compact, this);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_button);
    setVisible(false);
}

void SweepUnreadButton::render() {
    m_unreadChats = *watch(unreadChatCountProvider);
    setVisible(m_unreadChats >= kMinimumUnreadChats);
}

void SweepUnreadButton::press() {
    fireAndForget(sweepUnreadChats(&container(), this, m_alive.token(), m_unreadChats),
                  QStringLiteral("mark all chats read"));
}

// ---- ChatListEmptyGuide ---------------------------------------------------------------------

ChatListEmptyGuide::ChatListEmptyGuide(std::function<void()> onRegister, QWidget* parent) : QWidget(parent) {
    const AppLocalizations& l10n = appL10n();
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(40, 0, 40, 0);
    column->setSpacing(0);
    column->addWidget(new ChatListGuideGlyph, 0, Qt::AlignHCenter);
    column->addSpacing(16);
    auto* prompt = new QLabel(l10n.chatListEmptyAgentPrompt());
    prompt->setAlignment(Qt::AlignCenter);
    prompt->setWordWrap(true);
    column->addWidget(prompt);
    column->addSpacing(20);
    m_register = AppButton::primary(
        l10n.agentRegister(), std::move(onRegister),
        {.leading = AppIcons::icon(icons::kAdd, ThemeContext::instance().palette().onAccent), .size = AppButtonSize::medium});
    column->addWidget(m_register, 0, Qt::AlignHCenter);
    setAccessibleName(l10n.chatListEmptyAgentPrompt());
    followTheme(this, [prompt] {
        const AppPalette palette = ThemeContext::instance().palette();
        prompt->setFont(ThemeContext::instance().font(AppTextStyles::bodyMedium()));
        QPalette colours = prompt->palette();
        colours.setColor(QPalette::WindowText, palette.textTertiary);
        prompt->setPalette(colours);
    });
}

// ---- DeletedChatsEntryRow -------------------------------------------------------------------

DeletedChatsEntryRow::DeletedChatsEntryRow(Scheduler& scheduler, std::function<void()> onTap, QWidget* parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("deleted-chats-entry"));
    auto* content = new QWidget;
    content->setMinimumHeight(44);
    auto* row = new QHBoxLayout(content);
    row->setContentsMargins(16, 0, 16, 0);
    row->setSpacing(6);
    auto* icon = new QLabel;
    icon->setFixedSize(16, 16);
    auto* text = new QLabel(appL10n().chatDeletedConversationsTitle());
    row->addStretch();
    row->addWidget(icon);
    row->addWidget(text);
    row->addStretch();
    InkCallbacks callbacks;
    callbacks.onTap = std::move(onTap);
    m_ink = new DesktopRowInk(scheduler, callbacks, content);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(m_ink);
    followTheme(this, [this, icon, text] {
        const AppPalette palette = ThemeContext::instance().palette();
        icon->setPixmap(AppIcons::pixmap(icons::kDeleteOutline, 16, palette.textSecondary, devicePixelRatioF()));
        text->setFont(ThemeContext::instance().font(AppTextStyles::bodySmall().copyWith({.weight = 500})));
        QPalette colours = text->palette();
        colours.setColor(QPalette::WindowText, palette.textSecondary);
        text->setPalette(colours);
    });
}

// ---- ChatListFooter -------------------------------------------------------------------------

ChatListFooter::ChatListFooter(QWidget* parent) : QWidget(parent) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 16, 0, 16);
    m_text = new QLabel(appL10n().chatLoadMore());
    m_spinner = new CircularProgressIndicator(20, 2);
    column->addWidget(m_text, 0, Qt::AlignCenter);
    column->addWidget(m_spinner, 0, Qt::AlignCenter);
    m_spinner->setVisible(false);
    followTheme(this, [this] {
        const AppPalette palette = ThemeContext::instance().palette();
        m_text->setFont(ThemeContext::instance().font(AppTextStyles::labelSmall()));
        QPalette colours = m_text->palette();
        colours.setColor(QPalette::WindowText, palette.textTertiary);
        m_text->setPalette(colours);
        m_spinner->setColor(palette.accent);
    });
}

void ChatListFooter::setLoading(bool loading) {
    m_loading = loading;
    m_text->setVisible(!loading);
    m_spinner->setVisible(loading);
}

}  // namespace ostrel
