/*
 * Builds the desktop contacts page: a search field above a virtual list of friends, with a spinner
 * or an error view in the list's place while there are no friends to show. render() watches the
 * providers and calls rebuildRows() when the friend list or the query has changed; that fills
 * m_content, which Model serves to the VirtualList row by row. Selection lives in providers:
 * clicks and keys produce a new ContactSelection, writeSelection() stores it and refreshRowLooks()
 * paints it. m_content and m_requestCount must be updated before the list rebinds rows, because
 * Model reads them straight from the page.
 */
#include "app/features/contacts/presentation/contacts_page_desktop.h"

#include "app/core/providers/chat_list_direct_chats.h"
#include "app/core/providers/chat_list_notifier.h"
#include "app/core/providers/chat_list_providers.h"
#include "app/core/providers/current_user_id_provider.h"
#include "app/core/providers/desktop_selection_providers.h"
#include "app/core/providers/shell_service_providers.h"
#include "app/core/providers/ui_state_notifiers.h"
#include "app/core/router/modal_navigation.h"
#include "app/core/router/route_pages.h"
#include "app/core/services/shell/app_router.h"
#include "app/core/services/shell/app_snack_service.h"
#include "app/core/theme/theme_context.h"
#include "app/core/widgets/app_icon_names.h"
#include "app/core/widgets/app_icons.h"
#include "app/core/widgets/async_views.h"
#include "app/core/widgets/avatars.h"
#include "app/core/widgets/brand_widgets.h"
#include "app/core/widgets/context_menu.h"
#include "app/core/widgets/copy_ack.h"
#include "app/core/widgets/elided_label.h"
#include "app/core/widgets/refresh_flash.h"
#include "app/core/widgets/search_fields.h"
#include "app/core/widgets/status_marks.h"
#include "app/core/widgets/theme_follow.h"
#include "app/core/widgets/themed_parts.h"
#include "app/features/contacts/logic/friends_notifier.h"
#include "app/features/contacts/presentation/contacts_kit.h"
#include "app/features/contacts/presentation/contacts_links.h"
#include "app/features/contacts/presentation/friend_request_pages.h"
#include "app/features/contacts/presentation/user_profile_page.h"
#include "app/features/profile/data/rest_profile_repository.h"
#include "app/framework/async/fire_and_forget.h"
#include "app/framework/state/providers.h"
#include "app/framework/time/time_providers.h"
#include "app/framework/widgets/virtual_list.h"
#include "app/l10n/app_localizations.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QStackedLayout>
#include <QUrl>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrentRun>
#include <qcoro/qcorofuture.h>

namespace ostrel {

namespace {

using namespace std::chrono_literals;

// Shared by the header icons, the self-chat avatar and the friends' avatars, so the texts beside
// them line up. Both row heights are built around it: 60 less margins of 8 and 8, and 64 less 10
// and 10, each leave 44.
constexpr int kContactsAvatarSize = 44;

// Model::kind() returns these numbers and createRow() receives them, so each kind must stay paired
// with one widget class: bindRow() casts to that class without checking.
enum ContactsRowKind { kContactsHeaderRow = 0, kContactsLetterRow = 1, kContactsContactRow = 2, kContactsNoMatchRow = 3 };

/// One pointer-only row of the header block: icon (or leading widget), label, optional trailing.
class ContactsHeaderEntry final : public QWidget {
public:
    ContactsHeaderEntry(QWidget* leading, const QString& label, std::function<void()> onTap, QWidget* parent)
        : QWidget(parent), m_onTap(std::move(onTap)) {
        setAttribute(Qt::WA_Hover);
        setCursor(Qt::PointingHandCursor);
        setFixedHeight(60);
        m_row = new QHBoxLayout(this);
        m_row->setContentsMargins(16, 8, 16, 8);
        m_row->setSpacing(12);
        m_row->addWidget(leading, 0, Qt::AlignVCenter);
        m_label = contactsLabel(label, AppTextStyles::bodyLarge(), &AppPalette::textPrimary, this);
        m_row->addWidget(m_label, 1, Qt::AlignVCenter);
        setAccessibleName(label);
    }
    QHBoxLayout* row() const { return m_row; }
    // The early return relies on the constructor having already applied the enabled cursor and
    // text colour, matching the initial true of m_enabled. A disabled entry stays visible but
    // shows no hover box and ignores taps.
    void setTapEnabled(bool enabled) {
        if (enabled == m_enabled) return;
        m_enabled = enabled;
        setCursor(enabled ? Qt::PointingHandCursor : Qt::ArrowCursor);
        styleContactsText(m_label, AppTextStyles::bodyLarge(), enabled ? &AppPalette::textPrimary : &AppPalette::textTertiary);
        update();
    }
    bool tapEnabled() const { return m_enabled; }
    void activate() {
        if (m_enabled && m_onTap) m_onTap();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        if (!m_enabled || !underMouse()) return;
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(ThemeContext::instance().palette().inkHover);
        painter.drawRoundedRect(QRectF(rect()).adjusted(8, 2, -8, -2), 8, 8);
    }
    void mouseReleaseEvent(QMouseEvent* event) override {
        // Qt sends the release to the widget that got the press, even if the pointer has moved
        // elsewhere, so the rectangle test lets the user cancel by dragging off the entry.
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) activate();
    }
    bool event(QEvent* e) override {
        if (e->type() == QEvent::HoverEnter || e->type() == QEvent::HoverLeave) update();
        return QWidget::event(e);
    }

private:
    std::function<void()> m_onTap;
    QHBoxLayout* m_row;
    QLabel* m_label;
    bool m_enabled = true;
};

QWidget* contactsHeaderIcon(int codePoint, QWidget* parent) {
    auto* icon = new QLabel(parent);
    icon->setFixedSize(kContactsAvatarSize, kContactsAvatarSize);
    icon->setAlignment(Qt::AlignCenter);
    followTheme(icon, [icon, codePoint] {
        const AppPalette palette = ThemeContext::instance().palette();
        // The pixmap is sized in device pixels but drawn in logical ones: at a ratio of 2 it is 88
        // by 88 while the painter still works in 0 to 44. Without setDevicePixelRatio() the tile
        // would fill only the top left quarter.
        QPixmap canvas(QSize(kContactsAvatarSize, kContactsAvatarSize) * icon->devicePixelRatioF());
        canvas.setDevicePixelRatio(icon->devicePixelRatioF());
        canvas.fill(Qt::transparent);
        QPainter painter(&canvas);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(palette.accentSoft);
        painter.drawRoundedRect(QRectF(0, 0, kContactsAvatarSize, kContactsAvatarSize), 12, 12);
        // The glyph is centred in the tile: (44 - 22) / 2 = 11 on each side.
        AppIcons::paint(painter, QRectF(11, 11, 22, 22), codePoint, palette.accent);
        painter.end();
        icon->setPixmap(canvas);
    });
    return icon;
}

/// The letter header's look: small medium-weight text on a tinted strip.
class ContactsLetterStrip final : public QWidget {
public:
    explicit ContactsLetterStrip(QWidget* parent) : QWidget(parent) {
        setAutoFillBackground(true);
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(16, 4, 16, 4);
        m_label = contactsLabel({}, AppTextStyles::bodySmall().copyWith({.weight = 500}), &AppPalette::textSecondary, this);
        m_label->setObjectName(QStringLiteral("contactsLetter"));
        row->addWidget(m_label);
        followTheme(this, [this] {
            // Starts from the widget's current palette and replaces only the Window role, which is
            // the colour autoFillBackground paints with.
            QPalette colours = palette();
            colours.setColor(QPalette::Window, ThemeContext::instance().palette().surfaceMuted);
            setPalette(colours);
        });
    }
    void setText(const QString& text) { m_label->setText(text); }
    QString text() const { return m_label->text(); }

private:
    QLabel* m_label;
};

}  // namespace

/// The header block: "New friends" with its badge, "Register Agent", the "Tools" heading and
/// "Notes to Self".
class ContactsHeaderBlock final : public QWidget {
public:
    // The tap callbacks hold a QPointer to the page, so a tap that arrives after the page has gone
    // does nothing. The request count and the register state are not known here; they arrive
    // through bind().
    ContactsHeaderBlock(ProviderContainer& container, ContactsPageDesktop* page, QWidget* parent) : QWidget(parent) {
        setObjectName(QStringLiteral("contactsHeaderBlock"));
        const AppLocalizations& l10n = activeAppLocalizations();
        auto* column = new QVBoxLayout(this);
        column->setContentsMargins(0, 4, 0, 0);
        column->setSpacing(0);
        QPointer<ContactsPageDesktop> owner(page);
        m_newFriends = new ContactsHeaderEntry(contactsHeaderIcon(icons::kGroupAdd, this), l10n.contactsNewFriends(), [owner] {
            if (owner) owner->openFriendRequests();
        }, this);
        m_newFriends->setObjectName(QStringLiteral("contactsNewFriends"));
        m_badge = new UnreadBadge({.large = true}, m_newFriends);
        m_badge->setObjectName(QStringLiteral("contactsRequestsBadge"));
        m_newFriends->row()->addWidget(m_badge, 0, Qt::AlignVCenter);
        column->addWidget(m_newFriends);
        column->addWidget(new ThemedDivider(64, this));
        m_register = new ContactsHeaderEntry(contactsHeaderIcon(icons::kSmartToy, this), l10n.agentRegister(), [owner] {
            if (owner) owner->openRegisterAgent();
        }, this);
        m_register->setObjectName(QStringLiteral("contactsRegisterAgent"));
        column->addWidget(m_register);
        auto* tools = new ContactsLetterStrip(this);
        tools->setText(l10n.contactsToolsSection());
        column->addWidget(tools);
        m_notes = new ContactsHeaderEntry(new SelfNoteAvatar(container, kContactsAvatarSize, this), l10n.chatSelfChatTitle(), [owner] {
            if (owner) owner->openNotesToSelf();
        }, this);
        m_notes->setObjectName(QStringLiteral("contactsNotesToSelf"));
        column->addWidget(m_notes);
    }
    void bind(int requests, bool canRegister) {
        m_badge->setCount(requests);
        m_badge->setVisible(requests > 0);
        m_register->setTapEnabled(canRegister);
    }

private:
    ContactsHeaderEntry* m_newFriends;
    ContactsHeaderEntry* m_register;
    ContactsHeaderEntry* m_notes;
    UnreadBadge* m_badge;
};

/// One friend: avatar, name with the agent badge, bio; the selection looks come from the page.
class ContactRowWidget final : public QWidget {
public:
    ContactRowWidget(ProviderContainer& container, ContactsPageDesktop* page, QWidget* parent)
        : QWidget(parent), m_container(container), m_page(page) {
        setObjectName(QStringLiteral("contactRow"));
        setAttribute(Qt::WA_Hover);
        setCursor(Qt::PointingHandCursor);
        setFixedHeight(64);
        m_row = new QHBoxLayout(this);
        m_row->setContentsMargins(16, 10, 16, 10);
        m_row->setSpacing(12);
        auto* texts = new QVBoxLayout;
        texts->setSpacing(2);
        auto* nameRow = new QHBoxLayout;
        nameRow->setSpacing(6);
        m_name = new ElidedLabel({}, this);
        m_name->setObjectName(QStringLiteral("contactName"));
        styleContactsText(m_name, AppTextStyles::bodyLarge(), &AppPalette::textPrimary);
        m_badge = new AgentBadge(activeAppLocalizations().agentKindGeneric(), this);
        nameRow->addWidget(m_name, 1);
        nameRow->addWidget(m_badge, 0, Qt::AlignVCenter);
        m_bio = new ElidedLabel({}, this);
        m_bio->setObjectName(QStringLiteral("contactBio"));
        styleContactsText(m_bio, AppTextStyles::bodySmall(), &AppPalette::textTertiary);
        texts->addLayout(nameRow);
        texts->addWidget(m_bio);
        m_texts = texts;
        m_row->addLayout(texts, 1);
        followTheme(this, [this] {
            m_name->setColor(ThemeContext::instance().palette().textPrimary);
            m_bio->setColor(ThemeContext::instance().palette().textTertiary);
        });
    }

    const Friendship& friendship() const { return m_friend; }
    bool highlighted() const { return m_highlighted; }

    // Can be called again for the same friend or another one, so each visible part is set or
    // hidden here and nothing is left from the previous friend. The selection looks are not
    // touched; Model::applyLooks() sets them afterwards from the id stored here.
    void bind(const Friendship& f) {
        const bool isAgent = f.type == QLatin1String("agent");
        // Joins everything the avatar is built from, so an equal key means the existing avatar
        // still fits. For id u1, name N, no picture and a person, the parts are u1, N, an empty
        // one and p, split by line breaks. A new bio or online status does not change the key and
        // keeps the avatar.
        const QString avatarKey = f.id + QLatin1Char('\n') + f.displayName() + QLatin1Char('\n') + f.avatarUrl +
                                  (isAgent ? u'a' : u'p');
        m_friend = f;
        if (avatarKey != m_avatarKey) {
            m_avatarKey = avatarKey;
            // On the first bind m_avatar is null, which delete accepts, and m_avatarKey is empty,
            // which no built key equals because each contains two line breaks and a letter.
            // Deleting a widget also takes it out of the layout, so the row never holds two
            // avatars.
            delete m_avatar;
            UnifiedAvatarOptions options;
            options.name = f.displayName();
            options.isAgent = isAgent;
            options.size = kContactsAvatarSize;
            options.avatarUrl = f.avatarUrl;
            options.toneKey = f.id;
            m_avatar = new UnifiedAvatar(m_container, options, this);
            m_avatar->setAttribute(Qt::WA_TransparentForMouseEvents);
            m_row->insertWidget(0, m_avatar, 0, Qt::AlignVCenter);
        }
        m_name->setText(f.displayName());
        m_badge->setVisible(isAgent);
        m_bio->setText(f.bio);
        m_bio->setVisible(!f.bio.isEmpty());
        const AppLocalizations& l10n = activeAppLocalizations();
        setAccessibleName(f.displayName() + (isAgent ? l10n.contactsRowAgentSuffix() : QString()) +
                          (f.status == QLatin1String("online") ? l10n.contactsRowOnlineSuffix() : QString()));
        setAccessibleDescription(l10n.contactsViewProfile());
    }
    void setLooks(bool highlighted, bool focused) {
        if (highlighted == m_highlighted && focused == m_focused) return;
        m_highlighted = highlighted;
        m_focused = focused;
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        if (!m_highlighted && !m_focused && !underMouse()) return;
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const AppPalette palette = ThemeContext::instance().palette();
        const QRectF box = QRectF(rect()).adjusted(8, 2, -8, -2);
        painter.setPen(m_focused ? QPen(palette.accent, 1.5) : Qt::NoPen);
        // A highlighted row keeps its fill under the pointer, because that test comes first. A row
        // that is only focused gets the accent outline over a transparent brush, so focus and
        // selection can be told apart.
        painter.setBrush(m_highlighted ? palette.hoverFill : underMouse() ? palette.inkHover : Qt::transparent);
        painter.drawRoundedRect(box, 8, 8);
    }
    bool event(QEvent* e) override {
        if (e->type() == QEvent::HoverEnter || e->type() == QEvent::HoverLeave) update();
        return QWidget::event(e);
    }
    void mousePressEvent(QMouseEvent* event) override { event->accept(); }
    void mouseReleaseEvent(QMouseEvent* event) override {
        event->accept();
        if (!rect().contains(event->position().toPoint()) || !m_page) return;
        // A copy, because the page's handlers take the id by reference and a rebind of this row
        // while they run would overwrite m_friend.
        const QString id = m_friend.id;
        if (event->button() == Qt::LeftButton) {
            m_page->clickRow(id, event->modifiers());
        } else if (event->button() == Qt::RightButton) {
            m_page->openRowMenu(id, event->globalPosition());
        }
    }

private:
    ProviderContainer& m_container;
    QPointer<ContactsPageDesktop> m_page;
    QHBoxLayout* m_row;
    QVBoxLayout* m_texts;
    UnifiedAvatar* m_avatar = nullptr;
    QString m_avatarKey;
    ElidedLabel* m_name;
    AgentBadge* m_badge;
    ElidedLabel* m_bio;
    Friendship m_friend;
    bool m_highlighted = false;
    bool m_focused = false;
};

// Adapter between m_content and the VirtualList. It holds no rows itself: each index is looked up
// in the page's current m_content and must be below count(), so replacing m_content without a
// modelReset() would leave the list out of step with the rows. The page owns the model, which is
// why a plain back pointer is enough.
class ContactsPageDesktop::Model final : public VirtualListModel {
public:
    Model(ProviderContainer& container, ContactsPageDesktop* page) : m_container(container), m_page(page) {}

    int count() const override { return int(m_page->m_content.rows.size()); }
    QString key(int index) const override { return m_page->m_content.rows[index].key(); }
    int kind(int index) const override {
        switch (m_page->m_content.rows[index].kind) {
        case ContactListRow::Kind::header: return kContactsHeaderRow;
        case ContactListRow::Kind::letter: return kContactsLetterRow;
        case ContactListRow::Kind::noMatch: return kContactsNoMatchRow;
        case ContactListRow::Kind::contact: break;
        }
        return kContactsContactRow;
    }
    QWidget* createRow(int kind, QWidget* parent) override {
        switch (kind) {
        case kContactsHeaderRow: return new ContactsHeaderBlock(m_container, m_page, parent);
        case kContactsLetterRow: {
            auto* strip = new ContactsLetterStrip(parent);
            strip->setFixedHeight(28);
            return strip;
        }
        case kContactsNoMatchRow: {
            auto* holder = new QWidget(parent);
            holder->setObjectName(QStringLiteral("contactsNoMatch"));
            auto* column = new QVBoxLayout(holder);
            column->setContentsMargins(16, 40, 16, 40);
            column->addWidget(contactsLabel(activeAppLocalizations().contactsNoMatch(), AppTextStyles::bodyMedium(),
                                            &AppPalette::textTertiary, holder),
                              0, Qt::AlignHCenter);
            return holder;
        }
        default: return new ContactRowWidget(m_container, m_page, parent);
        }
    }
    // The static casts hold only because kind() and createRow() pair each row kind with the same
    // widget class. A new kind has to be added in all three places.
    void bindRow(QWidget* row, int index) override {
        const ContactListRow& r = m_page->m_content.rows[index];
        switch (r.kind) {
        case ContactListRow::Kind::header:
            // The count is taken from the page, so render() must store it before the header is
            // bound. The opener is only tested for being non-empty here; it is read again when the
            // entry is tapped.
            static_cast<ContactsHeaderBlock*>(row)->bind(m_page->m_requestCount,
                                                         bool(*m_container.read(contactsRegisterAgentOpenerProvider)));
            return;
        case ContactListRow::Kind::letter: static_cast<ContactsLetterStrip*>(row)->setText(r.letter); return;
        case ContactListRow::Kind::noMatch: return;
        case ContactListRow::Kind::contact: break;
        }
        auto* contact = static_cast<ContactRowWidget*>(row);
        contact->bind(r.friendship);
        // Has to follow bind(), since the looks are found by the id just stored. It gives a row
        // bound between renders, such as one scrolled into view, its selection looks at once.
        applyLooks(contact);
    }
    void applyLooks(ContactRowWidget* row) const {
        const QString& id = row->friendship().id;
        // The single selected contact and the members of the multi-selection share one highlight,
        // while focus is separate. With selected u1, multi holding u2 and focused u2, both rows
        // are highlighted and only u2 is outlined.
        row->setLooks(m_selection.selected == id || m_selection.multi.contains(id), m_selection.focused == id);
    }
    void setSelection(ContactSelection selection) { m_selection = std::move(selection); }

private:
    ProviderContainer& m_container;
    ContactsPageDesktop* m_page;
    ContactSelection m_selection;
};

ContactsPageDesktop::ContactsPageDesktop(ProviderContainer& container, QWidget* parent)
    : ConsumerWidget(container, parent), m_model(std::make_unique<Model>(container, this)) {
    setObjectName(QStringLiteral("contactsPage"));
    const AppLocalizations& l10n = activeAppLocalizations();
    const SearchListColumn column = buildSearchListColumn(this, container, l10n.contactsListSearchHint(),
                                                          icons::kSearch, QStringLiteral("contacts-search"));
    m_search = column.search;
    connect(m_search->lineEdit(), &QLineEdit::textChanged, this, &ContactsPageDesktop::onSearchTextChanged);

    auto* body = new QWidget;
    m_stack = new QStackedLayout(body);
    m_loading = new AppLoadingView(24);
    m_error = new ErrorState([this] {
        // The constructor's parameter hides the container() method inside this lambda, so the call
        // needs this->.
        fireAndForget(this->container().read(friendsProvider).load(), QStringLiteral("contacts retry"));
    });
    m_listHost = new QWidget;
    auto* listLayout = new QVBoxLayout(m_listHost);
    listLayout->setContentsMargins(0, 0, 0, 0);
    m_list = new VirtualList;
    m_list->setObjectName(QStringLiteral("contacts-list"));
    m_list->setFrameShape(QFrame::NoFrame);
    m_list->setFocusPolicy(Qt::StrongFocus);
    m_list->installEventFilter(this);
    m_list->setModel(m_model.get());
    listLayout->addWidget(m_list);
    for (QWidget* view : {m_loading, m_error, m_listHost}) m_stack->addWidget(view);
    m_stack->setCurrentWidget(m_loading);
    column.layout->addWidget(body, 1);

    m_doubleTaps = scrollToTopOnTabDoubleTap(container, QStringLiteral("/contacts"), m_list);
}

// The model is a member and dies before the base class deletes the child widgets. Detaching it
// first keeps the list from holding a pointer to a destroyed model for the rest of the teardown.
ContactsPageDesktop::~ContactsPageDesktop() { m_list->setModel(nullptr); }

QLineEdit* ContactsPageDesktop::searchField() const { return m_search->lineEdit(); }

// Compares trimmed text, so typing a space after a word changes nothing and does not move the
// list. A real change marks the rows as stale, returns to the top and renders at once, where
// render() picks up the flag.
void ContactsPageDesktop::onSearchTextChanged(const QString& text) {
    const QString query = text.trimmed();
    if (query == m_query) return;
    m_query = query;
    m_needsRebuild = true;
    m_list->jumpTo(0);
    renderNow();
}

void ContactsPageDesktop::render() {
    const FriendListState state = *watch(visibleFriendsProvider);
    const FriendRequestListState requests = *watch(visibleFriendRequestsProvider);
    // The values returned here are not used: watching makes a selection change run render(), and
    // refreshRowLooks() then reads all four together.
    watch(selectedContactProvider);
    watch(selectedContactsProvider);
    watch(selectedContactAnchorProvider);
    watch(focusedContactRowProvider);
    watch(contactsRegisterAgentOpenerProvider);

    const std::shared_ptr<const QList<FriendRequest>> pending = requests.valueOrNull();
    const int requestCount = pending ? int(pending->size()) : 0;
    const bool headerChanged = requestCount != m_requestCount;
    m_requestCount = requestCount;

    const std::shared_ptr<const QList<Friendship>> friends = state.valueOrNull();
    if (!friends) {
        // Forgetting the old list makes the pointer comparison below differ when friends arrive
        // again, so the rows are rebuilt even if the same list object comes back.
        m_friends.reset();
        // The error view needs an error with no load running, so a retry shows the spinner even
        // while the earlier error is still set.
        showBody(state.hasError() && !state.isLoading() ? Body::error : Body::loading);
        return;
    }
    // Compares the shared pointers, not the friends: a new list object causes a rebuild even with
    // equal contents, while a render with the same object keeps the rows.
    if (friends != m_friends) {
        m_friends = friends;
        m_keys.retainOnly(*friends);
        m_needsRebuild = true;
    }
    if (m_needsRebuild) rebuildRows();
    // A changed request count needs only the header bound again. The rows can still be empty while
    // name keys are being computed, and the first row need not be a header, so both are checked.
    if (headerChanged && !m_content.rows.isEmpty() && m_content.rows.front().kind == ContactListRow::Kind::header)
        m_list->rowsChanged(0, 1);
    // Runs after the rebuild, because rows bound during modelReset() took the selection the model
    // held before.
    refreshRowLooks();
}

// Turns m_friends and m_query into m_content and has the list reload. It can return early while a
// worker computes name keys; m_needsRebuild then stays true, so later renders try again.
void ContactsPageDesktop::rebuildRows() {
    if (!m_friends) return;
    // Grouping and searching read the same keys per name: a long list has them computed on a
    // worker first, whichever of the two it is about to show.
    const QStringList missing = m_keys.missing(*m_friends);
    if (missing.size() >= kBackgroundGroupingThreshold) {
        // The list keeps what it showed (or the spinner) until the keys are there.
        if (!m_groupingInFlight) {
            // One worker at a time: a call made while it runs only returns. If the friend list
            // changed in the meantime, the rebuild after the worker finishes checks for missing
            // names again and starts another worker if enough are left.
            m_groupingInFlight = true;
            fireAndForget(computeKeysInBackground(this, ++m_groupingGeneration, missing), QStringLiteral("contacts grouping"));
        }
        if (m_content.rows.isEmpty()) showBody(Body::loading);
        return;
    }
    // The query is already trimmed, so a search of nothing but spaces counts as empty and gives
    // the grouped list.
    m_content = m_query.isEmpty() ? contactListContent(groupContacts(*m_friends, m_keys))
                                  : contactSearchContent(filterContacts(*m_friends, m_query, m_keys));
    m_needsRebuild = false;
    ++m_rebuilds;
    // Must follow the assignment to m_content, since the model reads its rows from there when the
    // list asks for them.
    m_list->modelReset();
    showBody(Body::list);
}

// Computes the keys on a worker thread and merges them into the page's cache after the wait. The
// parameters are values, so the worker has its own list of names and never touches the page, and
// the QPointer tells whether the page still exists afterwards.
QCoro::Task<void> ContactsPageDesktop::computeKeysInBackground(QPointer<ContactsPageDesktop> self, quint64 generation,
                                                               QStringList names) {
    QFuture<QHash<QString, ContactNameKeys>> computing = QtConcurrent::run(&ContactNameKeyCache::compute, names);
    const QHash<QString, ContactNameKeys> keys = co_await std::move(computing);
    if (!self || generation != self->m_groupingGeneration) co_return;
    // The keys go in and the flag is cleared before rendering, because that leads back to
    // rebuildRows(): it would otherwise find the same names still missing, or be barred from
    // starting a further worker.
    self->m_keys.insert(keys);
    self->m_groupingInFlight = false;
    self->m_needsRebuild = true;
    self->renderNow();
}

// Gives the selection to the model for rows bound later and applies it to those already built. The
// dynamic_cast passes over header, letter and no-match rows as well as a null widget.
void ContactsPageDesktop::refreshRowLooks() {
    m_model->setSelection(readSelection());
    for (const VirtualList::BuiltRow& built : m_list->builtRows()) {
        if (auto* row = dynamic_cast<ContactRowWidget*>(m_list->rowWidget(built.key))) m_model->applyLooks(row);
    }
}

void ContactsPageDesktop::showBody(Body body) {
    QWidget* shown = body == Body::loading ? m_loading : body == Body::error ? m_error : m_listHost;
    if (m_stack->currentWidget() != shown) m_stack->setCurrentWidget(shown);
}

ContactSelection ContactsPageDesktop::readSelection() const {
    ProviderContainer& c = container();
    return ContactSelection{*c.read(selectedContactProvider), *c.read(selectedContactsProvider),
                            *c.read(selectedContactAnchorProvider), *c.read(focusedContactRowProvider)};
}

// Sets only the parts that differ, since the page watches all four providers and a needless write
// could cause another render. The current state is read before the first write, so each comparison
// is against the selection as it was.
void ContactsPageDesktop::writeSelection(const ContactSelection& next) {
    const ContactSelection now = readSelection();
    ProviderContainer& c = container();
    if (next.selected != now.selected) c.set(selectedContactProvider, next.selected);
    if (next.multi != now.multi) c.set(selectedContactsProvider, next.multi);
    if (next.anchor != now.anchor) c.set(selectedContactAnchorProvider, next.anchor);
    if (next.focused != now.focused) c.set(focusedContactRowProvider, next.focused);
}

// Moves the focus to the list so that the keys in handleListKey() work after a click. visibleIds
// passes on the rows in the order shown, which a Shift range depends on.
void ContactsPageDesktop::clickRow(const QString& userId, Qt::KeyboardModifiers modifiers) {
    m_list->setFocus(Qt::MouseFocusReason);
    writeSelection(contactRowClicked(readSelection(), m_content.visibleIds, userId,
                                     modifiers.testFlag(Qt::ShiftModifier), modifiers.testFlag(Qt::ControlModifier)));
}

// A handled key can arrive twice: first as ShortcutOverride, where it is only claimed, then as
// KeyPress, where it is carried out. Acting on both would move two rows for one press of Down.
bool ContactsPageDesktop::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_list && (event->type() == QEvent::KeyPress || event->type() == QEvent::ShortcutOverride)) {
        auto* key = static_cast<QKeyEvent*>(event);
        // Claiming the override keeps the window's shortcuts on the same keys (Select All) away
        // while the list has the focus.
        if (handleListKey(key->key(), key->modifiers(), event->type() == QEvent::KeyPress)) {
            event->accept();
            return true;
        }
    }
    return ConsumerWidget::eventFilter(watched, event);
}

// Returns whether the list claims the key and acts on it only if apply is true; the answer itself
// does not depend on apply. Ctrl+A, for example, sets move to selectAll, returns true for the
// override, and on the press goes on to contactListKey().
bool ContactsPageDesktop::handleListKey(int key, Qt::KeyboardModifiers modifiers, bool apply) {
    // Keys on the numeric pad carry KeypadModifier; without masking it, the pad's Enter would fail
    // the test for no modifiers.
    const Qt::KeyboardModifiers significant = modifiers & ~Qt::KeypadModifier;
    const bool shift = significant == Qt::ShiftModifier;
    std::optional<ContactListKey> move;
    // Select All and the arrows are tested before the general refusal of modifiers because they
    // accept some. Shift must be the only modifier, so Shift+Down is taken while Ctrl+Shift+Down
    // falls through and returns false.
    if (key == Qt::Key_A && significant == Qt::ControlModifier) {
        move = ContactListKey::selectAll;
    } else if ((key == Qt::Key_Up || key == Qt::Key_Down) && (significant == Qt::NoModifier || shift)) {
        move = key == Qt::Key_Up ? ContactListKey::up : ContactListKey::down;
    } else if (significant != Qt::NoModifier) {
        return false;
    } else if (key == Qt::Key_Escape) {
        move = ContactListKey::escape;
    } else if (key == Qt::Key_Delete || key == Qt::Key_Backspace) {
        // Delete and Backspace copy the selected names and remove no friend. The key is claimed
        // even when nothing is selected.
        if (apply) copySelectedNames();
        return true;
    } else if (key == Qt::Key_Return || key == Qt::Key_Enter) {
        return true;
    } else {
        return false;
    }
    // The branches that get this far have all set move, which makes the dereference below valid.
    if (!apply) return true;
    const std::optional<ContactKeyOutcome> outcome = contactListKey(readSelection(), m_content.visibleIds, *move, shift);
    if (!outcome) return true;
    writeSelection(outcome->selection);
    if (outcome->reveal && m_list->rowWidget(contactRowKey(*outcome->reveal)))
        m_list->ensureVisible(contactRowKey(*outcome->reveal), outcome->movedDown ? 1.0 : 0.0, 150ms);
    return true;
}

// Copies the names of the multi-selection, then clears it together with the focused row; the
// single selected contact and the anchor stay as they are.
void ContactsPageDesktop::copySelectedNames() {
    // Held by value, because the provider is emptied below while the message still needs the
    // count.
    const QSet<QString> ids = *container().read(selectedContactsProvider);
    if (ids.isEmpty()) return;
    const std::shared_ptr<const QList<Friendship>> all = container().read(friendsProvider).state().valueOrNull();
    const QString text = selectedContactNames(all ? *all : QList<Friendship>(), ids);
    fireAndForget(copyTextResiliently(container(), QPointer<QWidget>(this), text), QStringLiteral("contacts copy names"));
    container().set(selectedContactsProvider, QSet<QString>());
    container().set(focusedContactRowProvider, std::optional<QString>());
    if (const std::shared_ptr<AppSnackService> snacks = *container().read(appSnackServiceProvider))
        snacks->showAppSnack(this, activeAppLocalizations().contactsCopiedNames(ids.size()), AppSnackType::success);
}

namespace {

// Takes values and guarded pointers, so its state outlives the call that started it. The anchor
// row may be deleted during the wait and is tested afterwards, while the shared pointer keeps the
// scheduler alive. The check mark appears only if the copy succeeded.
QCoro::Task<void> contactsCopyWithCheck(ProviderContainer* container, QPointer<QWidget> context, QPointer<QWidget> anchor,
                                std::shared_ptr<Scheduler> scheduler, QString text) {
    auto copying = copyTextResiliently(*container, context, std::move(text));
    const bool copied = co_await std::move(copying);
    if (copied && anchor) showInAnchorCheck(anchor, *scheduler);
}

// Finds the id of the user's chat with themselves and routes to it. The profile repository is held
// by shared pointer across the wait because resolveSelfChatId() gets only a raw one. The container
// is used again after the wait, so that object must outlive the task.
QCoro::Task<void> contactsOpenSelfChat(ProviderContainer* container, QString me) {
    ChatListNotifier* chats = &container->read(chatListProvider);
    const std::shared_ptr<ProfileRepository> profiles = *container->read(profileRepositoryProvider);
    auto resolving = resolveSelfChatId(chats, profiles.get());
    const QString chatId = co_await std::move(resolving);
    if (chatId.isEmpty() || container->isDisposed()) co_return;
    const std::shared_ptr<AppRouter> router = *container->read(appRouterProvider);
    if (!router) co_return;
    // Percent-encoding keeps spaces and signs such as & in the title from breaking the query, and
    // its output is ASCII, so fromLatin1() loses nothing. Chat c7, user u1 and the title Notes to
    // Self give /chat/c7?name=Notes%20to%20Self&peerId=u1.
    router->go(QStringLiteral("/chat/") + chatId + QStringLiteral("?name=") +
               QString::fromLatin1(QUrl::toPercentEncoding(activeAppLocalizations().chatSelfChatTitle())) +
               QStringLiteral("&peerId=") + me);
}

}  // namespace

// The check mark appears at anchor; a null one, as when the row has no widget any more, falls back
// to the page itself.
void ContactsPageDesktop::copyText(const QString& text, QWidget* anchor) {
    fireAndForget(contactsCopyWithCheck(&container(), this, anchor ? anchor : this, *container().read(schedulerProvider), text),
                  QStringLiteral("contacts copy"));
}

// Looks the id up again because the rows shown can lag behind m_friends while name keys are being
// computed. A friend who has left the list in the meantime gets no menu.
void ContactsPageDesktop::openRowMenu(const QString& userId, QPointF globalPosition) {
    const std::shared_ptr<ContextMenuService> menus = *container().read(contextMenuServiceProvider);
    if (!menus || !m_friends) return;
    const auto found = std::find_if(m_friends->begin(), m_friends->end(), [&](const Friendship& f) { return f.id == userId; });
    if (found == m_friends->end()) return;
    // Copied out because m_friends can be replaced while the menu is open, which could leave the
    // iterator dangling.
    const QString name = found->displayName();
    const AppLocalizations& l10n = activeAppLocalizations();
    QPointer<ContactsPageDesktop> self(this);
    QList<ContextMenuItem> items;
    const QSet<QString> selection = *container().read(selectedContactsProvider);
    // The bulk entry is offered only on a row of the multi-selection. With u1 and u2 selected, a
    // right click on u2 offers it with a count of 2, while one on u3 shows just the single-contact
    // entries.
    if (!selection.isEmpty() && selection.contains(userId)) {
        ContextMenuItem bulk;
        bulk.label = l10n.contactsCopySelectedNames(selection.size());
        bulk.onTap = [self] {
            if (self) self->copySelectedNames();
        };
        items.append(bulk);
        items.append(ContextMenuItem::separator());
    }
    ContextMenuItem view;
    view.label = l10n.contactsViewProfile();
    view.onTap = [self, userId] {
        if (self) self->openProfile(userId);
    };
    items.append(view);
    // Finds the row when an entry is tapped, not when the menu opens, since the list may have
    // dropped the widget in between. copyText() accepts the null this can give.
    const auto anchorOf = [self, userId]() -> QWidget* { return self ? self->m_list->rowWidget(contactRowKey(userId)) : nullptr; };
    ContextMenuItem copyName;
    copyName.label = l10n.chatCopyName();
    copyName.onTap = [self, name, anchorOf] {
        if (self) self->copyText(name, anchorOf());
    };
    items.append(copyName);
    ContextMenuItem copyId;
    copyId.label = l10n.contactsCopyId();
    copyId.onTap = [self, userId, anchorOf] {
        if (self) self->copyText(userId, anchorOf());
    };
    items.append(copyId);
    fireAndForget(menus->showDesktopContextMenu(this, globalPosition, std::move(items)), QStringLiteral("contacts row menu"));
}

void ContactsPageDesktop::openNotesToSelf() {
    const QString me = *container().read(currentUserIdProvider);
    // The user id becomes the route's peerId, so without one nothing is opened.
    if (me.isEmpty()) return;
    fireAndForget(contactsOpenSelfChat(&container(), me), QStringLiteral("contacts notes to self"));
}

void ContactsPageDesktop::openFriendRequests() {
    fireAndForget(pushAsModal(container(), this, new FriendRequestsPageDesktop(container()),
                              activeAppLocalizations().contactsNewFriends()),
                  QStringLiteral("contacts new friends"));
}

void ContactsPageDesktop::openRegisterAgent() {
    // Takes a copy of the function and tests it in one step, so an empty opener is skipped instead
    // of called.
    if (const ContactsPageOpener open = *container().read(contactsRegisterAgentOpenerProvider)) open(this);
}

void ContactsPageDesktop::openProfile(const QString& userId) {
    fireAndForget(pushAsModal(container(), this, new UserProfilePage(container(), userId),
                              activeAppLocalizations().profileModalTitle()),
                  QStringLiteral("contacts view details"));
}

// Passes no parent, so the caller has to place the page in a widget tree or delete it.
QWidget* ContactsPage(ProviderContainer& container) { return new ContactsPageDesktop(container); }

}  // namespace ostrel
