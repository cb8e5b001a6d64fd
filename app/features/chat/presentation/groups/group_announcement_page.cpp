/*
 * Shows a group's announcements as a scrolling column of Markdown cards and lets managers add,
 * edit and delete them. The page's render() watches the announcement list, the conversation
 * details and the current user, and rebuilds its body only when what it would show has changed.
 * Cards hand edit and delete back to the page through callbacks, and the page starts the
 * coroutines in GroupAnnouncementActions. Those call the repository and then invalidate the
 * providers, so a change comes back through render() instead of being patched into the widgets.
 * The coroutines may outlast the widgets, so they check the container and the page again after
 * waiting.
 */
#include "app/features/chat/presentation/groups/group_announcement_page.h"

#include "app/core/providers/current_user_id_provider.h"
#include "app/core/providers/shell_service_providers.h"
#include "app/core/providers/user_cache.h"
#include "app/core/providers/user_profile_providers.h"
#include "app/core/router/modal_navigation.h"
#include "app/core/theme/theme_context.h"
#include "app/core/network/human_error.h"
#include "app/core/utils/time_labels.h"
#include "app/core/widgets/app_bar_actions.h"
#include "app/core/widgets/app_dialog.h"
#include "app/core/widgets/app_icon_names.h"
#include "app/core/widgets/app_icons.h"
#include "app/core/services/shell/app_snack_service.h"
#include "app/core/widgets/async_views.h"
#include "app/core/widgets/avatars.h"
#include "app/core/widgets/brand_widgets.h"
#include "app/core/widgets/context_menu_view.h"
#include "app/core/widgets/desktop_headers.h"
#include "app/core/widgets/desktop_modal_sheet.h"
#include "app/core/widgets/desktop_modal_sheet_view.h"
#include "app/core/widgets/elided_label.h"
#include "app/core/widgets/markdown/markdown_prose_view.h"
#include "app/core/widgets/markdown/markdown_text_sheet.h"
#include "app/core/widgets/theme_follow.h"
#include "app/features/chat/data/conversation_providers.h"
#include "app/features/chat/data/group_repository.h"
#include "app/features/chat/presentation/groups/group_member_gating.h"
#include "app/framework/async/fire_and_forget.h"
#include "app/framework/state/providers.h"
#include "app/framework/time/time_providers.h"
#include "app/l10n/app_localizations.h"

#include <QAbstractButton>
#include <QContextMenuEvent>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollArea>
#include <QVBoxLayout>

namespace ostrel {

namespace {

/// The "more" control of a card: it opens the menu on press, where the pointer is.
class AnnouncementMoreButton final : public QAbstractButton {
public:
    AnnouncementMoreButton(std::function<void(QPointF)> onPress, QWidget* parent)
        : QAbstractButton(parent), m_onPress(std::move(onPress)) {
        setObjectName(QStringLiteral("announcement-more"));
        setToolTip(activeAppLocalizations().commonMore());
        setAccessibleName(toolTip());
        setCursor(Qt::PointingHandCursor);
        // The icon is painted from x = 8 to 28, flush with the right edge; the 8 pixels to its
        // left only widen the area that takes the press.
        setFixedSize(28, 20);
        repaintOnThemeChange(this);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        AppIcons::paint(painter, QRectF(8, 0, 20, 20), icons::kMoreHoriz, ThemeContext::instance().palette().textTertiary);
    }
    // A left press is handled here without the base class, so the button never enters its pressed
    // state and a mouse click emits no clicked(). Other buttons keep the base behaviour.
    void mousePressEvent(QMouseEvent* event) override {
        if (event->button() != Qt::LeftButton) return QAbstractButton::mousePressEvent(event);
        event->accept();
        if (m_onPress) m_onPress(event->globalPosition());
    }

private:
    std::function<void(QPointF)> m_onPress;
};

// The colour is passed as a pointer to a palette member, not as a QColor, so the callback looks it
// up in whichever palette is active when it runs. A QColor captured here would stay at the old
// theme's value.
ElidedLabel* announcementLabel(const QString& text, const AppTextStyle& style, QColor AppPalette::*role, QWidget* parent) {
    auto* label = new ElidedLabel(text, parent);
    followTheme(label, [label, style, role] {
        label->setFont(ThemeContext::instance().font(style));
        label->setColor(ThemeContext::instance().palette().*role);
    });
    return label;
}

}  // namespace

// This reads the providers and does not watch them, so a widget that depends on the answer has to
// watch the conversation details and the current user itself, as GroupAnnouncementPage::render()
// does.
bool canManageGroupAnnouncements(ProviderContainer& container, const QString& chatId) {
    const AsyncValue<ConversationDetails> details = container.read(conversationDetailsProvider(chatId));
    // Until the details have loaded nobody counts as a manager, so the page starts read-only and
    // gains its controls on a later render.
    if (!details.hasValue()) return false;
    const QString myId = *container.read(currentUserIdProvider);
    const ConversationParticipant* me = details.value().participant(myId);
    // A user who is not among the participants is passed on as "no role" and not as an empty role
    // string.
    return computeGroupMemberGating(details.value().memberAddPolicy, me ? std::optional<QString>(me->role) : std::nullopt)
        .canManage;
}

/// The page's service calls; each outlives the page and touches it only while it is there.
class GroupAnnouncementActions {
public:
    // Creates an announcement when `existing` is empty, else edits the one with its id. The
    // parameters are taken by value because they must survive the suspension. A repository failure
    // is not caught here: it leaves through the task to the sheet that called onSave, and the
    // refresh, the snack and the pop are all skipped, so the typed text stays open.
    static QCoro::Task<void> save(ProviderContainer* container, QPointer<QWidget> editor, QString chatId,
                                  std::optional<GroupAnnouncement> existing, QString text) {
        const std::shared_ptr<GroupRepository> groups = *container->read(groupRepositoryProvider);
        if (existing) {
            auto editing = groups->editAnnouncement(chatId, existing->id, text);
            co_await std::move(editing);
        } else {
            auto creating = groups->createAnnouncement(chatId, text);
            co_await std::move(creating);
        }
        // The container may have been disposed while the request ran, so this check has to come
        // before its next use.
        if (container->isDisposed()) co_return;
        // The refresh comes before the editor check, so a save that finishes after the editor was
        // closed still updates the list. The details are invalidated too, because the chat room's
        // banner takes its revision from them.
        container->invalidate(groupAnnouncementsProvider(chatId));
        container->invalidate(conversationDetailsProvider(chatId));
        if (!editor) co_return;
        // The snack uses the editor as its page context, so it is shown before the editor is
        // popped.
        showPageSnack(*container, PageContext{editor.data(), QPointer<QObject>(editor.data())},
                      activeAppLocalizations().chatGroupAnnouncementSaved(), AppSnackType::success);
        popModalResult(*container, editor, QVariant());
    }

    // Asks for confirmation, deletes, then refreshes. Unlike save(), it catches the failure
    // itself: it is started with fireAndForget, so no caller is waiting to show the error.
    static QCoro::Task<void> remove(ProviderContainer* container, PageContext page, QString chatId,
                                    GroupAnnouncement announcement) {
        const AppLocalizations& texts = activeAppLocalizations();
        auto asking = showAppConfirmDialog(page.widget, {.title = texts.chatGroupAnnouncementDeleteTitle(),
                                                         .message = texts.chatGroupAnnouncementDeleteContent(),
                                                         .confirmLabel = texts.commonDelete(),
                                                         .destructive = true});
        const bool confirmed = co_await std::move(asking);
        // If the page went away while the dialog was open, nothing is deleted, even when the
        // answer was yes.
        if (!confirmed || !page.mounted() || container->isDisposed()) co_return;
        // The exception is kept and handled after the try block, so that success and failure both
        // pass the disposed check before the container is used again.
        std::exception_ptr failure;
        try {
            const std::shared_ptr<GroupRepository> groups = *container->read(groupRepositoryProvider);
            auto deleting = groups->deleteAnnouncement(chatId, announcement.id);
            co_await std::move(deleting);
        } catch (...) {
            failure = std::current_exception();
        }
        if (container->isDisposed()) co_return;
        // After a failure the providers are left alone, so the list on screen stays as it was.
        // Without a mounted page the error has nowhere to appear and is dropped.
        if (failure) {
            if (page.mounted()) showPageSnack(*container, page, humanError(failure), AppSnackType::error);
            co_return;
        }
        container->invalidate(groupAnnouncementsProvider(chatId));
        container->invalidate(conversationDetailsProvider(chatId));
        // The localizations are fetched again here instead of reusing `texts`, so the message
        // follows the language active after the waits.
        if (page.mounted())
            showPageSnack(*container, page, activeAppLocalizations().chatGroupAnnouncementDeleted(), AppSnackType::success);
    }
};

QCoro::Task<void> openGroupAnnouncementPage(ProviderContainer& container, PageContext page, QString chatId) {
    auto* announcements = new GroupAnnouncementPage(container, chatId);
    auto pushing = pushModalSubPage(container, std::move(page), announcements,
                                    activeAppLocalizations().chatGroupAnnouncementTitle());
    co_await std::move(pushing);
}

// ---- Card ------------------------------------------------------------------------------------

GroupAnnouncementCard::GroupAnnouncementCard(ProviderContainer& container, GroupAnnouncement announcement, bool canManage,
                                             std::function<void()> onEdit, std::function<void()> onDelete, QWidget* parent)
    : ConsumerWidget(container, parent),
      m_announcement(std::move(announcement)),
      m_canManage(canManage),
      m_onEdit(std::move(onEdit)),
      m_onDelete(std::move(onDelete)) {
    setObjectName(QStringLiteral("announcement-") + m_announcement.id);
    fillWithPaletteRole(this, &AppPalette::surface);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(16, 16, 16, 12);
    column->setSpacing(12);
    // An empty placeholder: the author is only known in render(), which replaces this widget at
    // index 0 and leaves the Markdown below it untouched.
    m_header = new QWidget(this);
    column->addWidget(m_header);
    // The content is set once and never updated. A changed announcement reaches the screen as a
    // new card, built by the page from the new list.
    column->addWidget(new MarkdownProseView(container, m_announcement.content, this));
}

// Shared by the "more" button and the right click. The permission is tested here as well as in
// contextMenuEvent(), since this method is public and can be called on a read-only card.
void GroupAnnouncementCard::openMenu(QPointF globalPosition) {
    if (!m_canManage) return;
    const AppLocalizations& texts = activeAppLocalizations();
    // The icons are made with the palette's colours at the moment of opening, so each opening
    // picks up the current theme.
    const QColor ink = ThemeContext::instance().palette().menuIcon;
    ContextMenuItem edit;
    edit.label = texts.commonEdit();
    edit.icon = AppIcons::icon(icons::kEdit, ink);
    edit.onTap = m_onEdit;
    ContextMenuItem remove;
    remove.label = texts.commonDelete();
    remove.icon = AppIcons::icon(icons::kDeleteOutline, ThemeContext::instance().palette().danger);
    remove.destructive = true;
    remove.onTap = m_onDelete;
    fireAndForget(showDesktopContextMenu(this, globalPosition, {edit, remove}), QStringLiteral("announcement.menu"));
}

void GroupAnnouncementCard::contextMenuEvent(QContextMenuEvent* event) {
    // On a read-only card the event goes to the base class instead of being accepted, so the card
    // does not swallow the right click.
    if (!m_canManage) return ConsumerWidget::contextMenuEvent(event);
    event->accept();
    openMenu(QPointF(event->globalPos()));
}

/// Lets the profile helpers watch through the card.
struct GroupAnnouncementCard::Watching {
    // What a helper watches through this becomes the card's own subscription, so a change to the
    // author's profile runs the card's render() again.
    GroupAnnouncementCard* card;
    template <ProviderLike P>
    typename P::Value watch(const P& provider) {
        return card->watch(provider);
    }
};

// Rebuilds only the header, from the author's profile. The Markdown view is not touched, so a new
// avatar or name does not lay out the content again.
void GroupAnnouncementCard::render() {
    Watching watching{this};
    const UserDisplay author = watchProfileDisplay(watching, m_announcement.authorId);
    // The key joins what the header shows of the author. The null separators keep the fields
    // apart: without them the name "ab" with avatar "c" would give the same key as "a" with "bc",
    // and the change would be missed.
    const QString key = author.name + QChar(0) + author.avatarUrl + QChar(0) + (author.isAgent ? u'a' : u'u');
    // m_shownKey starts empty while a key holds at least its separators and the agent letter, so
    // the first render always builds the header, even for an author without a name.
    if (key == m_shownKey) return;
    m_shownKey = key;
    m_authorName = author.name;

    // Deleting the header also deletes the "more" button inside it and takes it out of the layout.
    // Both members are QPointers, so they turn null by themselves.
    delete m_header;
    auto* header = new QWidget(this);
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    row->addWidget(new UnifiedAvatar(container(),
                                     {.name = author.name.isEmpty() ? QStringLiteral("?") : author.name,
                                      .isAgent = author.isAgent,
                                      .size = 44,
                                      .avatarUrl = author.avatarUrl,
                                      .toneKey = m_announcement.authorId},
                                     header),
                   0, Qt::AlignTop);
    row->addSpacing(12);
    auto* column = new QVBoxLayout;
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto* nameRow = new QHBoxLayout;
    nameRow->setContentsMargins(0, 0, 0, 0);
    nameRow->setSpacing(8);
    nameRow->addWidget(announcementLabel(author.name, AppTextStyles::bodyLarge(), &AppPalette::textPrimary, header), 1);
    if (author.isAgent) nameRow->addWidget(new AgentBadge(activeAppLocalizations().agentKindGeneric(), header));
    column->addLayout(nameRow);
    if (m_announcement.createdAt) {
        column->addSpacing(4);
        // The time comes from the scheduler's clock and not directly from the system, so the label
        // follows the same clock as the app's timers.
        const Clock& clock = (*container().read(schedulerProvider))->clock();
        column->addWidget(announcementLabel(formatLastSeen(*m_announcement.createdAt, activeAppLocalizations(), clock),
                                            AppTextStyles::labelSmall(), &AppPalette::textTertiary, header));
    }
    column->addStretch(1);
    row->addLayout(column, 1);
    if (m_canManage) {
        const QPointer<GroupAnnouncementCard> self(this);
        m_more = new AnnouncementMoreButton(
            [self](QPointF at) {
                if (self) self->openMenu(at);
            },
            header);
        row->addWidget(m_more, 0, Qt::AlignTop);
    }
    m_header = header;
    // Index 0 puts the new header above the Markdown view; addWidget would place it below.
    static_cast<QVBoxLayout*>(layout())->insertWidget(0, header);
}

// ---- Page ------------------------------------------------------------------------------------

GroupAnnouncementPage::GroupAnnouncementPage(ProviderContainer& container, QString chatId, QWidget* parent)
    : ConsumerWidget(container, parent), m_chatId(std::move(chatId)), m_layout(new QVBoxLayout(this)) {
    setObjectName(QStringLiteral("groupAnnouncementPage"));
    fillWithPaletteRole(this, &AppPalette::canvas);
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_layout->setSpacing(0);
}

// The cards are found by searching the body, so there is no separate list to keep in step. Before
// the first render, and in the loading, error and empty states, the result is empty.
QList<GroupAnnouncementCard*> GroupAnnouncementPage::cards() const {
    return m_body ? m_body->findChildren<GroupAnnouncementCard*>() : QList<GroupAnnouncementCard*>();
}

// The cast gives null for any other body and also for no body, so this can be called before the
// first render.
QWidget* GroupAnnouncementPage::emptyState() const { return qobject_cast<EmptyState*>(m_body); }

void GroupAnnouncementPage::render() {
    // The lookup starts from this widget, which is created without a parent and only then pushed,
    // so the constructor would be too early to ask. It is done once, and before placeActions(),
    // which chooses between sheet title bar and own app bar by m_inSheet.
    if (!m_chromeDecided) {
        m_chromeDecided = true;
        const std::shared_ptr<DesktopModalScopeLookup> lookup = *container().read(desktopModalScopeLookupProvider);
        m_inSheet = lookup && lookup->of(this);
    }
    const AsyncValue<QList<GroupAnnouncement>> announcements = watch(groupAnnouncementsProvider(m_chatId));
    (void)watch(conversationDetailsProvider(m_chatId));
    (void)watch(currentUserIdProvider);
    // The two watches above discard their values: they are there so that render() runs again when
    // the role or the signed-in user changes, because this call only reads.
    m_canManage = canManageGroupAnnouncements(container(), m_chatId);
    placeActions();

    const std::shared_ptr<const QList<GroupAnnouncement>> list = announcements.valueOrNull();
    const AppLocalizations& texts = activeAppLocalizations();
    // A list takes precedence over an error: the error view appears only when there is no list to
    // show.
    if (!list) {
        const Shown state = announcements.hasError() ? Shown::error : Shown::loading;
        // Staying in the same state keeps the existing view, so a repeated loading notification
        // does not restart the spinner.
        if (state == m_shown) return;
        m_shown = state;
        m_shownList.reset();
        delete m_body;
        if (state == Shown::error) {
            ProviderContainer* owner = &container();
            const QString chatId = m_chatId;
            // Retry captures the container and the chat id, not the page. It only invalidates the
            // provider; the new result arrives through render().
            m_body = new ErrorState([owner, chatId] {
                if (!owner->isDisposed()) owner->invalidate(groupAnnouncementsProvider(chatId));
            });
        } else {
            m_body = new AppLoadingView(24);
        }
        m_layout->addWidget(m_body, 1);
        return;
    }
    // The lists are compared by pointer, not by content, so a newly fetched list rebuilds the
    // cards even if it is equal. Manage rights are part of the test because a card receives them
    // in its constructor and cannot change them later.
    if (m_shown == Shown::list && list == m_shownList && m_shownManage == m_canManage) return;
    m_shown = Shown::list;
    m_shownList = list;
    m_shownManage = m_canManage;
    delete m_body;
    if (list->isEmpty()) {
        m_body = new EmptyState(icons::kCampaign, texts.chatGroupAnnouncementEmpty());
        m_layout->addWidget(m_body, 1);
        return;
    }
    const auto [scroll, content, column] = makeScrolledRows({0, 8, 0, 0}, 8);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    const QPointer<GroupAnnouncementPage> self(this);
    for (const GroupAnnouncement& announcement : *list) {
        // Each card and both of its callbacks hold their own copy of the announcement, so they do
        // not depend on the list staying alive.
        column->addWidget(new GroupAnnouncementCard(
            container(), announcement, m_canManage,
            [self, announcement] {
                if (self) self->openEditor(announcement);
            },
            [self, announcement] {
                if (self) self->confirmDelete(announcement);
            },
            content));
    }
    // The stretch takes the spare height, so a few short cards stay at the top instead of being
    // spread over the page.
    column->addStretch(1);
    scroll->setWidget(content);
    m_body = scroll;
    m_layout->addWidget(m_body, 1);
}

void GroupAnnouncementPage::placeActions() {
    // m_actionsFor starts without a value, which differs from both true and false. The first call
    // therefore always goes on, and a plain member outside a sheet still gets the app bar with its
    // back button.
    if (m_actionsFor == m_canManage) return;
    m_actionsFor = m_canManage;
    const AppLocalizations& texts = activeAppLocalizations();
    const QPointer<GroupAnnouncementPage> self(this);
    const auto onAdd = [self] {
        if (self) self->openEditor(std::nullopt);
    };
    if (m_inSheet) {
        QWidget* action = nullptr;
        if (m_canManage) {
            // The button is created without a parent. Until the sheet scope receives it, the
            // queued call below is responsible for it and deletes it when the page, the container
            // or the scope is gone.
            action = new ModalChromeActionButton(AppIcons::icon(icons::kAdd, ThemeContext::instance().palette().textPrimary),
                                                 texts.chatGroupAnnouncementAdd(), onAdd);
            action->setObjectName(QStringLiteral("announcement-add"));
        }
        m_addAction = action;
        // After the frame: the sheet restores its previous actions when a sub-page is pushed over
        // this one and popped again, and the page may still be on its way in.
        ProviderContainer* owner = &container();
        QMetaObject::invokeMethod(
            this,
            [self, owner, action] {
                if (!self || owner->isDisposed()) {
                    delete action;
                    return;
                }
                // The scope is looked up again and not remembered from the first render, since
                // this runs later and the page may no longer be in a sheet.
                const std::shared_ptr<DesktopModalScopeLookup> lookup = *owner->read(desktopModalScopeLookupProvider);
                DesktopModalScope* scope = lookup ? lookup->of(self) : nullptr;
                if (!scope) {
                    delete action;
                    return;
                }
                // When the user cannot manage, the empty list clears an add button placed earlier,
                // for example after an administrator was made a plain member.
                scope->setHeaderActions(action ? QList<QObject*>{action} : QList<QObject*>{});
            },
            Qt::QueuedConnection);
        return;
    }
    // The actions are handed to the bar in its constructor, so a change of rights replaces the
    // whole bar. On the first call there is none and the delete does nothing.
    delete m_appBar;
    FrostedAppBar::Options bar;
    bar.leading = new AppBackButton(icons::kArrowBackIosNew, nullptr, texts.commonBack(), &container());
    bar.centerTitle = true;
    if (m_canManage) {
        auto* action = new AppBarActionIcon(icons::kAdd, onAdd, {.tooltip = texts.chatGroupAnnouncementAdd()});
        action->setObjectName(QStringLiteral("announcement-add"));
        m_addAction = action;
        bar.actions.append(action);
    } else {
        m_addAction = nullptr;
    }
    auto* appBar = new FrostedAppBar(texts.chatGroupAnnouncementTitle(), std::move(bar));
    m_appBar = appBar;
    // Inserted at 0 and not appended, because a later change of rights finds the body already in
    // the layout.
    m_layout->insertWidget(0, appBar);
}

void GroupAnnouncementPage::openEditor(std::optional<GroupAnnouncement> existing) {
    const AppLocalizations& texts = activeAppLocalizations();
    const QString title = existing ? texts.chatGroupAnnouncementEdit() : texts.chatGroupAnnouncementAdd();
    ProviderContainer* owner = &container();
    // onSave has to be in the options before the editor exists, yet it needs the editor to close
    // it. The shared holder breaks the circle: the callback captures it empty, it is filled once
    // the editor is constructed, and its QPointer reads null after the editor is destroyed.
    auto editorHolder = std::make_shared<QPointer<QWidget>>();
    MarkdownTextSheetOptions options;
    options.mode = MarkdownTextMode::edit;
    options.initialText = existing ? existing->content : QString();
    options.title = title;
    options.hintText = texts.chatGroupAnnouncementHint();
    // The page itself is not captured, so a save does not depend on the page still being there.
    options.onSave = [owner, editorHolder, chatId = m_chatId, existing](QString text) {
        return GroupAnnouncementActions::save(owner, *editorHolder, chatId, existing, std::move(text));
    };
    auto* editor = new MarkdownTextSheet(container(), std::move(options));
    editor->setObjectName(QStringLiteral("announcement-editor"));
    *editorHolder = editor;
    fireAndForget(pushModalSubPage(container(), pageContext(), editor, title), QStringLiteral("announcement.editor"));
}

// remove() takes the announcement by value. That matters because the reference can point into a
// card's callback, and a list refresh may delete that card while the confirmation dialog is open.
void GroupAnnouncementPage::confirmDelete(const GroupAnnouncement& announcement) {
    fireAndForget(GroupAnnouncementActions::remove(&container(), pageContext(), m_chatId, announcement),
                  QStringLiteral("announcement.delete"));
}

}  // namespace ostrel
