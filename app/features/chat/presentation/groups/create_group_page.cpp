/*
 * Builds the page that collects a name and some friends and turns them into a new group chat. The
 * constructor lays out the name field, an empty body and the footer button; render() then fills
 * the body from the friends provider with the picker or a placeholder. Picks go through toggle()
 * into m_selected, and sync() carries that list and m_busy over to the button and the sheet title,
 * so it has to follow a change to either. create() hands copies of the input to CreateGroupRun,
 * which may finish after the page is gone and reports back through finish().
 */
#include "app/features/chat/presentation/groups/create_group_page.h"

#include "app/core/providers/chat_list_providers.h"
#include "app/core/providers/shell_service_providers.h"
#include "app/core/services/shell/page_navigator.h"
#include "app/core/services/shell/app_router.h"
#include "app/core/theme/theme_context.h"
#include "app/core/network/human_error.h"
#include "app/core/widgets/app_button.h"
#include "app/core/widgets/async_views.h"
#include "app/core/services/shell/app_snack_service.h"
#include "app/core/widgets/desktop_modal_sheet.h"
#include "app/core/widgets/desktop_modal_sheet_view.h"
#include "app/core/widgets/friend_multi_picker.h"
#include "app/core/widgets/theme_follow.h"
#include "app/features/chat/data/conversation_providers.h"
#include "app/features/chat/data/group_repository.h"
#include "app/features/chat/logic/chat_navigation.h"
#include "app/features/contacts/logic/friends_notifier.h"
#include "app/framework/async/fire_and_forget.h"
#include "app/framework/state/providers.h"
#include "app/l10n/app_localizations.h"

#include <QInputMethodEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QRandomGenerator>
#include <QStyle>
#include <QStyleOptionFrame>
#include <QVBoxLayout>

namespace ostrel {

QString randomGroupTitle(const AppLocalizations& texts) {
    // The array's size counts its closing null character, so one is taken off: 33 bytes give 32
    // letters and digits, and bounded(32) draws an index from 0 to 31. Without the subtraction the
    // null could end up in the name.
    constexpr int alphabetSize = int(sizeof(kGroupTitleAlphabet)) - 1;
    QString code;
    // Each draw is independent, so characters may repeat and nothing here checks that the name is
    // new.
    for (int i = 0; i < 4; ++i)
        code.append(QLatin1Char(kGroupTitleAlphabet[QRandomGenerator::global()->bounded(alphabetSize)]));
    return texts.chatGroupDefaultName(code);
}

namespace {

/// A line edit whose hint stays in view while it has the focus. QLineEdit leaves the hint out of a
/// focused field with centred text, and this field is centred and takes the focus as the page
/// opens, so the hint would never show at all.
class CentredHintField final : public QLineEdit {
public:
    using QLineEdit::QLineEdit;

protected:
    void inputMethodEvent(QInputMethodEvent* event) override {
        // Text being composed is not part of text() yet, so the paint code needs this flag to tell
        // a composition from an empty field. It is set before the base class handles the event, so
        // a repaint that follows already sees it.
        m_composing = !event->preeditString().isEmpty();
        QLineEdit::inputMethodEvent(event);
    }
    void paintEvent(QPaintEvent* event) override {
        QLineEdit::paintEvent(event);
        // Unfocused, QLineEdit draws the hint itself; a composition in progress takes its place.
        if (!hasFocus() || !text().isEmpty() || m_composing || placeholderText().isEmpty()) return;
        QStyleOptionFrame option;
        initStyleOption(&option);
        // The hint is centred in the same contents area the style gives the text, less the text
        // margins, and is cut with an ellipsis when it is wider than that.
        const QRect box =
            style()->subElementRect(QStyle::SE_LineEditContents, &option, this).marginsRemoved(textMargins());
        QPainter painter(this);
        painter.setFont(font());
        painter.setPen(palette().color(QPalette::PlaceholderText));
        painter.drawText(box, Qt::AlignCenter,
                         fontMetrics().elidedText(placeholderText(), Qt::ElideRight, box.width()));
    }

private:
    bool m_composing = false;
};

// Maps friends to picker rows in the order given. A remark wins over the nickname, an empty avatar
// address becomes no address at all, and any type other than "agent" is listed as a friend.
QList<PickerEntry> friendEntries(const QList<Friendship>& friends) {
    QList<PickerEntry> entries;
    entries.reserve(friends.size());
    for (const Friendship& person : friends) {
        entries.append(PickerEntry{.id = person.id,
                                   .name = person.remark.isEmpty() ? person.nickname : person.remark,
                                   .avatarUrl = person.avatarUrl.isEmpty() ? std::nullopt
                                                                           : std::optional<QString>(person.avatarUrl),
                                   .kind = person.type == QLatin1String("agent") ? QStringLiteral("agent")
                                                                                 : QStringLiteral("friend")});
    }
    return entries;
}

/// Requests the name field's focus once `remaining` more frames have passed, while the page lasts:
/// the sheet moves focus itself while it opens.
void focusAfterFrames(QPointer<QLineEdit> field, int remaining) {
    // The field must exist when this is called, as it is also the context of the queued call: Qt
    // drops the call if the field is destroyed first. With `remaining` at 2, the first turn of the
    // event loop sets the focus and queues another turn with 1, which sets it again and stops.
    QMetaObject::invokeMethod(
        field.data(),
        [field, remaining] {
            if (!field) return;
            field->setFocus(Qt::OtherFocusReason);
            if (remaining > 1) focusAfterFrames(field, remaining - 1);
        },
        Qt::QueuedConnection);
}

}  // namespace

/// One creation: it outlives the page, which it only touches while it is still there.
class CreateGroupRun {
public:
    // The title and ids are taken by value so that they live in the coroutine while it waits;
    // picks changed meanwhile do not reach the request. The page is held weakly and tested again
    // after the wait, and the container is asked whether it was disposed before each use.
    static QCoro::Task<void> run(ProviderContainer* container, QPointer<CreateGroupPageDesktop> page, QString title,
                                 QStringList memberIds) {
        std::exception_ptr failure;
        try {
            // Holding the shared pointer in a local keeps the repository alive until the request
            // has been answered.
            const std::shared_ptr<GroupRepository> groups = *container->read(groupRepositoryProvider);
            auto creating = groups->createGroup(title, memberIds);
            const QString chatId = co_await std::move(creating);
            // The chat list is reloaded even when the page has been closed, because the group
            // exists by now. The reload is not awaited, so opening the chat does not wait for it.
            if (!container->isDisposed()) fireAndForget(container->read(chatListProvider).load(), QStringLiteral("create_group.reload"));
            if (page && !container->isDisposed()) {
                const std::shared_ptr<PageNavigator> navigator = *container->read(pageNavigatorProvider);
                // The sheet is closed before the chat's location is pushed.
                if (navigator) navigator->popRoot(page, QVariant());
                // The chat's location, not a selection: on a wide window its redirect selects the
                // chat and also brings the chat tab forward, wherever the sheet was opened from.
                if (const std::shared_ptr<AppRouter> router = *container->read(appRouterProvider))
                    router->push(chatRoomLocation({.chatId = chatId, .name = title, .isGroup = true}));
            }
        } catch (...) {
            failure = std::current_exception();
        }
        // A failure is shown only on a page that is still there; otherwise it ends here without a
        // message.
        if (failure && page && !container->isDisposed()) {
            showPageSnack(*container, PageContext{page.data(), QPointer<QObject>(page.data())},
                          activeAppLocalizations().chatGroupCreateFailed(humanError(failure)), AppSnackType::error);
        }
        // Runs after success and failure alike, so a page that is still alive leaves its busy
        // state either way.
        if (page) page->finish();
    }
};

CreateGroupPageDesktop::CreateGroupPageDesktop(ProviderContainer& container, QWidget* parent)
    : ConsumerWidget(container, parent), m_name(new CentredHintField(this)), m_body(new QWidget(this)) {
    setObjectName(QStringLiteral("createGroupPage"));
    fillWithPaletteRole(this, &AppPalette::desktopPane);
    const AppLocalizations& texts = activeAppLocalizations();
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    m_name->setObjectName(QStringLiteral("create-group-name"));
    m_name->setFrame(false);
    m_name->setAlignment(Qt::AlignCenter);
    m_name->setPlaceholderText(texts.chatGroupNameLabel());
    m_name->setTextMargins(0, 0, 0, 0);
    followTheme(m_name, [field = m_name] {
        const AppPalette colours = ThemeContext::instance().palette();
        field->setFont(ThemeContext::instance().font(AppTextStyles::bodyLarge()));
        QPalette palette = field->palette();
        // A transparent base lets the page's own pane colour show through the field.
        palette.setColor(QPalette::Base, Qt::transparent);
        palette.setColor(QPalette::Text, colours.textPrimary);
        palette.setColor(QPalette::PlaceholderText, colours.textTertiary);
        field->setPalette(palette);
    });
    auto* nameBox = new QWidget(this);
    auto* nameRow = new QVBoxLayout(nameBox);
    nameRow->setContentsMargins(20, 20, 20, 0);
    nameRow->addWidget(m_name);
    column->addWidget(nameBox);

    auto* bodyLayout = new QVBoxLayout(m_body);
    bodyLayout->setContentsMargins(0, 0, 0, 0);
    // The body takes all spare height, which keeps the footer at the bottom whatever the body
    // holds.
    column->addWidget(m_body, 1);

    m_create = AppButton::primary(texts.chatGroupCreateAction(), nullptr, {.size = AppButtonSize::medium});
    m_create->setObjectName(QStringLiteral("create-group-action"));
    column->addWidget(new DesktopModalFooter({}, m_create, this));
    // Must come after m_create has been made, since sync() uses the button without checking it.
    sync();
}

// Defined here because turning the QPointer into a plain pointer needs the complete picker type,
// which the header only declares.
FriendMultiPickerBody* CreateGroupPageDesktop::picker() const { return m_picker; }

void CreateGroupPageDesktop::showEvent(QShowEvent* event) {
    ConsumerWidget::showEvent(event);
    // Only the first show asks for the focus, so a later show does not pull it back to the name
    // field.
    if (m_focusRequested) return;
    m_focusRequested = true;
    focusAfterFrames(m_name, 2);
}

// Watching the friends provider brings the page back here when the list changes. A list that is
// present is looked at first, so the error state appears only when there is none. The body holds
// either the picker or one placeholder.
void CreateGroupPageDesktop::render() {
    const FriendListState& friends = watch(friendsProvider).state();
    QLayout* body = m_body->layout();
    const std::shared_ptr<const QList<Friendship>> list = friends.valueOrNull();
    const AppLocalizations& texts = activeAppLocalizations();
    if (list && !list->isEmpty()) {
        // An existing picker is kept and only gets new entries, so a changed list does not rebuild
        // it. A new one starts from m_selected, which brings the picks back when the picker had
        // been replaced by a placeholder in between.
        if (!m_picker) {
            delete m_placeholder;
            FriendMultiPickerOptions options;
            options.selectedIds = QSet<QString>(m_selected.cbegin(), m_selected.cend());
            options.onToggle = [this](const QString& id) { toggle(id); };
            options.searchHint = texts.chatSearchFriendsHint();
            options.emptyText = texts.chatGroupNoFriends();
            m_picker = new FriendMultiPickerBody(container(), std::move(options), m_body);
            body->addWidget(m_picker);
        }
        m_picker->setEntries(friendEntries(*list));
        sync();
        return;
    }
    // Both are QPointers: deleting a null one does nothing, and deleting a live widget clears the
    // pointer and takes it out of the layout. The test for an existing picker above relies on
    // that.
    delete m_picker;
    delete m_placeholder;
    if (list) {
        auto* empty = new QLabel(texts.chatGroupNoFriends(), m_body);
        empty->setObjectName(QStringLiteral("create-group-no-friends"));
        empty->setAlignment(Qt::AlignCenter);
        followTheme(empty, [empty] {
            empty->setFont(ThemeContext::instance().font(AppTextStyles::bodyMedium()));
            QPalette palette = empty->palette();
            palette.setColor(QPalette::WindowText, ThemeContext::instance().palette().textTertiary);
            empty->setPalette(palette);
        });
        m_placeholder = empty;
    } else if (friends.hasError()) {
        // The retry holds the container and not the page, and does nothing once the container is
        // disposed.
        ProviderContainer* owner = &container();
        m_placeholder = new ErrorState([owner] {
            if (!owner->isDisposed()) fireAndForget(owner->read(friendsProvider).load(), QStringLiteral("create_group.friends"));
        });
    } else {
        m_placeholder = new AppLoadingView(24);
    }
    body->addWidget(m_placeholder);
    sync();
}

void CreateGroupPageDesktop::toggle(const QString& friendId) {
    // removeOne() returns false when the id is absent, which makes this a switch. From [a, b],
    // toggling a gives [b], and toggling it again gives [b, a], so a friend picked anew moves to
    // the end.
    if (!m_selected.removeOne(friendId)) m_selected.append(friendId);
    if (m_picker) m_picker->setSelectedIds(QSet<QString>(m_selected.cbegin(), m_selected.cend()));
    sync();
}

void CreateGroupPageDesktop::create() {
    if (m_busy) return;
    const AppLocalizations& texts = activeAppLocalizations();
    // The button has no handler while nobody is chosen, so this warning answers other callers of
    // this public method.
    if (m_selected.isEmpty()) {
        showPageSnack(container(), PageContext{this, this}, texts.chatSelectAtLeastOneMember(), AppSnackType::warning);
        return;
    }
    // Set before the run starts, because a QCoro task runs at once up to its first wait. A failure
    // before that wait calls finish() inside this call, and setting the flag afterwards would
    // leave the page busy for good.
    m_busy = true;
    sync();
    QString title = m_name->text().trimmed();
    // A name of spaces only is trimmed to nothing and so gets a random one too.
    if (title.isEmpty()) title = randomGroupTitle(texts);
    fireAndForget(CreateGroupRun::run(&container(), QPointer<CreateGroupPageDesktop>(this), title, m_selected),
                  QStringLiteral("create_group.create"));
}

void CreateGroupPageDesktop::finish() {
    m_busy = false;
    sync();
}

void CreateGroupPageDesktop::sync() {
    const AppLocalizations& texts = activeAppLocalizations();
    std::function<void()> onCreate;
    // The handler stays empty while a creation runs or nobody is chosen, which leaves a press with
    // nothing to call.
    if (!m_busy && !m_selected.isEmpty()) onCreate = [this] { create(); };
    m_create->setLoading(m_busy);
    m_create->setOnPressed(onCreate);
    // The title belongs to the surrounding sheet, so it is skipped when there is no lookup or the
    // page is in no sheet. With three friends chosen the title carries the count 3; with none it
    // is the plain one.
    const std::shared_ptr<DesktopModalScopeLookup> lookup = *container().read(desktopModalScopeLookupProvider);
    if (DesktopModalScope* scope = lookup ? lookup->of(this) : nullptr) {
        scope->setTitle(m_selected.isEmpty() ? texts.chatCreateGroup() : texts.chatGroupCreateTitleCount(m_selected.size()));
    }
}

}  // namespace ostrel
