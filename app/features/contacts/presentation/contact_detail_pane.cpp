/*
 * Shows the selected friend as a card and turns a press of its button into an open chat.
 * ContactDetailPane::render reads the selected id and the friends list, then switches between one
 * placeholder label and one ContactCard, which it replaces rather than updates. A press runs
 * sendMessage, startChat and openContactChat in that order: the chat id is resolved
 * asynchronously, then the chat is put in the list, selected, and its tab brought forward. The
 * card can be deleted during that wait, so the coroutines hold their own copy of the friend and a
 * guarded pointer to the card.
 */
#include "app/features/contacts/presentation/contact_detail_pane.h"

#include "app/core/providers/chat_list_direct_chats.h"
#include "app/core/providers/chat_list_notifier.h"
#include "app/core/providers/chat_list_providers.h"
#include "app/core/providers/shell_service_providers.h"
#include "app/core/router/desktop_router.h"
#include "app/core/shell/desktop_selection.h"
#include "app/core/theme/theme_context.h"
#include "app/core/widgets/app_button.h"
#include "app/core/widgets/avatars.h"
#include "app/core/widgets/brand_widgets.h"
#include "app/core/widgets/theme_follow.h"
#include "app/features/contacts/logic/friends_notifier.h"
#include "app/features/profile/data/rest_profile_repository.h"
#include "app/framework/async/fire_and_forget.h"
#include "app/framework/errors/app_exception.h"
#include "app/framework/state/providers.h"
#include "app/l10n/app_localizations.h"

#include <QDebug>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace ostrel {

namespace {

constexpr qreal kContactCardAvatarSize = 96;

// An empty display name becomes "?". The avatar, the name label and the opened chat all take the
// name from here, so they agree.
QString contactCardName(const Friendship& f) {
    const QString& name = f.displayName();
    return name.isEmpty() ? QStringLiteral("?") : name;
}

// Replaces just the Window role in a copy of the widget's current palette, so its other colours
// stay. Auto-fill is what makes Qt paint that role behind the widget.
void paintContactPaneBackground(QWidget* widget) {
    widget->setAutoFillBackground(true);
    followTheme(widget, [widget] {
        QPalette own = widget->palette();
        own.setColor(QPalette::Window, ThemeContext::instance().palette().desktopPane);
        widget->setPalette(own);
    });
}

/// Opens the direct chat with `friendship` in the chat tab.
QCoro::Task<void> openContactChat(ProviderContainer* container, QPointer<QWidget> card, Friendship friendship) {
    auto resolving = resolveDirectChatIdIn(container, friendship.id);
    const QString chatId = co_await std::move(resolving);
    // During the wait the card may have been deleted or the container disposed; then nothing is
    // selected and the tab stays. The card is tested first, so the container pointer is not
    // touched once the card is gone.
    if (!card || container->isDisposed()) co_return;
    const QString name = contactCardName(friendship);
    const bool isAgent = friendship.type == QLatin1String("agent");
    // The list is asked to hold the chat before the selection changes, so whoever reacts to the
    // selection comes after that call for the same id.
    container->read(chatListProvider).ensureChatPresent(chatId, isAgent, name, friendship.id);
    container->set(selectedChatProvider,
                   ChatSelectionRef(std::make_shared<const ChatSelection>(
                       ChatSelection{.sessionId = chatId, .name = name, .isAgent = isAgent, .peerId = friendship.id})));
    // Without a router the chat is still selected, but no tab is switched.
    if (const std::shared_ptr<AppRouter> router = *container->read(appRouterProvider)) switchPrimaryTab(*router, 0);
}

}  // namespace

// ---- ContactCard --------------------------------------------------------------------------------

ContactCard::ContactCard(ProviderContainer& container, const Friendship& friendship, QWidget* parent)
    : QWidget(parent), m_container(container), m_friend(friendship) {
    setObjectName(QStringLiteral("contactCard"));
    paintContactPaneBackground(this);
    const AppLocalizations& texts = activeAppLocalizations();
    const bool isAgent = m_friend.type == QLatin1String("agent");

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(32, 40, 32, 40);
    column->setSpacing(0);
    // This stretch and the equal one after the button share the spare height, which centres the
    // content vertically.
    column->addStretch(1);

    UnifiedAvatarOptions avatar;
    avatar.name = contactCardName(m_friend);
    avatar.isAgent = isAgent;
    avatar.size = kContactCardAvatarSize;
    avatar.avatarUrl = m_friend.avatarUrl;
    avatar.allowMinimal = false;
    avatar.toneKey = m_friend.id;
    column->addWidget(new UnifiedAvatar(m_container, avatar, this), 0, Qt::AlignHCenter);
    column->addSpacing(16);

    auto* nameRow = new QHBoxLayout;
    nameRow->setSpacing(8);
    auto* name = new QLabel(contactCardName(m_friend), this);
    name->setObjectName(QStringLiteral("contactCardName"));
    // A QLabel left to itself guesses rich text from its content; plain text shows a name or bio
    // that contains HTML tags character for character.
    name->setTextFormat(Qt::PlainText);
    nameRow->addWidget(name, 0, Qt::AlignVCenter);
    if (isAgent) nameRow->addWidget(new AgentBadge(texts.agentKindGeneric(), this), 0, Qt::AlignVCenter);
    column->addLayout(nameRow);
    column->setAlignment(nameRow, Qt::AlignHCenter);

    // Stays null for a friend without a bio, which the theme callback below has to check. The gap
    // of 8 is added together with the label, so an absent bio leaves no extra space.
    QLabel* bio = nullptr;
    if (!m_friend.bio.isEmpty()) {
        column->addSpacing(8);
        bio = new QLabel(m_friend.bio, this);
        bio->setObjectName(QStringLiteral("contactCardBio"));
        bio->setTextFormat(Qt::PlainText);
        bio->setWordWrap(true);
        bio->setAlignment(Qt::AlignHCenter);
        column->addWidget(bio);
    }
    column->addSpacing(32);
    m_send = AppButton::primary(texts.profileSendMessage(), [this] { sendMessage(); }, {.size = AppButtonSize::medium},
                                this);
    column->addWidget(m_send, 0, Qt::AlignHCenter);
    column->addStretch(1);

    followTheme(this, [name, bio] {
        const AppPalette palette = ThemeContext::instance().palette();
        name->setFont(ThemeContext::instance().font(AppTextStyles::titleLarge()));
        QPalette primary = name->palette();
        primary.setColor(QPalette::WindowText, palette.textPrimary);
        name->setPalette(primary);
        if (bio) {
            bio->setFont(ThemeContext::instance().font(AppTextStyles::bodyMedium()));
            QPalette secondary = bio->palette();
            secondary.setColor(QPalette::WindowText, palette.textSecondary);
            bio->setPalette(secondary);
        }
    });
}

// Presses are dropped while a chat is opening, so a double click starts one task. The flag is set
// before the task is launched, and startChat clears it when the attempt ends.
void ContactCard::sendMessage() {
    if (m_starting) return;
    m_starting = true;
    m_send->setLoading(true);
    fireAndForget(startChat(&m_container, this, m_friend), QStringLiteral("contact send message"));
}

// Static, with everything passed in, because the coroutine can outlive the card: selecting another
// friend deletes the card in mid-wait, and members could not be read after that.
QCoro::Task<void> ContactCard::startChat(ProviderContainer* container, QPointer<ContactCard> card, Friendship friendship) {
    // Kept aside because the friendship is moved into the call below, while the failure message
    // still needs the id.
    const QString friendId = friendship.id;
    try {
        auto opening = openContactChat(container, QPointer<QWidget>(card.data()), std::move(friendship));
        co_await std::move(opening);
    } catch (...) {
        // Nothing is selected and the tab stays: the user may simply press again.
        qDebug().noquote() << QStringLiteral("[contacts] opening the chat with %1 failed: %2")
                                  .arg(friendId, describeException(std::current_exception()));
    }
    // Reached after success, after an exception and after an early return of openContactChat
    // alike, so a card that still exists gets its button back in each case.
    if (card) {
        card->m_starting = false;
        card->m_send->setLoading(false);
    }
}

// ---- ContactDetailPane --------------------------------------------------------------------------

ContactDetailPane::ContactDetailPane(ProviderContainer& container, QWidget* parent) : ConsumerWidget(container, parent) {
    setObjectName(QStringLiteral("contactDetailPane"));
    paintContactPaneBackground(this);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    m_placeholder = new QLabel(this);
    m_placeholder->setObjectName(QStringLiteral("contactDetailPlaceholder"));
    m_placeholder->setAlignment(Qt::AlignCenter);
    m_placeholder->setWordWrap(true);
    column->addWidget(m_placeholder);
    followTheme(m_placeholder, [this] {
        m_placeholder->setFont(ThemeContext::instance().font(AppTextStyles::bodyMedium()));
        QPalette secondary = m_placeholder->palette();
        secondary.setColor(QPalette::WindowText, ThemeContext::instance().palette().textSecondary);
        m_placeholder->setPalette(secondary);
    });
}

// isVisibleTo ignores whether the pane itself is on screen, so the answer also holds before the
// window is shown.
QLabel* ContactDetailPane::placeholder() const { return m_placeholder->isVisibleTo(this) ? m_placeholder : nullptr; }

void ContactDetailPane::render() {
    const AppLocalizations& texts = activeAppLocalizations();
    const std::optional<QString> selected = *watch(selectedContactProvider);
    if (!selected) return showPlaceholder(texts.contactDetailEmptyPlaceholder());
    // A failed refresh keeps the friends shown so far, and so does the card.
    const std::shared_ptr<const QList<Friendship>> friends = watch(friendsProvider).state().valueOrNull();
    // Points into the list that the local shared pointer keeps alive until render returns. The
    // card stores its own copy of the friend, so it does not depend on that list afterwards.
    const Friendship* found = nullptr;
    if (friends) {
        for (const Friendship& f : *friends) {
            if (f.id == *selected) {
                found = &f;
                break;
            }
        }
    }
    // This is also the outcome while the friends have no value yet, not just when the id is
    // missing from the list.
    if (!found) return showPlaceholder(texts.contactInfoUnavailable());
    m_placeholder->hide();
    // The card writes its texts once: after a change of language a new one says them again.
    if (m_card && m_card->friendship() == *found && m_cardLanguage == texts.localeName()) return;
    // On the first card this deletes null, which does nothing. If the old card was still waiting
    // for a chat id, that attempt ends quietly, because its guarded pointer is null by the time
    // openContactChat resumes.
    delete m_card;
    m_card = new ContactCard(container(), *found, this);
    m_cardLanguage = texts.localeName();
    layout()->addWidget(m_card);
}

// Deleting the card also clears the guarded m_card, so card() returns null and the next friend
// found gets a new card.
void ContactDetailPane::showPlaceholder(const QString& text) {
    delete m_card;
    m_placeholder->setText(text);
    m_placeholder->show();
}

}  // namespace ostrel
