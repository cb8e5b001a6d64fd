/*
 * Shows an agent image, creates an agent from it and follows the creation until it has paired or
 * failed. openAgentImagePreview() pushes the preview page as a modal; its button starts
 * runCreate(), which asks the repository for a new agent and pushes AgentImageCreatingPage with
 * the name from the answer. That page owns a controller and renders again on its changed signal. A
 * page can close while a request is under way, so coroutines and button callbacks hold it through
 * a QPointer and test it before use.
 */
#include "app/features/agent/presentation/agent_image_pages.h"

#include "app/core/network/human_error.h"
#include "app/core/providers/locale_notifier.h"
#include "app/core/providers/shell_service_providers.h"
#include "app/core/router/modal_navigation.h"
#include "app/core/services/platform/device_time_zone.h"
#include "app/core/services/shell/app_snack_service.h"
#include "app/core/theme/theme_context.h"
#include "app/core/widgets/app_button.h"
#include "app/core/widgets/app_icon_names.h"
#include "app/core/widgets/app_icons.h"
#include "app/core/widgets/async_views.h"
#include "app/core/widgets/desktop_headers.h"
#include "app/core/widgets/ink_surface.h"
#include "app/core/widgets/markdown/markdown_prose_view.h"
#include "app/core/widgets/progress_indicators.h"
#include "app/core/widgets/theme_follow.h"
#include "app/core/widgets/themed_parts.h"
#include "app/core/widgets/reorderable_card_grid.h"
#include "app/features/agent/data/agent_repository.h"
#include "app/features/agent/presentation/connect_agent_page.h"
#include "app/features/agent/presentation/connect_code_widgets.h"
#include "app/features/agent/presentation/countdown_pie_painter.h"
#include "app/framework/async/fire_and_forget.h"
#include "app/framework/errors/app_exception.h"
#include "app/framework/json/json.h"
#include "app/framework/state/providers.h"
#include "app/framework/time/time_providers.h"
#include "app/l10n/app_localizations.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QScrollArea>
#include <QVBoxLayout>

namespace ostrel {

namespace {

void showImageSnack(ProviderContainer& container, QWidget* context, const QString& message) {
    // Without a snack service the message is dropped.
    if (const std::shared_ptr<AppSnackService> snacks = *container.read(appSnackServiceProvider))
        snacks->showAppSnack(context, message, AppSnackType::error);
}

// Gives the "name" text of the service's answer. An answer that is no object, lacks the key or
// holds another kind there gives an empty string, which runCreate() treats as a failed creation.
QString nameOfCreated(const JsonValue& answer) {
    const Json& data = answer.get();
    if (!data.is_object()) return {};
    const auto it = data.find("name");
    if (it == data.end() || !it->is_string()) return {};
    return QString::fromStdString(it->get<std::string>());
}

}  // namespace

// ---- AgentImageAvatar ------------------------------------------------------------------------------

AgentImageAvatar::AgentImageAvatar(ProviderContainer& container, const QString& avatarUrl, int size, QWidget* parent)
    : QWidget(parent), m_size(size) {
    setFixedSize(size, size);
    // With an empty URL nothing is requested, and paintEvent() falls back to the robot glyph.
    if (!avatarUrl.isEmpty()) m_picture.request(this, container, UnifiedAvatar::warmProvider(avatarUrl));
    repaintOnThemeChange(this);
}

// Any status but ready counts as no picture, so the glyph also stands in while a picture is still
// on its way.
bool AgentImageAvatar::showsPicture() const { return m_picture.status() == AvatarPictureSlot::Status::ready; }

void AgentImageAvatar::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    paintAgentIconFrame(painter, QRectF(0, 0, m_size, m_size), [&](const QRectF& inner) {
        if (showsPicture()) {
            const QPixmap& pixmap = m_picture.pixmap();
            const QSizeF source = pixmap.deviceIndependentSize();
            // The larger ratio makes the picture cover the frame without distortion. A 200 by 100
            // picture in a 50 by 50 frame has ratios 0.25 and 0.5; at 0.5 it is drawn 100 by 50,
            // centred, reaching 25 past the left and right edges.
            const qreal scale = std::max(inner.width() / source.width(), inner.height() / source.height());
            const QSizeF drawn = source * scale;
            painter.setRenderHint(QPainter::SmoothPixmapTransform);
            // The source rectangle counts the pixmap's own pixels, hence pixmap.size(), though the
            // scale came from the logical size. On a pixmap with a device pixel ratio of 2 the two
            // differ by a factor of two.
            painter.drawPixmap(QRectF(inner.center() - QPointF(drawn.width(), drawn.height()) / 2, drawn), pixmap,
                               QRectF(QPointF(0, 0), pixmap.size()));
            return;
        }
        const QRectF glyph(inner.center() - QPointF(12, 12), QSizeF(24, 24));
        AppIcons::paint(painter, glyph, icons::kSmartToy, ThemeContext::instance().palette().textSecondary);
    });
}

// ---- AgentImagePreviewPage -------------------------------------------------------------------------

AgentImagePreviewPage::AgentImagePreviewPage(ProviderContainer& container, AgentImageShare share, QWidget* parent)
    : QWidget(parent), m_container(container), m_share(std::move(share)) {
    setObjectName(QStringLiteral("agent-image-preview"));
    const AppLocalizations& l10n = activeAppLocalizations();
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);

    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(24, 24, 24, 16);
    column->setSpacing(8);
    column->addWidget(new AgentImageAvatar(container, m_share.avatar, 56), 0, Qt::AlignHCenter);
    column->addSpacing(4);
    // An image without a name goes under the generic agent title, so the heading is not left
    // blank.
    auto* name = makeThemedLabel(m_share.imageName.isEmpty() ? l10n.agentKindGeneric() : m_share.imageName,
                                 AppTextStyles::titleMedium(), &AppPalette::textPrimary, Qt::AlignCenter, true);
    name->setObjectName(QStringLiteral("agent-image-name"));
    column->addWidget(name);
    if (!m_share.summary.isEmpty())
        column->addWidget(makeThemedLabel(m_share.summary, AppTextStyles::bodySmall(), &AppPalette::textSecondary,
                                          Qt::AlignCenter, true));
    column->addSpacing(12);
    column->addWidget(makeThemedLabel(l10n.agentTemplateDescriptionLabel(), AppTextStyles::bodyMedium().copyWith({.weight = 500}),
                                      &AppPalette::textPrimary));
    column->addWidget(new MarkdownProseView(container, m_share.description));
    column->addStretch();

    outer->addWidget(cardBoardScrollArea(content), 1);

    auto* footer = new QWidget;
    auto* footerColumn = new QVBoxLayout(footer);
    footerColumn->setContentsMargins(24, 8, 24, 20);
    footerColumn->setSpacing(12);
    auto* hint = new QHBoxLayout;
    hint->setSpacing(6);
    hint->addWidget(new ThemedIcon(icons::kInfoOutlineAlt, 16, &AppPalette::textTertiary), 0, Qt::AlignTop);
    hint->addWidget(makeThemedLabel(l10n.agentTemplateAutoConnectHint(), AppTextStyles::bodySmall(), &AppPalette::textTertiary,
                                    Qt::AlignLeft | Qt::AlignVCenter, true),
                    1);
    footerColumn->addLayout(hint);
    QPointer<AgentImagePreviewPage> self(this);
    m_create = AppButton::primary(l10n.agentTemplateCreateButton(), [self] { if (self) self->create(); }, {.fullWidth = true});
    m_create->setObjectName(QStringLiteral("agent-image-create"));
    footerColumn->addWidget(m_create);
    outer->addWidget(footer);
}

// Whether the page sits in a desktop modal depends on where it was placed, which is not settled in
// the constructor, so the check waits for the first show. m_headerChecked keeps later shows from
// adding a second bar.
void AgentImagePreviewPage::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (m_headerChecked) return;
    m_headerChecked = true;
    // Inside a modal the page adds no bar of its own; the title was passed along when it was
    // pushed.
    if (insideDesktopModal(m_container, this)) return;
    // Index 0 puts the bar above the scroll area and the footer. The cast holds because the
    // constructor installs a QVBoxLayout.
    static_cast<QVBoxLayout*>(layout())->insertWidget(
        0, makePairingPageBar(m_container, this, activeAppLocalizations().agentImageCreateTitle()));
}

// Keeps the guard flag and the button's loading look in step; create() relies on the flag to turn
// away a second click.
void AgentImagePreviewPage::setCreating(bool creating) {
    m_creating = creating;
    m_create->setLoading(creating);
}

void AgentImagePreviewPage::create() {
    if (m_creating) return;
    // Set before the coroutine starts, so clicks during the request start no second creation.
    // runCreate() clears it on its way out wherever the page is still there.
    setCreating(true);
    fireAndForget(runCreate(this, &m_container, m_share), QStringLiteral("agent image create"));
}

// Static, with the page as a weak pointer: the page may close during a co_await, so `self` is
// tested after each one before it is used. The container is a plain pointer and has to outlive the
// coroutine.
QCoro::Task<void> AgentImagePreviewPage::runCreate(QPointer<AgentImagePreviewPage> self, ProviderContainer* container,
                                                   AgentImageShare share) {
    const AppLocalizations& l10n = activeAppLocalizations();
    QString instance;
    try {
        const std::shared_ptr<AgentRepository> agents = *container->read(agentRepositoryProvider);
        // Thrown so that a missing repository takes the same way out as a failed request: a
        // message is shown and the button is released.
        if (!agents) throw AppException(QStringLiteral("signed out"));
        const std::shared_ptr<Scheduler> scheduler = *container->read(schedulerProvider);
        const LocalePref pref = container->read(localeProvider).state();
        auto resolving = resolveDeviceTimeZone(pref, *scheduler);
        // The time zone is settled first because the creation request carries it.
        const QString timeZone = co_await std::move(resolving);
        if (!self) co_return;
        auto creating = agents->createAgentFromImage(share.imageName, share.code, timeZone);
        const JsonValue answer = co_await std::move(creating);
        if (!self) co_return;
        instance = nameOfCreated(answer);
        // The creating page follows the new agent by this name, so without one there is nothing to
        // wait for and the flow ends here.
        if (instance.isEmpty()) {
            showImageSnack(*container, self, l10n.agentImageCreateNoName());
            self->setCreating(false);
            co_return;
        }
    } catch (...) {
        const std::exception_ptr failure = std::current_exception();
        // When the page was closed in the meantime, the failure has no place to be shown and is
        // dropped.
        if (!self) co_return;
        showImageSnack(*container, self, l10n.agentImageCreateFailed(humanError(failure)));
        self->setCreating(false);
        co_return;
    }
    auto* creatingPage = new AgentImageCreatingPage(*container, instance, share.imageName);
    auto pushing = pushModalSubPage(*container, PageContext{self.data(), QPointer<QObject>(self.data())}, creatingPage, l10n.agentImageCreateTitle());
    // The preview's button stays in its loading state until this task ends, which blocks another
    // creation meanwhile. The page may be gone by then, hence the test that follows.
    co_await std::move(pushing);
    if (self) self->setCreating(false);
}

// ---- AgentImageCreatingPage ------------------------------------------------------------------------

AgentImageCreatingPage::AgentImageCreatingPage(ProviderContainer& container, QString instance, QString displayName,
                                               QWidget* parent)
    : QWidget(parent), m_container(container) {
    setObjectName(QStringLiteral("agent-image-creating"));
    QPointer<AgentImageCreatingPage> self(this);
    // Gets what it needs from the container at construction. The hand-off callback holds the page
    // weakly and does nothing once the page is gone.
    m_controller = new AgentImageCreationController(
        *container.read(agentRepositoryProvider), *container.read(schedulerProvider), std::move(instance),
        std::move(displayName), agentDirectChatLookup(container),
        [self, pointer = &container](AgentChatHandOff handOff) {
            if (!self) return;
            handOffIntoAgentChat(*pointer, self.data(), handOff, insideDesktopModal(*pointer, self) ? 1 : 2);
        },
        this);
    m_layout = new QVBoxLayout(this);
    m_layout->setContentsMargins(0, 0, 0, 0);
    connect(m_controller, &AgentImageCreationController::changed, this, [this] { render(); });
    // The signal is connected and a first body built before start(), so a change made by start()
    // itself is already seen and has widgets to update.
    render();
    m_controller->start();
}

// As a child object the controller is deleted by the QObject base, after this destructor body. It
// is closed here, while the page is still whole.
AgentImageCreatingPage::~AgentImageCreatingPage() { m_controller->close(); }

void AgentImageCreatingPage::closePage() {
    if (const std::shared_ptr<PageNavigator> navigator = *m_container.read(pageNavigatorProvider))
        navigator->popNearest(this, QVariant());
}

// Rebuilds the body only when one of the four flags in the key changes. A countdown tick changes
// the remaining time alone, so it takes the short way through updateCountdown() and leaves the
// spinner and buttons as they are. Going from "0000" to "1000", when running turns true, builds a
// new waiting body with the other status text.
void AgentImageCreatingPage::render() {
    const AgentImageCreationState& state = m_controller->state();
    const QString key = QStringLiteral("%1%2%3%4").arg(state.running).arg(state.paired).arg(state.failed).arg(state.timedOut);
    if (key == m_shownKey) {
        updateCountdown();
        return;
    }
    m_shownKey = key;
    if (m_body) {
        m_layout->removeWidget(m_body);
        m_body->hide();
        // Deletion waits for the event loop, in case a widget of the old body is still on the call
        // stack; hide() takes it off the screen at once.
        m_body->deleteLater();
    }
    // Paired goes before failed, and whatever is neither counts as waiting.
    m_body = state.paired ? buildPaired() : state.failed ? buildFailed() : buildWaiting();
    m_layout->addWidget(m_body, 1);
    // Fills a new countdown at once, so it does not show its starting value until the next tick.
    updateCountdown();
}

// Writes the time left into the label and the pie, which are set up by the waiting body alone,
// hence the null tests.
void AgentImageCreatingPage::updateCountdown() {
    const qint64 remaining = m_controller->state().remainingMs;
    // Whole seconds, rounded down: 59999 ms shows as 59.
    if (m_countdownLabel) m_countdownLabel->setValue(remaining / 1000);
    if (m_countdownPie) {
        CountdownPiePainter painter = m_countdownPie->painter();
        // Both sides are cast to double because an integer division would give 0 for anything
        // below the full limit; half the time left gives 0.5. The painter is copied, changed and
        // set back, which keeps its other settings.
        painter.fraction = double(remaining) / double(kAgentImageCreateLimit.count());
        m_countdownPie->setPainter(painter);
    }
}

// Serves both phases before pairing: the status speaks of pairing once the controller reports
// running, and of creating until then. The text is chosen at build time, which works because
// render() has the running flag in its key.
QWidget* AgentImageCreatingPage::buildWaiting() {
    const AppLocalizations& l10n = activeAppLocalizations();
    const QString name = m_controller->displayName();
    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(12);
    column->addStretch();
    auto* statusRow = new QHBoxLayout;
    statusRow->setSpacing(8);
    statusRow->addStretch();
    auto* spinner = new CircularProgressIndicator(18, 2);
    spinner->setColor(ThemeContext::instance().palette().accent);
    statusRow->addWidget(spinner);
    m_status = makeThemedLabel(m_controller->state().running ? l10n.agentImagePairing(name) : l10n.agentImageCreating(name),
                               AppTextStyles::bodyMedium().copyWith({.weight = 500}), &AppPalette::textPrimary);
    m_status->setObjectName(QStringLiteral("agent-image-status"));
    statusRow->addWidget(m_status);
    statusRow->addStretch();
    column->addLayout(statusRow);
    column->addWidget(makeThemedLabel(l10n.agentInstallingPairHint(), AppTextStyles::bodySmall(), &AppPalette::textTertiary,
                                      Qt::AlignCenter, true));
    auto* countdownRow = new QHBoxLayout;
    countdownRow->setSpacing(6);
    countdownRow->addStretch();
    // The countdown text comes from a callback, so the label can word each new value itself; the
    // limit is passed in seconds.
    const PairingCountdown countdown = addPairingCountdown(
        countdownRow, [](qint64 seconds) { return activeAppLocalizations().agentPermissionCardCountdown(seconds); },
        kAgentImageCreateLimit.count() / 1000, QStringLiteral("agent-image-countdown"));
    m_countdownPie = countdown.pie;
    m_countdownLabel = countdown.label;
    countdownRow->addStretch();
    column->addLayout(countdownRow);
    column->addStretch();
    return content;
}

QWidget* AgentImageCreatingPage::buildPaired() {
    const AppLocalizations& l10n = activeAppLocalizations();
    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(0);
    column->addSpacing(24);
    column->addWidget(ResultHero::success(l10n.agentConnectedTitle(m_controller->displayName()), l10n.agentConnectedBody()));
    column->addStretch();
    QPointer<AgentImageCreatingPage> self(this);
    // The button only asks the controller to open the chat; the navigation is done by the hand-off
    // callback from the constructor.
    m_openChat = AppButton::primary(l10n.agentConnectedEnterChat(), [self] { if (self) self->controller()->openChat(); },
                                    {.fullWidth = true});
    m_openChat->setObjectName(QStringLiteral("agent-image-open-chat"));
    column->addWidget(m_openChat);
    column->addSpacing(64);
    return content;
}

QWidget* AgentImageCreatingPage::buildFailed() {
    const AppLocalizations& l10n = activeAppLocalizations();
    // A time-out is shown as a kind of failure: render() chooses this body by the failed flag, and
    // timedOut just selects the wording.
    const bool timedOut = m_controller->state().timedOut;
    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(0);
    column->addSpacing(24);
    auto* hero = ResultHero::failure(l10n.agentInstallingFailedTitle(),
                                     timedOut ? l10n.agentImageCreateTimeout() : l10n.agentInstallingFailedBody());
    column->addWidget(hero);
    for (QLabel* label : hero->findChildren<QLabel*>()) {
        // The label is found by its text, so this has to be the same string that was passed to
        // ResultHero::failure().
        if (label->text() == (timedOut ? l10n.agentImageCreateTimeout() : l10n.agentInstallingFailedBody())) m_failureBody = label;
    }
    column->addStretch();
    QPointer<AgentImageCreatingPage> self(this);
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(12);
    m_back = AppButton::secondary(l10n.agentInstallingBack(), [self] { if (self) self->closePage(); }, {.fullWidth = true});
    // Retry closes the page just as Back does and sends no request from here. A new attempt starts
    // from the preview page, whose button is released when the push in runCreate() ends.
    m_retry = AppButton::primary(l10n.commonRetry(), [self] { if (self) self->closePage(); }, {.fullWidth = true});
    buttons->addWidget(m_back, 1);
    buttons->addWidget(m_retry, 1);
    column->addLayout(buttons);
    column->addSpacing(24);
    return content;
}

// ---- Opening ---------------------------------------------------------------------------------------

void openAgentImagePreview(ProviderContainer& container, QWidget* context, AgentImageShare share) {
    // Runs detached, so the caller does not wait for the modal.
    fireAndForget(pushAsModal(container, context, AgentImagePreviewPage::fromPayload(container, std::move(share)),
                              activeAppLocalizations().agentImageCreateTitle()),
                  QStringLiteral("agent image preview"));
}

namespace {

// Lets code that knows just the AgentImagePageOpener interface open the preview. It keeps the
// container's address without owning it.
class AppAgentImagePageOpener final : public AgentImagePageOpener {
public:
    explicit AppAgentImagePageOpener(ProviderContainer* container) : m_container(container) {}
    void openAgentImagePreview(PageContext page, AgentImageShare share) override {
        // The request may come after the container was disposed or the asking page was taken down;
        // it is then ignored.
        if (m_container->isDisposed() || !page.mounted()) return;
        // The namespace is spelled out because the member of the same name hides the free function
        // here.
        ostrel::openAgentImagePreview(*m_container, page.widget, std::move(share));
    }

private:
    ProviderContainer* m_container;
};

}  // namespace

// The container object must outlive the returned opener, which reads it at each call, even if only
// to find it disposed.
std::shared_ptr<AgentImagePageOpener> makeAgentImagePageOpener(ProviderContainer& container) {
    return std::make_shared<AppAgentImagePageOpener>(&container);
}

}  // namespace ostrel
