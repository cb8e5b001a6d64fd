/*
 * Shows the quoted message as a frame that is built once and refreshed afterwards. blockFor()
 * creates the frame with its labels, and render() fills them. The data carried by the reply comes
 * first; the two provider families, keyed by chat and id, supply what it lacks and the sender's
 * nickname in the group. render() writes to the labels without a null check, so blockFor() must
 * have run before it. A tap is handled by the block's own mouse events.
 */
#include "app/features/chat/presentation/bubbles/annex_cards/reply_quote_block.h"

#include "app/core/providers/chat_list_providers.h"
#include "app/core/providers/user_profile_providers.h"
#include "app/core/text/preview_for_message.h"
#include "app/core/theme/theme_context.h"
#include "app/core/widgets/elided_label.h"
#include "app/core/widgets/hoverable.h"
#include "app/core/widgets/theme_follow.h"
#include "app/features/chat/data/conversation_providers.h"
#include "app/features/chat/logic/message_notifier.h"
#include "app/features/chat/presentation/bubbles/annex_cards/annex_card_parts.h"
#include "app/l10n/app_localizations.h"

#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>

namespace ostrel {

namespace {

/// The accent bar at the block's leading edge.
class ReplyAccentBar final : public QWidget {
public:
    explicit ReplyAccentBar(QWidget* parent) : QWidget(parent) {
        setFixedSize(3, 28);
        // The accent colour is read while painting, so a theme change needs a new paint to show.
        repaintOnThemeChange(this);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(ThemeContext::instance().palette().accent);
        // The radius of 1.5 is half the bar's width of 3, which makes both ends full half circles.
        painter.drawRoundedRect(QRectF(rect()), 1.5, 1.5);
    }
};

}  // namespace

/// The profile helpers take a watcher; this one re-renders the block.
struct ReplyQuoteWatcher {
    ReplyQuoteBlock& block;
    template <ProviderLike P>
    typename P::Value watch(const P& provider) {
        return block.watch(provider);
    }
};

const ProviderFamily<QString, QPair<QString, QString>> replyGroupNicknameProvider{
    QStringLiteral("replyGroupNicknameProvider"),
    [](Ref& ref, const QPair<QString, QString>& chatAndSender) {
        // Trimming turns a nickname of nothing but spaces into an empty one, which render() treats
        // as no nickname.
        return watchGroupNickname(ref, chatAndSender.first, chatAndSender.second).trimmed();
    },
    ProviderOptions{.autoDispose = true}};

const ProviderFamily<std::optional<Message>, QPair<QString, QString>> replyQuotedMessageProvider{
    QStringLiteral("replyQuotedMessageProvider"),
    [](Ref& ref, const QPair<QString, QString>& chatAndMessage) -> std::optional<Message> {
        // A linear scan over the loaded items that stops at the first match. The message is
        // returned as a copy, so the result does not point into the list.
        for (const Message& message : ref.watch(messageProvider(chatAndMessage.first)).state().items)
            if (message.id == chatAndMessage.second) return message;
        return std::nullopt;
    },
    ProviderOptions{.autoDispose = true}};

ReplyQuoteBlock::ReplyQuoteBlock(ProviderContainer& container, ReplyRef reply, std::function<void()> onClose,
                                 std::function<void()> onTap, QString chatId, QWidget* parent)
    : ConsumerWidget(container, parent),
      m_reply(std::move(reply)),
      m_onClose(std::move(onClose)),
      m_onTap(std::move(onTap)),
      m_chatId(std::move(chatId)) {
    setObjectName(QStringLiteral("replyQuoteBlock"));
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    // Without a tap callback the frame goes straight into the layout and stays in its unhovered
    // look.
    if (!m_onTap) {
        layout->addWidget(blockFor(false));
        return;
    }
    // The builder may run again for another hover state; blockFor() then hands back the same frame
    // with the flag changed.
    auto* hover = new Hoverable(
        Qt::PointingHandCursor, [this](Hoverable&, bool hovered) -> QWidget* { return blockFor(hovered); }, this);
    layout->addWidget(hover);
}

// Builds the frame on the first call and returns that same frame on later ones. Building a new one
// per hover change would replace m_nameLabel and m_previewLabel and lose the texts that render()
// had set.
AnnexCardFrame* ReplyQuoteBlock::blockFor(bool hovered) {
    if (m_frame) {
        m_frame->setHovered(hovered);
        return m_frame;
    }
    // Created without a parent: the layout or the Hoverable that receives it places it in the
    // widget tree.
    m_frame = new AnnexCardFrame({.fill = &AppPalette::overlayFaint, .hoverFill = &AppPalette::overlaySoft, .radius = 8});
    m_frame->setHovered(hovered);
    auto* row = new QHBoxLayout(m_frame);
    row->setContentsMargins(8, 8, 8, 8);
    row->setSpacing(0);
    row->addWidget(new ReplyAccentBar(m_frame), 0, Qt::AlignVCenter);
    row->addSpacing(8);
    auto* column = new QVBoxLayout;
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    m_nameLabel = makeAnnexLine(AppTextStyles::labelSmall().copyWith({.weight = 600}), &AppPalette::accent, m_frame);
    m_nameLabel->setObjectName(QStringLiteral("replyQuoteName"));
    // Hidden until render() finds a name, so a quote without one takes up no empty first line.
    m_nameLabel->hide();
    m_previewLabel = makeAnnexLine(AppTextStyles::bodySmall(), &AppPalette::textSecondary, m_frame);
    m_previewLabel->setObjectName(QStringLiteral("replyQuotePreview"));
    column->addWidget(m_nameLabel);
    column->addWidget(m_previewLabel);
    // The stretch of 1 gives the texts all spare width and keeps the close control at the trailing
    // edge.
    row->addLayout(column, 1);
    if (m_onClose) {
        row->addSpacing(4);
        auto* close = new AnnexCloseControl(m_onClose, QString(), m_frame);
        close->setObjectName(QStringLiteral("replyQuoteClose"));
        row->addWidget(close, 0, Qt::AlignVCenter);
    }
    return m_frame;
}

void ReplyQuoteBlock::render() {
    std::optional<Message> quoted;
    // The timeline is consulted only when the reply carries no fragments and both ids are known.
    // Otherwise `quoted` stays empty and nothing is watched for it.
    if (m_reply.fragments.isEmpty() && !m_reply.replyToMsgId.isEmpty() && !m_chatId.isEmpty())
        quoted = *watch(replyQuotedMessageProvider(qMakePair(m_chatId, m_reply.replyToMsgId)));

    QString senderId = m_reply.senderId.value_or(QString());
    // The reply's own sender id wins. The quoted message fills in only when that id is empty, and
    // only if it was looked up above.
    if (senderId.isEmpty() && quoted) senderId = quoted->senderId;

    bool direct = false;
    if (!m_chatId.isEmpty()) {
        const ChatListState& chats = watch(chatListProvider).state();
        // A chat that is not in the list counts as not direct, so its sender is looked up through
        // the profile helper.
        direct = chats.itemsById.contains(m_chatId) && chats.itemsById.value(m_chatId).isDirect();
    }

    const QString nickname = m_reply.senderNickName.value_or(QString());
    // The name is chosen in rising priority: the reply's nickname, then the display name, then the
    // group nickname. With "Bo", "Bob" and "Captain" the block shows "Captain"; without the group
    // nickname it shows "Bob", and with an empty display name as well, "Bo".
    QString name = nickname;
    if (!senderId.isEmpty()) {
        ReplyQuoteWatcher watcher{*this};
        const UserDisplay display =
            direct ? watchFriendDisplay(watcher, senderId) : watchProfileDisplay(watcher, senderId);
        name = display.name.isEmpty() ? nickname : display.name;
    }
    // The group nickname needs both halves of the key, chat and sender. It does not depend on
    // `direct`, so direct chats pass through here too.
    if (!m_chatId.isEmpty() && !senderId.isEmpty()) {
        const QString groupNickname = *watch(replyGroupNicknameProvider(qMakePair(m_chatId, senderId)));
        if (!groupNickname.isEmpty()) name = groupNickname;
    }

    // Fragments of the reply come before those of the looked-up message. With neither, the empty
    // list leads to the localized placeholder below, unless the helper returns text for it.
    const QString preview = previewFromFragments(!m_reply.fragments.isEmpty() ? m_reply.fragments
                                                 : quoted                     ? quoted->fragments
                                                                              : QList<Fragment>());
    m_name = name;
    m_preview = preview.isEmpty() ? activeAppLocalizations().chatEmptyPreview() : preview;
    m_nameLabel->setText(m_name);
    m_nameLabel->setVisible(!m_name.isEmpty());
    m_previewLabel->setText(m_preview);
}

void ReplyQuoteBlock::mousePressEvent(QMouseEvent* event) {
    // The block takes the press, so that its release comes back here and nothing beneath it reacts.
    if (m_onTap && event->button() == Qt::LeftButton) {
        event->accept();
        return;
    }
    ConsumerWidget::mousePressEvent(event);
}

void ReplyQuoteBlock::mouseReleaseEvent(QMouseEvent* event) {
    // A release outside the block is not a tap, so a press can be called off by dragging away
    // before letting go.
    if (!m_onTap || event->button() != Qt::LeftButton || !rect().contains(event->position().toPoint())) {
        ConsumerWidget::mouseReleaseEvent(event);
        return;
    }
    event->accept();
    m_onTap();
}

}  // namespace ostrel
