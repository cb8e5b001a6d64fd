/*
 * Builds the pages for finding a user, sending a friend request, listing incoming requests and
 * answering one. Constructors lay out the fixed parts, and render() reads the providers and
 * replaces the parts that depend on them; pages after the search page keep a key of what is shown
 * and skip the rebuild when it is unchanged. Sending and answering run as static coroutines that
 * hold the page through a QPointer, so a page closed during the wait is noticed before it is
 * touched. A flag set before the coroutine starts blocks a second click. A sent request is marked
 * in sentFriendRequestsProvider, which the search results and the contact page both watch.
 */
#include "app/features/contacts/presentation/friend_request_pages.h"

#include "app/core/providers/auth_notifier.h"
#include "app/core/providers/current_user_id_provider.h"
#include "app/core/providers/shell_service_providers.h"
#include "app/core/providers/user_cache.h"
#include "app/core/providers/user_profile_providers.h"
#include "app/core/router/modal_navigation.h"
#include "app/core/services/shell/app_snack_service.h"
#include "app/core/theme/theme_context.h"
#include "app/core/utils/time_labels.h"
#include "app/core/widgets/app_button.h"
#include "app/core/widgets/app_icon_names.h"
#include "app/core/widgets/async_views.h"
#include "app/core/widgets/avatars.h"
#include "app/core/widgets/brand_widgets.h"
#include "app/core/widgets/progress_indicators.h"
#include "app/core/widgets/search_fields.h"
#include "app/core/widgets/theme_follow.h"
#include "app/core/widgets/themed_parts.h"
#include "app/features/contacts/logic/friends_notifier.h"
#include "app/features/contacts/logic/sent_friend_requests_notifier.h"
#include "app/features/contacts/logic/user_search_notifier.h"
#include "app/features/contacts/presentation/contacts_kit.h"
#include "app/features/contacts/presentation/user_profile_page.h"
#include "app/framework/async/event_loop.h"
#include "app/framework/async/fire_and_forget.h"
#include "app/framework/state/providers.h"
#include "app/framework/time/time_providers.h"
#include "app/l10n/app_localizations.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QVBoxLayout>

namespace ostrel {

namespace {

// The avatar lets mouse events through, so a click on the picture reaches the row beneath it. The
// user id serves as toneKey, which keeps that key the same when the name changes.
QWidget* requestAvatar(ProviderContainer& container, const QString& name, const QString& url, bool isAgent,
                       const QString& id, qreal size) {
    UnifiedAvatarOptions options;
    options.name = name;
    options.isAgent = isAgent;
    options.size = size;
    options.avatarUrl = url;
    options.toneKey = id;
    auto* avatar = new UnifiedAvatar(container, options);
    avatar->setAttribute(Qt::WA_TransparentForMouseEvents);
    return avatar;
}

/// A name with the agent badge beside it.
QWidget* requestNameLine(const QString& name, bool isAgent, const AppTextStyle& style, int maxLines, bool centred) {
    // With maxLines of 1 the label does not wrap. With more it wraps and its height is capped, so
    // longer names are cut off rather than stretching the row.
    auto* line = new QWidget;
    auto* row = new QHBoxLayout(line);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    auto* label = contactsLabel(name, style, &AppPalette::textPrimary, line);
    label->setObjectName(QStringLiteral("requestName"));
    label->setWordWrap(maxLines > 1);
    // The 4 extra pixels are slack around the text: with a line spacing of 20 and two lines the
    // cap is 20 * 2 + 4 = 44.
    if (maxLines > 1) label->setMaximumHeight(label->fontMetrics().lineSpacing() * maxLines + 4);
    // Centring comes from equal stretches on both sides of the label and badge. Otherwise the
    // label itself takes stretch and starts at the left edge.
    if (centred) row->addStretch(1);
    row->addWidget(label, centred ? 0 : 1);
    if (isAgent) row->addWidget(new AgentBadge(activeAppLocalizations().agentKindGeneric(), line), 0, Qt::AlignVCenter);
    row->addStretch(1);
    return line;
}

/// A small pill: "Sent".
class FriendSentPill final : public QLabel {
public:
    explicit FriendSentPill(const QString& text, QWidget* parent = nullptr) : QLabel(text, parent) {
        setObjectName(QStringLiteral("sentPill"));
        setContentsMargins(10, 3, 10, 3);
        styleContactsText(this, AppTextStyles::bodySmall(), &AppPalette::textSecondary);
    }

protected:
    // The background goes first and the label's own text on top of it. The painter must end before
    // QLabel::paintEvent, which opens its own painter on the same widget, and a widget takes one
    // active painter at a time.
    void paintEvent(QPaintEvent* event) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(ThemeContext::instance().palette().surfaceMuted);
        // A radius of half the height turns the short sides into half circles, whatever height the
        // font gives the label.
        painter.drawRoundedRect(QRectF(rect()), height() / 2.0, height() / 2.0);
        painter.end();
        QLabel::paintEvent(event);
    }
};

/// A pointer-only row that runs `onTap` on a click.
class FriendTapRow final : public QWidget {
public:
    explicit FriendTapRow(std::function<void()> onTap, QWidget* parent = nullptr) : QWidget(parent), m_onTap(std::move(onTap)) {
        setAttribute(Qt::WA_Hover);
        setCursor(Qt::PointingHandCursor);
    }

protected:
    // The click counts on release, and only with the left button and the pointer still inside, so
    // dragging off the row cancels it.
    void mouseReleaseEvent(QMouseEvent* event) override {
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && m_onTap) {
            // The callback is copied before the call because it may cause this row to be deleted;
            // the copy on the stack keeps the running function and its captures alive.
            const auto action = m_onTap;
            action();
        }
    }
    void paintEvent(QPaintEvent*) override {
        if (!underMouse()) return;
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(ThemeContext::instance().palette().inkHover);
        painter.drawRoundedRect(QRectF(rect()).adjusted(4, 2, -4, -2), 8, 8);
    }
    // paintEvent reads underMouse() at paint time, so entering and leaving must each ask for a
    // repaint or the highlight would lag behind the pointer.
    bool event(QEvent* e) override {
        if (e->type() == QEvent::HoverEnter || e->type() == QEvent::HoverLeave) update();
        return QWidget::event(e);
    }

private:
    std::function<void()> m_onTap;
};

// Also serves as the "user not found" header of the contact page, not just for search messages.
QLabel* centredHint(const QString& text) {
    auto* hint = contactsLabel(text, AppTextStyles::bodyMedium(), &AppPalette::textTertiary);
    hint->setObjectName(QStringLiteral("searchHint"));
    hint->setAlignment(Qt::AlignCenter);
    hint->setWordWrap(true);
    return hint;
}

// Filling the background makes Qt paint the Window colour, so that one role is set from the theme
// and the rest of the page's palette is kept. The lambda goes through followTheme so that the
// colour is not fixed at construction.
void paintPageCanvas(QWidget* page) {
    page->setAutoFillBackground(true);
    followTheme(page, [page] {
        QPalette colours = page->palette();
        colours.setColor(QPalette::Window, ThemeContext::instance().palette().canvas);
        page->setPalette(colours);
    });
}

}  // namespace

// ---- AddFriendPageDesktop -----------------------------------------------------------------------

AddFriendPageDesktop::AddFriendPageDesktop(ProviderContainer& container, QWidget* parent) : ConsumerWidget(container, parent) {
    setObjectName(QStringLiteral("addFriendPage"));
    paintPageCanvas(this);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto* strip = new QWidget;
    auto* stripLayout = new QVBoxLayout(strip);
    stripLayout->setContentsMargins(12, 8, 12, 8);
    m_search = new DesktopSearchField(activeAppLocalizations().contactsSearchHint(), icons::kSearch, false);
    m_search->lineEdit()->setObjectName(QStringLiteral("add-friend-search-desktop"));
    stripLayout->addWidget(m_search);
    column->addWidget(strip);
    column->addWidget(new ThemedDivider(0));
    auto* bodyHost = new QWidget;
    m_bodyLayout = new QVBoxLayout(bodyHost);
    m_bodyLayout->setContentsMargins(0, 0, 0, 0);
    column->addWidget(bodyHost, 1);
    // Each edit stores a new delayed search in m_debounce in place of the earlier one. The text is
    // read when the timer fires, not when it is set, so the search uses what the field holds by
    // then.
    connect(m_search->lineEdit(), &QLineEdit::textChanged, this, [this](const QString&) {
        if (this->container().isDisposed()) return;
        m_debounce = (*this->container().read(schedulerProvider))->singleShot(kSearchDelay, this, [this] {
            if (this->container().isDisposed()) return;
            fireAndForget(this->container().read(userSearchProvider).search(m_search->lineEdit()->text()),
                          QStringLiteral("add friend search"));
        });
        // Rendering at once, ahead of the delayed search, lets render() look at the new text right
        // away: clearing the field can bring back the prompt without waiting for kSearchDelay.
        renderNow();
    });
    // After the first frame and once more after the next: the sheet may still be taking focus.
    QPointer<AddFriendPageDesktop> self(this);
    postMicrotask(this, [self] {
        if (self && self->isVisible()) self->m_search->lineEdit()->setFocus();
        postMicrotask(self, [self] {
            if (self && self->isVisible()) self->m_search->lineEdit()->setFocus();
        });
    });
}

QLineEdit* AddFriendPageDesktop::searchField() const { return m_search->lineEdit(); }

// Empty while results or the loading view are shown, since m_hint is set only when the body is a
// message.
QString AddFriendPageDesktop::hint() const { return m_hint ? m_hint->text() : QString(); }

// Deletes the previous body at once, along with its rows and buttons, so pointers into it must be
// dropped first; render() clears m_hint for this reason. The layout then gives the new body its
// parent.
void AddFriendPageDesktop::setBody(QWidget* body) {
    delete m_body;
    m_body = body;
    m_bodyLayout->addWidget(body);
}

// The states are tested in a fixed order: first load, error, blank field, no hits, results. All
// three providers are watched before the first early return, so the page depends on the same ones
// whichever branch it takes.
void AddFriendPageDesktop::render() {
    const UserSearchState state = watch(userSearchProvider).state();
    const QSet<QString> sent = watch(sentFriendRequestsProvider).state();
    const QString me = *watch(currentUserIdProvider);
    const AppLocalizations& l10n = activeAppLocalizations();
    m_shownIds.clear();
    m_hint = nullptr;
    // The loading view appears only when there is no value yet. During a later search the earlier
    // results stay on screen instead of flickering to a spinner.
    if (state.isLoading() && !state.hasValue()) {
        setBody(new AppLoadingView(24));
        return;
    }
    if (state.hasError()) {
        m_hint = centredHint(l10n.contactsSearchFailed());
        setBody(m_hint);
        return;
    }
    // The text is checked besides the search state because results of the last search may still be
    // held after the field is cleared. Text of spaces alone counts as blank.
    if (m_search->lineEdit()->text().trimmed().isEmpty()) {
        m_hint = centredHint(l10n.contactsSearchPrompt());
        setBody(m_hint);
        return;
    }
    // The signed-in user is left out of the results, so a search that finds only oneself ends in
    // the "no results" message.
    QList<SearchResult> hits;
    if (const auto value = state.valueOrNull())
        for (const SearchResult& hit : *value)
            if (hit.id != me) hits.append(hit);
    if (hits.isEmpty()) {
        m_hint = centredHint(l10n.contactsSearchNoResults());
        setBody(m_hint);
        return;
    }
    const auto [scroll, list, rows] = makeScrolledRows({0, 4, 0, 4});
    QPointer<AddFriendPageDesktop> self(this);
    for (qsizetype i = 0; i < hits.size(); ++i) {
        const SearchResult& hit = hits[i];
        m_shownIds.append(hit.id);
        // The divider goes between rows, not before the first. Its 76 matches where the name
        // starts: 16 left margin + 48 avatar + 12 spacing.
        if (i > 0) rows->addWidget(new ThemedDivider(76, list));
        auto* row = new QWidget(list);
        row->setObjectName(QStringLiteral("searchRow-") + hit.id);
        auto* line = new QHBoxLayout(row);
        line->setContentsMargins(16, 10, 16, 10);
        line->setSpacing(12);
        line->addWidget(requestAvatar(container(), hit.nickname, hit.avatarUrl, hit.isAgent(), hit.id, 48));
        line->addWidget(requestNameLine(hit.nickname, hit.isAgent(), AppTextStyles::bodyLarge(), 1, false), 1);
        // Because the set of sent requests is watched, a request marked on the contact page turns
        // this row's button into the pill at the next render.
        if (sent.contains(hit.id)) {
            line->addWidget(new FriendSentPill(l10n.contactsRequestSentBadge(), row));
        } else {
            // The id is copied into the callback because `hit` refers to a list local to render(),
            // which is gone by the time of a click.
            auto* add = AppButton::primary(l10n.contactsAdd(), [self, id = hit.id] {
                if (self) self->openAddContact(id);
            }, {.size = AppButtonSize::small}, row);
            add->setObjectName(QStringLiteral("addButton"));
            line->addWidget(add);
        }
        rows->addWidget(row);
    }
    rows->addStretch(1);
    scroll->setWidget(list);
    setBody(scroll);
}

void AddFriendPageDesktop::openAddContact(const QString& userId) {
    fireAndForget(pushModalSubPage(container(), PageContext{this, this}, new AddContactPage(container(), userId),
                                   activeAppLocalizations().contactsAddContactTitle()),
                  QStringLiteral("add friend open contact"));
}

// ---- AddContactPage -----------------------------------------------------------------------------

AddContactPage::AddContactPage(ProviderContainer& container, QString userId, std::optional<QString> greeting,
                               QWidget* parent)
    : ConsumerWidget(container, parent), m_userId(std::move(userId)), m_preset(std::move(greeting)) {
    setObjectName(QStringLiteral("addContactPage"));
    paintPageCanvas(this);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(16);
    // The header and action hosts stay in place for the life of the page while render() swaps
    // their contents, so the greeting between them keeps its text and cursor.
    m_headerHost = new QWidget;
    m_headerLayout = new QVBoxLayout(m_headerHost);
    m_headerLayout->setContentsMargins(0, 0, 0, 0);
    column->addWidget(m_headerHost);

    const AppLocalizations& l10n = activeAppLocalizations();
    column->addWidget(contactsLabel(l10n.contactsRequestGreetingLabel(), AppTextStyles::bodySmall(), &AppPalette::textSecondary));
    m_greeting = new QPlainTextEdit;
    m_greeting->setObjectName(QStringLiteral("greeting"));
    const int line = m_greeting->fontMetrics().lineSpacing();
    // The field is kept between two and five lines high plus 16 pixels: with a line spacing of 18
    // that is 52 to 106.
    m_greeting->setMinimumHeight(line * 2 + 16);
    m_greeting->setMaximumHeight(line * 5 + 16);
    // The self-introduction is used only when no greeting was passed in. A greeting passed as an
    // empty string leaves the field empty, and friendRequestGreeting() fills in at sending time.
    // The text is cut to the limit here because the handler below is not connected yet.
    m_greeting->setPlainText(m_preset.value_or(selfIntroduction()).left(kGreetingMaxLength));
    // The field stops at the limit: what is typed or pasted beyond it never shows.
    connect(m_greeting, &QPlainTextEdit::textChanged, this, [this] {
        const QString text = m_greeting->toPlainText();
        // This test also ends the recursion: setPlainText below emits textChanged again, and that
        // nested call finds the shortened text and returns.
        if (text.size() <= kGreetingMaxLength) return;
        QTextCursor cursor = m_greeting->textCursor();
        // The text is cut at its end, not at the cursor, so typing in the middle of a full field
        // pushes out the last characters. The cursor stays put unless it lies past the cut: with a
        // limit of 50, position 10 stays 10 and position 70 becomes 50.
        const int position = std::min(cursor.position(), kGreetingMaxLength);
        m_greeting->setPlainText(text.left(kGreetingMaxLength));
        // setPlainText resets the cursor, so a fresh one is fetched before the saved position is
        // restored.
        cursor = m_greeting->textCursor();
        cursor.setPosition(position);
        m_greeting->setTextCursor(cursor);
    });
    column->addWidget(m_greeting);
    m_actionHost = new QWidget;
    auto* actionLayout = new QVBoxLayout(m_actionHost);
    actionLayout->setContentsMargins(0, 8, 0, 0);
    column->addWidget(m_actionHost);
    column->addStretch(1);
}

AppButton* AddContactPage::primaryButton() const { return m_primary; }

QLabel* AddContactPage::ownCodeNote() const { return m_ownNote; }

// Prefers the nickname, then the username. With no signed-in user, or with both names empty, it
// returns the default greeting that carries no name.
QString AddContactPage::selfIntroduction() const {
    const AuthState& auth = container().read(authProvider).state();
    QString name;
    if (auth.user) name = auth.user->nickname.isEmpty() ? auth.user->username : auth.user->nickname;
    const AppLocalizations& l10n = activeAppLocalizations();
    return name.isEmpty() ? l10n.contactsDefaultGreeting() : l10n.contactsGreetingSelfIntro(name);
}

// A field left blank or holding only whitespace still sends a greeting, the self-introduction;
// other text is sent without its outer whitespace.
QString AddContactPage::friendRequestGreeting() const {
    const QString typed = m_greeting->toPlainText().trimmed();
    return typed.isEmpty() ? selfIntroduction() : typed;
}

// Updates the header and the action area separately, each behind its own key. A profile arriving
// late therefore leaves a button that is showing progress alone, and a change of button does not
// rebuild the avatar.
void AddContactPage::render() {
    const AppLocalizations& l10n = activeAppLocalizations();
    const AsyncValue<UserProfile> live = watch(userProfileProvider(m_userId));
    const std::shared_ptr<UserCache> users = *watch(userCacheProvider);
    const QString me = *watch(currentUserIdProvider);
    const FriendListState& friends = watch(friendsProvider).state();
    // m_sent covers a request sent from this very page, and the shared set covers those marked
    // elsewhere; either one is enough.
    const bool pending = m_sent || watch(sentFriendRequestsProvider).state().contains(m_userId);
    std::optional<UserProfile> profile = live.hasValue() ? std::optional<UserProfile>(live.value()) : std::nullopt;
    // Until the live profile has a value, the cached one fills the header, so a known user appears
    // without a spinner.
    if (!profile && users) profile = users->peekProfile(m_userId);

    // A failed load counts as failed only while no new attempt is running; during a retry the key
    // is "loading" again. Once a profile exists the key holds the fields the header draws, so a
    // change in one of them causes a rebuild.
    QString headerKey = !profile ? (live.hasError() && !live.isLoading() ? QStringLiteral("failed") : QStringLiteral("loading"))
                                 : profile->nickname + QLatin1Char('\n') + profile->avatarUrl + QLatin1Char('\n') +
                                       profile->bio + profile->type;
    if (headerKey != m_headerKey) {
        m_headerKey = headerKey;
        delete m_header;
        QWidget* header = nullptr;
        if (!profile && headerKey == QLatin1String("loading")) {
            header = new AppLoadingView(24);
        } else if (!profile) {
            header = centredHint(l10n.contactsUserNotFound());
        } else {
            header = new QWidget;
            auto* column = new QVBoxLayout(header);
            column->setSpacing(8);
            const QString name = profile->nickname.isEmpty() ? l10n.contactsUnnamed() : profile->nickname;
            // The avatar gets the nickname as it is, even when empty, while the name line shows
            // the "unnamed" text in its place.
            column->addWidget(requestAvatar(container(), profile->nickname, profile->avatarUrl, profile->isAgent(), m_userId, 72), 0,
                              Qt::AlignHCenter);
            column->addWidget(requestNameLine(name, profile->isAgent(), AppTextStyles::titleLarge(), 2, true));
            if (!profile->bio.isEmpty()) {
                auto* bio = contactsLabel(profile->bio, AppTextStyles::bodyMedium(), &AppPalette::textSecondary, header);
                bio->setWordWrap(true);
                bio->setAlignment(Qt::AlignHCenter);
                column->addWidget(bio);
            }
        }
        m_header = header;
        m_headerLayout->addWidget(header);
    }

    bool isFriend = false;
    // While the friend list is loading without a value, or has failed, the user counts as not a
    // friend, and the action falls through to pending or add.
    if (!friends.hasError())
        if (const auto list = friends.valueOrNull())
            isFriend = std::any_of(list->begin(), list->end(), [&](const Friendship& f) { return f.id == m_userId; });
    // The first match wins. If a request was sent and the user has since become a friend, both
    // isFriend and pending are true and the page offers the profile instead of "request sent".
    const QString actionKey = m_userId == me ? QStringLiteral("own")
                              : isFriend     ? QStringLiteral("friend")
                              : pending      ? QStringLiteral("pending")
                                             : QStringLiteral("add");
    if (actionKey == m_actionKey) {
        // With the key unchanged the button is kept and only its progress state is brought up to
        // date. This is what stops the spinner after a failed send, where the key stays "add".
        if (m_primary && actionKey == QLatin1String("add")) m_primary->setLoading(m_sending);
        return;
    }
    m_actionKey = actionKey;
    // The old button and note are both removed before either is created, since the page shows one
    // or the other, never both.
    delete m_primary;
    delete m_ownNote;
    QPointer<AddContactPage> self(this);
    if (actionKey == QLatin1String("own")) {
        m_ownNote = contactsLabel(l10n.contactsOwnQrCode(), AppTextStyles::bodyMedium(), &AppPalette::textTertiary);
        m_ownNote->setAlignment(Qt::AlignHCenter);
        m_actionHost->layout()->addWidget(m_ownNote);
        return;
    }
    if (actionKey == QLatin1String("friend")) {
        m_primary = AppButton::primary(l10n.contactsViewProfile(), [self] {
            if (!self) return;
            fireAndForget(pushModalSubPage(self->container(), PageContext{self.data(), self.data()},
                                           new UserProfilePage(self->container(), self->m_userId),
                                           activeAppLocalizations().profileModalTitle()),
                          QStringLiteral("add contact view details"));
        }, {.size = AppButtonSize::medium});
    } else if (actionKey == QLatin1String("pending")) {
        // The button serves as a status label here: it has no callback and is disabled.
        m_primary = AppButton::primary(l10n.contactsRequestSent(), nullptr, {.size = AppButtonSize::medium});
        m_primary->setEnabled(false);
    } else {
        // The button may be created while a send is running, for instance when the key returns to
        // "add", so it takes its progress state from m_sending.
        m_primary = AppButton::primary(l10n.contactsAddFriend(), [self] {
            if (self) self->sendRequest();
        }, {.loading = m_sending, .size = AppButtonSize::medium});
    }
    m_primary->setObjectName(QStringLiteral("addContactPrimary"));
    m_actionHost->layout()->addWidget(m_primary);
}

void AddContactPage::sendRequest() {
    // m_sending blocks a second request during the wait, and m_sent blocks further ones from this
    // page after a success. A failure sets neither for good, so the user can try again.
    if (m_sending || m_sent) return;
    m_sending = true;
    if (m_primary) m_primary->setLoading(true);
    fireAndForget(runSend(this, &container(), m_userId, friendRequestGreeting()), QStringLiteral("add contact send"));
}

// The id and greeting are taken by value so that they live in the coroutine across the wait;
// references into the page could dangle. The container is a plain pointer and must outlive the
// wait.
QCoro::Task<void> AddContactPage::runSend(QPointer<AddContactPage> self, ProviderContainer* container, QString userId,
                                          QString greeting) {
    auto sending = container->read(friendRequestsProvider).sendRequest(userId, greeting);
    const SendRequestOutcome outcome = co_await std::move(sending);
    // After the wait the page may have been closed or the container disposed, so nothing of either
    // is used before this check. A request that succeeded after the page closed is therefore not
    // marked as sent here.
    if (!self || container->isDisposed()) co_return;
    const AppLocalizations& l10n = activeAppLocalizations();
    const PageContext page{self.data(), self.data()};
    switch (outcome) {
    case SendRequestOutcome::sent:
        self->m_sent = true;
        // Marking the shared set, besides m_sent, lets other pages know about the request; m_sent
        // belongs to this page alone.
        container->read(sentFriendRequestsProvider).mark(userId);
        showPageSnack(*container, page, l10n.contactsRequestSent(), AppSnackType::success);
        break;
    case SendRequestOutcome::networkError:
        showPageSnack(*container, page, l10n.contactsSendRequestNetworkError(), AppSnackType::error);
        break;
    case SendRequestOutcome::rejected:
        showPageSnack(*container, page, l10n.contactsSendFailed(), AppSnackType::error);
        break;
    }
    // The flag must be cleared before rendering, because render() copies it to the button. After a
    // success the key moves from "add" to "pending" and the button is replaced; after a failure
    // the same button becomes usable again.
    self->m_sending = false;
    self->renderNow();
}

// ---- FriendRequestsPageDesktop ------------------------------------------------------------------

namespace {

/// One request: the sender's picture and name (the request's, else the profile's), the greeting.
class FriendRequestRow final : public ConsumerWidget {
public:
    FriendRequestRow(ProviderContainer& container, FriendRequest request, std::function<void()> onTap, QWidget* parent)
        : ConsumerWidget(container, parent), m_request(std::move(request)) {
        setObjectName(QStringLiteral("requestRow-") + m_request.id);
        auto* column = new QVBoxLayout(this);
        column->setContentsMargins(0, 0, 0, 0);
        m_tap = new FriendTapRow(std::move(onTap), this);
        // This layout stays with the tap row while render() replaces the widgets in it, so the
        // click callback need not be set up again.
        m_line = new QHBoxLayout(m_tap);
        m_line->setContentsMargins(16, 10, 16, 10);
        m_line->setSpacing(12);
        column->addWidget(m_tap);
    }
    QString shownName() const { return m_name; }

protected:
    void render() override {
        // Name and avatar fall back to the profile independently: a request with a name but no
        // picture shows its own name with the profile's avatar. The agent mark comes from the
        // profile alone, so it can appear later than the name.
        const AsyncValue<UserProfile> profile = watch(userProfileProvider(m_request.fromUserId));
        const UserProfile p = profile.hasValue() ? profile.value() : UserProfile{};
        const QString peerName = m_request.peer ? m_request.peer->nickname : QString();
        const QString peerAvatar = m_request.peer ? m_request.peer->avatarUrl : QString();
        const QString name = !peerName.isEmpty() ? peerName : p.nickname;
        const QString avatar = !peerAvatar.isEmpty() ? peerAvatar : p.avatarUrl;
        // The key is never empty: with no name, no avatar and no profile it is a newline followed
        // by "p". It thus differs from the initial empty m_key, and the first render always builds
        // the row.
        const QString key = name + QLatin1Char('\n') + avatar + (p.isAgent() ? u'a' : u'p');
        if (key == m_key) return;
        m_key = key;
        m_name = name;
        // takeAt hands the layout item to the caller but leaves its widget a child of the row, so
        // both must be deleted or the old avatar and texts would remain behind the new ones.
        while (QLayoutItem* item = m_line->takeAt(0)) {
            delete item->widget();
            delete item;
        }
        m_line->addWidget(requestAvatar(container(), name, avatar, p.isAgent(), m_request.fromUserId, 48), 0, Qt::AlignTop);
        auto* texts = new QVBoxLayout;
        texts->setSpacing(2);
        texts->addWidget(requestNameLine(name, p.isAgent(), AppTextStyles::bodyLarge(), 2, false));
        if (!m_request.greeting.isEmpty()) {
            auto* greeting = contactsLabel(m_request.greeting, AppTextStyles::bodySmall(), &AppPalette::textTertiary);
            greeting->setWordWrap(true);
            texts->addWidget(greeting);
        }
        auto* holder = new QWidget;
        // The texts cover most of the row's width, so without this flag they could take the clicks
        // meant for the tap row.
        holder->setAttribute(Qt::WA_TransparentForMouseEvents);
        holder->setLayout(texts);
        m_line->addWidget(holder, 1);
    }

private:
    FriendRequest m_request;
    FriendTapRow* m_tap;
    QHBoxLayout* m_line;
    QString m_key;
    QString m_name;
};

}  // namespace

FriendRequestsPageDesktop::FriendRequestsPageDesktop(ProviderContainer& container, QWidget* parent)
    : ConsumerWidget(container, parent) {
    setObjectName(QStringLiteral("friendRequestsPage"));
    paintPageCanvas(this);
    m_layout = new QVBoxLayout(this);
    m_layout->setContentsMargins(0, 0, 0, 0);
    QPointer<FriendRequestsPageDesktop> self(this);
    // The load is put off until the constructor has finished, and the page and container are
    // checked again because either may be gone by then.
    postMicrotask(this, [self] {
        if (self && !self->container().isDisposed())
            fireAndForget(self->container().read(friendRequestsProvider).load(), QStringLiteral("friend requests reload"));
    });
}

void FriendRequestsPageDesktop::render() {
    const FriendRequestListState state = *watch(visibleFriendRequestsProvider);
    const auto requests = state.valueOrNull();
    QStringList ids;
    if (requests)
        for (const FriendRequest& r : *requests) ids.append(r.id);
    // Together with the ids, these two flags tell apart the views that have no rows. Loading gives
    // true/false, an error without a list gives false/false, and an empty list gives false/true.
    const bool loading = !requests && !state.hasError();
    const bool empty = requests && requests->isEmpty();
    // Rows are rebuilt only when the ids, their order or the kind of view change. With the same
    // ids the existing rows stay and follow the sender profiles themselves, since each row watches
    // its own. m_body is null before the first render, which forces a build.
    if (m_body && ids == m_shownIds && loading == m_shownLoading && empty == m_shownEmpty) return;
    m_shownIds = ids;
    m_shownLoading = loading;
    m_shownEmpty = empty;
    delete m_body;
    const AppLocalizations& l10n = activeAppLocalizations();
    QPointer<FriendRequestsPageDesktop> self(this);
    // An error replaces the list only when there is no list to show; if a reload fails and the
    // state still holds requests, the rows stay.
    if (!requests) {
        m_body = state.hasError() ? static_cast<QWidget*>(new ErrorState([self] {
                     if (self) fireAndForget(self->container().read(friendRequestsProvider).load(), QStringLiteral("friend requests retry"));
                 }))
                                  : new AppLoadingView(24);
    } else if (requests->isEmpty()) {
        m_body = new EmptyState(icons::kGroupAdd, l10n.contactsNoFriendRequests());
    } else {
        const auto [scroll, list, rows] = makeScrolledRows({0, 4, 0, 4});
        for (const FriendRequest& request : *requests) {
            // The request is captured by value because the list it comes from ends with this
            // render, while the click comes later.
            rows->addWidget(new FriendRequestRow(container(), request, [self, request] {
                if (self) self->openRequest(request);
            }, list));
        }
        rows->addStretch(1);
        scroll->setWidget(list);
        m_body = scroll;
    }
    m_layout->addWidget(m_body);
}

void FriendRequestsPageDesktop::openRequest(const FriendRequest& request) {
    fireAndForget(pushModalSubPage(container(), PageContext{this, this}, new FriendRequestDetailPage(container(), request),
                                   activeAppLocalizations().contactsRequestDetailTitle()),
                  QStringLiteral("friend request detail"));
}

// ---- FriendRequestDetailPage --------------------------------------------------------------------

FriendRequestDetailPage::FriendRequestDetailPage(ProviderContainer& container, FriendRequest request, QWidget* parent)
    : ConsumerWidget(container, parent), m_request(std::move(request)) {
    setObjectName(QStringLiteral("friendRequestDetailPage"));
    paintPageCanvas(this);
    const AppLocalizations& l10n = activeAppLocalizations();
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(20, 20, 20, 20);
    column->setSpacing(12);
    m_headerHost = new ContactsCard;
    // Relies on ContactsCard having a QVBoxLayout as its layout. The cast is unchecked, so a
    // different layout type there would be undefined behaviour here.
    m_headerLayout = static_cast<QVBoxLayout*>(m_headerHost->layout());
    column->addWidget(m_headerHost);
    // The greeting, details and buttons are built once here because they come from the request,
    // which the page holds as its own copy. Without a greeting the whole card is left out.
    if (!m_request.greeting.isEmpty()) {
        auto* card = new ContactsCard;
        auto* inner = new QWidget(card);
        auto* texts = new QVBoxLayout(inner);
        texts->setContentsMargins(20, 12, 20, 12);
        texts->addWidget(contactsLabel(l10n.contactsRequestGreetingLabel(), AppTextStyles::bodySmall(), &AppPalette::textSecondary));
        auto* greeting = contactsLabel(m_request.greeting, AppTextStyles::bodyMedium(), &AppPalette::textPrimary);
        greeting->setObjectName(QStringLiteral("requestGreeting"));
        greeting->setWordWrap(true);
        texts->addWidget(greeting);
        card->addRow(inner);
        column->addWidget(card);
    }
    auto* info = new ContactsCard;
    const auto infoLine = [info](const QString& label, const QString& value) {
        auto* row = new QWidget(info);
        auto* line = new QHBoxLayout(row);
        line->setContentsMargins(20, 12, 20, 12);
        line->addWidget(contactsLabel(label, AppTextStyles::bodyMedium(), &AppPalette::textSecondary, row));
        line->addStretch(1);
        line->addWidget(contactsLabel(value, AppTextStyles::bodyMedium(), &AppPalette::textPrimary, row));
        info->addRow(row);
    };
    infoLine(l10n.commonImId(), m_request.fromUserId);
    // A request without a creation time gets neither the divider nor the time row. The label is
    // worked out from the clock once, when the page is built, and does not advance while it stays
    // open.
    if (m_request.createdAt) {
        info->addRow(new ThemedDivider(20, info));
        infoLine(l10n.contactsRequestTimeLabel(),
                 formatLastSeen(m_request.createdAt->toMSecsSinceEpoch(), l10n, **container.read(clockProvider)));
    }
    column->addWidget(info);
    QPointer<FriendRequestDetailPage> self(this);
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(12);
    m_ignore = AppButton::secondary(l10n.contactsIgnore(), [self] {
        if (self) self->ignore();
    }, {.size = AppButtonSize::medium});
    m_ignore->setObjectName(QStringLiteral("requestIgnore"));
    m_accept = AppButton::primary(l10n.contactsAccept(), [self] {
        if (self) self->accept();
    }, {.size = AppButtonSize::medium});
    m_accept->setObjectName(QStringLiteral("requestAccept"));
    buttons->addStretch(1);
    buttons->addWidget(m_ignore);
    buttons->addWidget(m_accept);
    buttons->addStretch(1);
    column->addLayout(buttons);
    column->addStretch(1);
}

// Rebuilds just the header card, using the same preference for the request's own name and picture
// as the list row. The bio is part of the key too, because this header shows it.
void FriendRequestDetailPage::render() {
    const AppLocalizations& l10n = activeAppLocalizations();
    const AsyncValue<UserProfile> profile = watch(userProfileProvider(m_request.fromUserId));
    const UserProfile p = profile.hasValue() ? profile.value() : UserProfile{};
    const QString peerName = m_request.peer ? m_request.peer->nickname : QString();
    const QString peerAvatar = m_request.peer ? m_request.peer->avatarUrl : QString();
    const QString name = !peerName.isEmpty() ? peerName : p.nickname;
    const QString avatar = !peerAvatar.isEmpty() ? peerAvatar : p.avatarUrl;
    const QString key = name + QLatin1Char('\n') + avatar + QLatin1Char('\n') + p.bio + (p.isAgent() ? u'a' : u'p');
    if (key == m_headerKey) return;
    m_headerKey = key;
    delete m_header;
    auto* header = new QWidget(m_headerHost);
    auto* column = new QVBoxLayout(header);
    column->setContentsMargins(20, 20, 20, 20);
    column->setSpacing(8);
    column->addWidget(requestAvatar(container(), name, avatar, p.isAgent(), m_request.fromUserId, 88), 0, Qt::AlignHCenter);
    column->addWidget(requestNameLine(name.isEmpty() ? l10n.contactsUnnamed() : name, p.isAgent(), AppTextStyles::titleLarge(), 2, true));
    if (!p.bio.isEmpty()) {
        auto* bio = contactsLabel(p.bio, AppTextStyles::bodyMedium(), &AppPalette::textSecondary, header);
        bio->setWordWrap(true);
        bio->setAlignment(Qt::AlignHCenter);
        column->addWidget(bio);
    }
    // The new header is remembered so that the next change can delete it; otherwise headers would
    // pile up in the card.
    m_header = header;
    m_headerLayout->addWidget(header);
}

// Both buttons are locked while either answer is running, but only accepting shows a spinner.
void FriendRequestDetailPage::syncButtons() {
    const bool running = m_accepting || m_rejecting;
    m_accept->setLoading(m_accepting);
    m_accept->setEnabled(!running);
    m_ignore->setEnabled(!running);
}

void FriendRequestDetailPage::accept() {
    // Accepting and ignoring exclude each other: whichever starts first holds until it fails, so
    // one request cannot get two answers from this page at once.
    if (m_accepting || m_rejecting) return;
    m_accepting = true;
    syncButtons();
    fireAndForget(answer(this, &container(), m_request.id, true), QStringLiteral("friend request accept"));
}

void FriendRequestDetailPage::ignore() {
    if (m_accepting || m_rejecting) return;
    m_rejecting = true;
    syncButtons();
    fireAndForget(answer(this, &container(), m_request.id, false), QStringLiteral("friend request ignore"));
}

// Shared by both buttons, with `accepting` choosing the call. The request id is a copy, so it
// stays valid if the page is destroyed during the wait.
QCoro::Task<void> FriendRequestDetailPage::answer(QPointer<FriendRequestDetailPage> self, ProviderContainer* container,
                                                  QString requestId, bool accepting) {
    IncomingFriendRequestsNotifier& requests = container->read(friendRequestsProvider);
    auto answering = accepting ? requests.accept(requestId) : requests.reject(requestId);
    const bool done = co_await std::move(answering);
    if (!self || container->isDisposed()) co_return;
    if (done) {
        // Accepting adds a friend, so the friend list is loaded again; ignoring leaves it as it
        // is. The reload is not awaited, so the page closes without waiting for it.
        if (accepting) fireAndForget(container->read(friendsProvider).load(), QStringLiteral("friends reload after accept"));
        // The running flag stays set on success, which keeps both buttons locked while the page is
        // being closed.
        popModalResult(*container, self, true);
        co_return;
    }
    // After a failure the page stays open. Clearing both flags is enough whichever answer was
    // tried, and the buttons must then be synced to accept another attempt.
    self->m_accepting = false;
    self->m_rejecting = false;
    self->syncButtons();
    showPageSnack(*container, PageContext{self.data(), self.data()}, activeAppLocalizations().contactsActionFailed(), AppSnackType::error);
}

}  // namespace ostrel
