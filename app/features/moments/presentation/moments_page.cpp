/*
 * Shows the moment feed as one of four stacked bodies (loading, error, empty, list) with two round
 * buttons laid over them. render() watches the feed and the user id and hands the moments to the
 * Model, which tells the virtual list which rows to bind again. In the other direction, changes in
 * the list's metrics reach checkPaging(), which asks the feed for its next page. The refresh
 * button, the refresh registry, the retry buttons and a successful post end in the same load() of
 * the feed notifier. The list reads the Model through a plain pointer, so the two must be parted
 * before the Model is destroyed.
 */
#include "app/features/moments/presentation/moments_page.h"

#include "app/core/providers/current_user_id_provider.h"
#include "app/core/providers/ui_state_notifiers.h"
#include "app/core/router/route_pages.h"
#include "app/core/shell/shortcut_hint.h"
#include "app/core/theme/app_text_styles.h"
#include "app/core/theme/theme_context.h"
#include "app/core/widgets/app_button.h"
#include "app/core/widgets/app_icon_names.h"
#include "app/core/widgets/app_icons.h"
#include "app/core/widgets/async_views.h"
#include "app/core/widgets/desktop_headers.h"
#include "app/core/widgets/progress_indicators.h"
#include "app/core/widgets/search_fields.h"
#include "app/core/widgets/theme_follow.h"
#include "app/features/moments/logic/moment_author_prefs.h"
#include "app/features/moments/logic/moment_feed.h"
#include "app/features/moments/presentation/moment_card.h"
#include "app/framework/async/fire_and_forget.h"
#include "app/framework/state/providers.h"
#include "app/framework/widgets/virtual_list.h"
#include "app/l10n/app_localizations.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QStackedLayout>
#include <QVBoxLayout>

namespace ostrel {

namespace {

constexpr int kMomentCardGap = 12;
// Used at both sides of a card, above the first card and below the footer, so the feed keeps the
// same margin all round.
constexpr int kMomentFeedPadding = 16;
// The leading control character keeps the footer's key apart from ordinary printable moment ids,
// with which it shares the list's keys.
const QString kMomentsFooterKey = QStringLiteral("\u0001footer");

/// A floating round button; grows a little under the pointer.
class MomentsFloatingButton final : public QAbstractButton {
public:
    MomentsFloatingButton(int icon, int size, bool primary, const QString& tooltip, QWidget* parent)
        : QAbstractButton(parent), m_icon(icon), m_size(size), m_primary(primary) {
        setToolTip(tooltip);
        setAccessibleName(tooltip);
        setCursor(Qt::PointingHandCursor);
        // Makes Qt repaint on enter and leave; without it the growth that paintEvent() derives
        // from underMouse() would not show in time.
        setAttribute(Qt::WA_Hover);
        // The 4 extra pixels leave room for the growth: a 48 px circle becomes 50.88 px under the
        // pointer and still fits in 52.
        setFixedSize(size + 4, size + 4);
        m_spinner = new CircularProgressIndicator(14, 2, this);
        m_spinner->move((width() - m_spinner->sizeHint().width()) / 2, (height() - m_spinner->sizeHint().height()) / 2);
        m_spinner->hide();
    }
    // A busy button still takes clicks; refresh() is what turns the repeated ones away.
    void setBusy(bool busy) {
        m_spinner->setVisible(busy);
        update();
    }
    // The spinner's visibility is the only busy state kept, and paintEvent() leaves out the icon
    // while it is set.
    bool busy() const { return m_spinner->isVisible(); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const AppPalette palette = ThemeContext::instance().palette();
        const qreal scale = underMouse() ? 1.06 : 1.0;
        const qreal d = m_size * scale;
        const QRectF circle((width() - d) / 2, (height() - d) / 2, d, d);
        painter.setPen(m_primary ? Qt::NoPen : QPen(palette.border, 1));
        painter.setBrush(m_primary ? palette.accent : palette.surface);
        painter.drawEllipse(circle);
        if (busy()) return;
        // The icon is half the circle and grows with it: 24 px in the 48 px button, 25.44 px under
        // the pointer.
        const qreal icon = d * 0.5;
        AppIcons::paint(painter, QRectF(circle.center().x() - icon / 2, circle.center().y() - icon / 2, icon, icon), m_icon,
                        m_primary ? palette.onAccent : palette.textSecondary);
    }

private:
    int m_icon;
    int m_size;
    bool m_primary;
    CircularProgressIndicator* m_spinner;
};

/// A card centred at most kMaxFeedWidth wide, with the gap to the next card below it.
class MomentRow final : public QWidget {
public:
    MomentRow(ProviderContainer& container, QWidget* parent) : QWidget(parent), m_card(new MomentCardDesktop(container, this)) {
        setObjectName(QStringLiteral("momentRow"));
    }
    MomentCardDesktop* card() const { return m_card; }
    // The model sets 16 for the first row and 0 for the others. The card is moved here because a
    // row whose own size stays the same gets no resize event.
    void setTopGap(int gap) {
        if (gap == m_top) return;
        m_top = gap;
        placeCard();
    }
    bool hasHeightForWidth() const override { return true; }
    // Top gap, card and gap below: a 200 px high card makes the first row 16 + 200 + 12 = 228 px
    // and a later one 212 px. It must measure the card at the width placeCard() uses, or the card
    // would be cut off or leave a hole.
    int heightForWidth(int width) const override { return m_top + m_card->heightForWidth(cardWidth(width)) + kMomentCardGap; }
    QSize sizeHint() const override { return {MomentsPageDesktop::kMaxFeedWidth, heightForWidth(MomentsPageDesktop::kMaxFeedWidth)}; }

protected:
    // The row places its card by hand and has no layout, so the request that the card's
    // updateGeometry() posts to its parent has to be passed upwards here.
    bool event(QEvent* event) override {
        // The card changed size: the list measures the row again.
        if (event->type() == QEvent::LayoutRequest) updateGeometry();
        return QWidget::event(event);
    }
    void resizeEvent(QResizeEvent* event) override {
        QWidget::resizeEvent(event);
        placeCard();
    }

private:
    // A 700 px row gives a 640 px card, a 500 px row 468. At 120 px the padding would leave 88, so
    // the floor of 100 wins and the card reaches into the padding.
    static int cardWidth(int width) { return std::max(100, std::min(MomentsPageDesktop::kMaxFeedWidth, width - 2 * kMomentFeedPadding)); }
    void placeCard() {
        const int w = cardWidth(width());
        m_card->setGeometry((width() - w) / 2, m_top, w, m_card->heightForWidth(w));
    }

    MomentCardDesktop* m_card;
    int m_top = kMomentFeedPadding;
};

// The last row of the list, present even when it has nothing to show; it then serves as the bottom
// padding.
class MomentsFooterRow final : public QWidget {
public:
    explicit MomentsFooterRow(QWidget* parent) : QWidget(parent) {
        setObjectName(QStringLiteral("momentsFooter"));
        auto* layout = new QHBoxLayout(this);
        layout->setContentsMargins(0, 4, 0, kMomentFeedPadding);
        m_spinner = new CircularProgressIndicator(16, 2, this);
        m_text = new QLabel(activeAppLocalizations().momentsNoMore(), this);
        m_text->setObjectName(QStringLiteral("momentsNoMore"));
        layout->addStretch(1);
        layout->addWidget(m_spinner);
        layout->addWidget(m_text);
        layout->addStretch(1);
        followTheme(this, [this] {
            QPalette p = m_text->palette();
            p.setColor(QPalette::WindowText, ThemeContext::instance().palette().textTertiary);
            m_text->setPalette(p);
            m_text->setFont(ThemeContext::instance().font(AppTextStyles::bodySmall()));
        });
    }
    // Spinner and end text exclude each other, and `none` hides both. The height depends on the
    // state as well, hence the updateGeometry().
    void setFooter(MomentsPageDesktop::Footer footer) {
        m_spinner->setVisible(footer == MomentsPageDesktop::Footer::loading);
        m_text->setVisible(footer == MomentsPageDesktop::Footer::noMore);
        m_footer = footer;
        updateGeometry();
    }
    // 16 px when empty, otherwise 24 + 4 + 16 = 44 px: the 4 and 16 are the layout's top and
    // bottom margins, which leaves 24 px for the spinner or the text.
    QSize sizeHint() const override {
        return {100, m_footer == MomentsPageDesktop::Footer::none ? kMomentFeedPadding : 24 + 4 + kMomentFeedPadding};
    }

private:
    CircularProgressIndicator* m_spinner;
    QLabel* m_text;
    MomentsPageDesktop::Footer m_footer = MomentsPageDesktop::Footer::none;
};

}  // namespace

// Presents the moments followed by one footer row. With 20 moments the count is 21 and index 20 is
// the footer; with none, index 0 is.
class MomentsPageDesktop::Model final : public VirtualListModel {
public:
    explicit Model(ProviderContainer& container) : m_container(container) {}

    int count() const override { return int(m_moments.size()) + 1; }
    QString key(int index) const override { return index < m_moments.size() ? m_moments[index].id : kMomentsFooterKey; }
    int kind(int index) const override { return index < m_moments.size() ? 0 : 1; }
    QWidget* createRow(int kind, QWidget* parent) override {
        if (kind == 0) return new MomentRow(m_container, parent);
        return new MomentsFooterRow(parent);
    }
    // The casts are unchecked: `row` must have been made by createRow() for the kind that kind()
    // gives for this index. The top gap is set in both cases, since a row once bound at index 0
    // may later stand elsewhere.
    void bindRow(QWidget* row, int index) override {
        if (index < m_moments.size()) {
            auto* card = static_cast<MomentRow*>(row);
            card->setTopGap(index == 0 ? kMomentFeedPadding : 0);
            card->card()->setMoment(m_moments[index], m_me);
            return;
        }
        static_cast<MomentsFooterRow*>(row)->setFooter(m_footer);
    }

    /// Tells the list only what changed, so the cards that stay keep their measured heights.
    void setContent(VirtualList& list, QList<MomentItem> moments, Footer footer, const QString& me) {
        // Ids are compared in order, so a moved moment counts as a change. Another user id does
        // too, because each card is bound with it.
        const bool sameKeys = [&] {
            if (moments.size() != m_moments.size() || me != m_me) return false;
            for (qsizetype i = 0; i < moments.size(); ++i)
                if (moments[i].id != m_moments[i].id) return false;
            return true;
        }();
        // The new content is stored before the list hears of it, since the list reads count, keys
        // and rows from this model. The old moments are kept only for the comparison below.
        const QList<MomentItem> before = std::exchange(m_moments, std::move(moments));
        const Footer footerBefore = std::exchange(m_footer, footer);
        m_me = me;
        // A further page also takes this path, because the number of moments differs.
        if (!sameKeys) {
            list.modelReset();
            return;
        }
        // With the ids unchanged, only moments whose content differs are bound again: a change at
        // index 2 of 20 touches row 2 alone.
        for (qsizetype i = 0; i < m_moments.size(); ++i) {
            if (!(m_moments[i] == before[i])) list.rowsChanged(int(i), 1);
        }
        // The footer's index equals the number of moments.
        if (footer != footerBefore) list.rowsChanged(int(m_moments.size()), 1);
    }

private:
    ProviderContainer& m_container;
    QList<MomentItem> m_moments;
    Footer m_footer = Footer::none;
    QString m_me;
};

// Builds all the views once and starts on the loading body; the feed's content first arrives with
// render().
MomentsPageDesktop::MomentsPageDesktop(ProviderContainer& container, QWidget* parent)
    : ConsumerWidget(container, parent), m_model(std::make_unique<Model>(container)) {
    setObjectName(QStringLiteral("momentsPage"));
    const AppLocalizations& l10n = activeAppLocalizations();
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(new DesktopFeedHeader(l10n.momentsTitle(), nullptr, this));
    auto* stackHost = new QWidget(this);
    m_stack = new QStackedLayout(stackHost);
    column->addWidget(stackHost, 1);

    m_loadingView = new AppLoadingView(24, stackHost);
    // The `this->` is needed, as the constructor's parameter hides the accessor of the same name
    // and is not captured.
    m_errorView = new ErrorState([this] { fireAndForget(this->container().read(momentFeedProvider).load(), "moments retry"); },
                                 {}, ErrorState::kDefaultIcon, stackHost);
    m_emptyView = new EmptyState(icons::kSentimentFilled, l10n.momentsEmptyTitle(), l10n.momentsPublish(),
                                 [this] { openPublishDialog(); }, stackHost);
    m_listHost = new QWidget(stackHost);
    auto* listColumn = new QVBoxLayout(m_listHost);
    listColumn->setContentsMargins(0, 0, 0, 0);
    listColumn->setSpacing(0);
    m_errorBar = new QWidget(m_listHost);
    m_errorBar->setObjectName(QStringLiteral("momentsErrorBar"));
    auto* bar = new QHBoxLayout(m_errorBar);
    bar->setContentsMargins(16, 6, 16, 6);
    auto* barText = new QLabel(l10n.commonLoadFailed(), m_errorBar);
    bar->addStretch(1);
    bar->addWidget(barText);
    bar->addWidget(AppButton::ghost(l10n.commonRetry(), [this] {
        fireAndForget(this->container().read(momentFeedProvider).load(), "moments retry");
    }));
    bar->addStretch(1);
    m_errorBar->hide();
    listColumn->addWidget(m_errorBar);
    m_list = new VirtualList(m_listHost);
    m_list->setObjectName(QStringLiteral("momentsList"));
    m_list->setFrameShape(QFrame::NoFrame);
    m_list->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_list->setModel(m_model.get());
    listColumn->addWidget(m_list, 1);
    for (QWidget* view : {m_loadingView, m_errorView, m_emptyView, m_listHost}) m_stack->addWidget(view);
    m_stack->setCurrentWidget(m_loadingView);
    // Listening to the metrics rather than to scrolling alone lets a list that is too short to
    // scroll fetch more as well.
    connect(m_list, &VirtualList::metricsChanged, this, &MomentsPageDesktop::checkPaging);

    // The two buttons are children of the page but in no layout, so they float over the feed and
    // are placed by placeButtons().
    auto* refreshButton = new MomentsFloatingButton(
        icons::kRefresh, 32, false, l10n.qrLoginRefresh() + QStringLiteral("  ") + shortcutHint(QStringLiteral("R")), this);
    refreshButton->setObjectName(QStringLiteral("momentsRefresh"));
    m_refresh = refreshButton;
    connect(m_refresh, &QAbstractButton::clicked, this, [this] { fireAndForget(refresh(), "moments refresh"); });
    auto* post = new MomentsFloatingButton(icons::kAdd, 48, true, l10n.momentsPublish(), this);
    post->setObjectName(QStringLiteral("momentsPost"));
    m_post = post;
    connect(m_post, &QAbstractButton::clicked, this, [this] { openPublishDialog(); });

    followTheme(this, [this, barText] {
        const AppPalette palette = ThemeContext::instance().palette();
        QPalette text = barText->palette();
        text.setColor(QPalette::WindowText, palette.danger);
        barText->setPalette(text);
        QPalette page = this->palette();
        page.setColor(QPalette::Window, palette.canvas);
        setPalette(page);
        // The viewport paints no background of its own, so the canvas colour of the page shows
        // between the cards.
        m_list->viewport()->setAutoFillBackground(false);
    });
    setAutoFillBackground(true);

    // The registry is held in a member so that the destructor can unregister without reading from
    // the container.
    m_registry = *container.read(refreshRegistryProvider);
    if (m_registry) {
        // The handler belongs to the registry too and could run after the page is gone, so it
        // holds a QPointer. It reads that pointer only before waiting and touches nothing
        // afterwards.
        QPointer<MomentsPageDesktop> self(this);
        m_refreshHandler = RefreshRegistry::makeHandler([self]() -> QCoro::Task<void> {
            if (!self) co_return;
            auto refreshing = self->refresh();
            co_await std::move(refreshing);
        });
        m_registry->registerHandler(QStringLiteral("/moments"), m_refreshHandler);
    }
    m_doubleTaps = scrollToTopOnTabDoubleTap(container, QStringLiteral("/moments"), m_list);
    placeButtons();
}

// The list is a child widget, deleted by the QWidget base only after the members are destroyed.
// Without setModel(nullptr) it would still point to a Model that no longer exists.
MomentsPageDesktop::~MomentsPageDesktop() {
    if (m_registry && m_refreshHandler) m_registry->unregister(QStringLiteral("/moments"), m_refreshHandler);
    m_list->setModel(nullptr);
}

QWidget* MomentsPageDesktop::bodyWidget() const { return m_stack->currentWidget(); }

// Null when the list has no widget for that id at the moment, as for a card scrolled far out of
// view.
MomentCardDesktop* MomentsPageDesktop::card(const QString& momentId) const {
    QWidget* row = m_list->rowWidget(momentId);
    return row ? row->findChild<MomentCardDesktop*>() : nullptr;
}

void MomentsPageDesktop::render() {
    const MomentFeedState state = *watch(visibleMomentFeedProvider);
    MomentFeedNotifier& feed = watch(momentFeedProvider);
    const QString me = *watch(currentUserIdProvider);
    const std::shared_ptr<const QList<MomentItem>> moments = state.valueOrNull();
    if (!moments) {
        m_ids.clear();
        // Nothing loaded yet: an error shows only while no load is running, so a retry brings the
        // spinner back instead of leaving the old failure in place.
        showBody(state.hasError() && !state.isLoading() ? Body::error : Body::loading);
        return;
    }
    m_ids.clear();
    for (const MomentItem& m : *moments) m_ids.append(m.id);
    // A running page load wins over hasMore(), so the spinner stays until that load ends.
    m_footer = feed.isLoadingMore() ? Footer::loading : !feed.hasMore() ? Footer::noMore : Footer::none;
    // A failure beside kept moments appears as a bar above them; with an empty list the full error
    // view takes over below.
    m_errorBar->setVisible(state.hasError() && !moments->isEmpty());
    // This comes before showBody(), whose paging check reads the list's extent and must see the
    // new rows.
    m_model->setContent(*m_list, *moments, m_footer, me);
    showBody(moments->isEmpty() ? (state.hasError() ? Body::error : Body::empty) : Body::list);
}

// m_body is set first because checkPaging() refuses to run for any body but the list. That check
// follows each render with a list, so a page that leaves the view still near the end leads to the
// next one.
void MomentsPageDesktop::showBody(Body body) {
    m_body = body;
    QWidget* shown = body == Body::loading ? m_loadingView
                     : body == Body::error ? m_errorView
                     : body == Body::empty ? m_emptyView
                                           : m_listHost;
    if (m_stack->currentWidget() != shown) m_stack->setCurrentWidget(shown);
    if (body == Body::list) checkPaging();
}

void MomentsPageDesktop::checkPaging() {
    if (m_body != Body::list || container().isDisposed()) return;
    // With a maxExtent() of 2000, loading starts at offset 1400. A short list has an extent below
    // 600, so the limit is negative and offset 0 already passes.
    if (m_list->offset() < m_list->maxExtent() - kLoadMoreExtent) return;
    MomentFeedNotifier& feed = container().read(momentFeedProvider);
    // Metrics can change many times during one load; this keeps them from starting a second.
    if (!feed.hasMore() || feed.isLoadingMore()) return;
    fireAndForget(feed.loadMore(), QStringLiteral("moments load more"));
}

QCoro::Task<void> MomentsPageDesktop::refresh() {
    if (m_refreshing || container().isDisposed()) co_return;
    m_refreshing = true;
    static_cast<MomentsFloatingButton*>(m_refresh)->setBusy(true);
    // The page may be closed during the load, so the members below are touched only if it still
    // exists.
    QPointer<MomentsPageDesktop> self(this);
    auto loading = container().read(momentFeedProvider).load();
    co_await std::move(loading);
    if (!self) co_return;
    m_refreshing = false;
    static_cast<MomentsFloatingButton*>(m_refresh)->setBusy(false);
}

void MomentsPageDesktop::openPublishDialog() {
    // The lambda takes parameters and captures nothing: they are kept in the coroutine's frame,
    // while the lambda object itself is gone once this statement ends.
    fireAndForget(
        [](ProviderContainer* owner, QPointer<MomentsPageDesktop> self) -> QCoro::Task<void> {
            auto showing = showPublishMomentDialog(*owner, self);
            const std::optional<bool> posted = co_await std::move(showing);
            // A closed dialog gives no value and so no reload. `self` is tested before `owner` is
            // used, as the page may have gone while the dialog was open.
            if (!posted || !self || owner->isDisposed()) co_return;
            auto loading = owner->read(momentFeedProvider).load();
            co_await std::move(loading);
        }(&container(), this),
        QStringLiteral("moments post"));
}

void MomentsPageDesktop::resizeEvent(QResizeEvent* event) {
    ConsumerWidget::resizeEvent(event);
    placeButtons();
}

// Both sit at the lower right with the small button centred above the large one. On an 800 x 600
// page the 52 px post button goes to (724, 524) and the 36 px refresh button to (732, 476).
void MomentsPageDesktop::placeButtons() {
    const int margin = 24;
    m_post->move(width() - margin - m_post->width(), height() - margin - m_post->height());
    m_refresh->move(m_post->x() + (m_post->width() - m_refresh->width()) / 2, m_post->y() - 12 - m_refresh->height());
    m_refresh->raise();
    m_post->raise();
}

// The page is made without a parent, so the caller has to give it one or delete it.
QWidget* MomentsPage(ProviderContainer& container) { return new MomentsPageDesktop(container); }

QWidget* createMomentsPage(ProviderContainer& container) { return MomentsPage(container); }

}  // namespace ostrel
