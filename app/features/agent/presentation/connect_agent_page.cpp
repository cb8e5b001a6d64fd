/*
 * Runs the page that pairs an agent through a code with a limited lifetime, from the first request
 * to opening the chat with the connected agent. The controller holds the state, and its changed
 * signal drives render(), which rebuilds the body only when the connection, code or error differs
 * and otherwise just refreshes the countdown and the waiting row. The mode, fixed at construction,
 * decides the title, the text to copy and the waiting layout. Copying, confirming a refresh and
 * opening links run as detached coroutines, so they hold the page through a QPointer and check it
 * before touching it.
 */
#include "app/features/agent/presentation/connect_agent_page.h"

#include "app/core/network/human_error.h"
#include "app/core/providers/chat_list_direct_chats.h"
#include "app/core/providers/chat_list_providers.h"
#include "app/core/providers/shell_service_providers.h"
#include "app/core/services/shell/page_navigator.h"
#include "app/core/theme/theme_context.h"
#include "app/core/widgets/app_button.h"
#include "app/core/widgets/app_dialog.h"
#include "app/core/widgets/app_icon_names.h"
#include "app/core/widgets/app_icons.h"
#include "app/core/widgets/async_views.h"
#include "app/core/widgets/copy_ack.h"
#include "app/core/widgets/desktop_headers.h"
#include "app/core/widgets/desktop_modal_sheet.h"
#include "app/core/widgets/ink_surface.h"
#include "app/core/widgets/markdown/link_opening.h"
#include "app/core/widgets/progress_indicators.h"
#include "app/core/widgets/theme_follow.h"
#include "app/core/widgets/themed_parts.h"
#include "app/core/widgets/reorderable_card_grid.h"
#include "app/features/agent/data/agent_connector_settings.h"
#include "app/features/agent/data/agent_repository.h"
#include "app/features/agent/logic/agent_chat_handoff.h"
#include "app/features/agent/presentation/connect_code_widgets.h"
#include "app/features/agent/presentation/countdown_pie_painter.h"
#include "app/features/profile/data/rest_profile_repository.h"
#include "app/framework/async/fire_and_forget.h"
#include "app/framework/errors/app_exception.h"
#include "app/framework/state/providers.h"
#include "app/framework/time/time_providers.h"
#include "app/l10n/app_localizations.h"

#include <QBoxLayout>
#include <QLabel>
#include <QScrollArea>
#include <QShowEvent>

namespace ostrel {

namespace {

QCoro::Task<DirectChat> lookUpAgentDirectChat(ProviderContainer* container, QString agentId) {
    // The lookup function keeps only the container's address and can be called late, so disposal
    // is checked before any provider is read.
    if (container->isDisposed()) throw AppException(QStringLiteral("signed out"));
    // resolveDirectChat gets raw pointers, so these shared_ptr copies in the coroutine's frame
    // keep both repositories alive until it has finished.
    const std::shared_ptr<AgentRepository> agents = *container->read(agentRepositoryProvider);
    const std::shared_ptr<ProfileRepository> profiles = *container->read(profileRepositoryProvider);
    if (!profiles) throw AppException(QStringLiteral("signed out"));
    ChatListNotifier& chats = container->read(chatListProvider);
    auto resolving = resolveDirectChat(&chats, agents.get(), profiles.get(), std::move(agentId));
    co_return co_await std::move(resolving);
}

// Context and url are taken by value because the callers do not wait: the coroutine's frame has to
// own them once the tap handler has returned.
QCoro::Task<void> openConnectLink(ProviderContainer* container, QPointer<QWidget> context, QString url) {
    auto opening = openMarkdownLink(*container, context, url);
    co_await std::move(opening);
}

QCoro::Task<void> confirmConnectRefresh(QPointer<ConnectAgentPage> page, QString title, QString message, QString confirm) {
    auto asking = showAppConfirmDialog(page, {.title = title, .message = message, .confirmLabel = confirm});
    const bool confirmed = co_await std::move(asking);
    // The page can close while the dialog is open, hence the second condition. This is the one
    // place that passes true; the first request and the retry button pass false.
    if (confirmed && page) page->controller()->requestCode(true);
}

QCoro::Task<void> copyConnectPayloadThen(ProviderContainer* container, QPointer<ConnectAgentPage> page, QString payload,
                                  std::function<void()> afterCopy) {
    auto copying = copyTextResiliently(*container, QPointer<QWidget>(page.data()), std::move(payload));
    const bool copied = co_await std::move(copying);
    // A failed copy skips afterCopy, so the controller is not told of a copy that never reached
    // the clipboard.
    if (page && copied) afterCopy();
}

/// A one-pixel line in the divider colour.
class ConnectDivider final : public QWidget {
public:
    ConnectDivider() {
        setFixedHeight(1);
        fillWithPaletteRole(this, &AppPalette::divider);
    }
};

}  // namespace

// The returned function captures the container's address, not a share in it, so the container
// object must outlive the function.
AgentDirectChatLookup agentDirectChatLookup(ProviderContainer& container) {
    ProviderContainer* pointer = &container;
    return [pointer](QString agentId) { return lookUpAgentDirectChat(pointer, std::move(agentId)); };
}

// A missing lookup counts as not being in a sheet, and the page then shows its own bar.
bool insideDesktopModal(ProviderContainer& container, QWidget* page) {
    const std::shared_ptr<DesktopModalScopeLookup> lookup = *container.read(desktopModalScopeLookupProvider);
    return lookup && lookup->of(page);
}

// Does nothing once the page or the container is gone. popCount goes on to finishAndOpenChat; this
// page passes 1 inside a desktop sheet and 2 elsewhere.
void handOffIntoAgentChat(ProviderContainer& container, QWidget* page, const AgentChatHandOff& handOff,
                          int popCount) {
    if (!page || container.isDisposed()) return;
    finishAndOpenChat(PageContext{page, QPointer<QObject>(page)}, handOff.agentName, handOff.peerId, popCount, container,
                      handOff.conversationId);
}

QWidget* makeAgentPageLink(ProviderContainer& container, const QString& label, int icon, bool iconLeading,
                           std::function<void()> onTap, QWidget* parent) {
    auto* content = new QWidget;
    auto* row = new QHBoxLayout(content);
    row->setContentsMargins(8, 4, 8, 4);
    row->setSpacing(4);
    // In the accent, not the link colour: a chat colour scheme recolours only the chat.
    auto* text = makeThemedLabel(label, AppTextStyles::bodySmall().copyWith({.weight = 500}), &AppPalette::accent);
    auto* glyph = new ThemedIcon(icon, 16, &AppPalette::accent);
    if (iconLeading) row->addWidget(glyph);
    row->addWidget(text);
    if (!iconLeading) row->addWidget(glyph);
    auto* surface = new InkSurface(**container.read(schedulerProvider), content, {.onTap = std::move(onTap)},
                                   {.borderRadius = 8.0}, parent);
    surface->setCursor(Qt::PointingHandCursor);
    surface->setAccessibleName(label);
    // Fixed in both directions, so the surface keeps to its size hint and the tappable area does
    // not stretch across the column.
    surface->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    return surface;
}

// ---- CentredWrapRow ------------------------------------------------------------------------------

CentredWrapRow::CentredWrapRow(QList<QWidget*> parts, int spacing, QWidget* parent)
    : QWidget(parent), m_parts(std::move(parts)), m_spacing(spacing) {
    m_layout = new QBoxLayout(QBoxLayout::LeftToRight, this);
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_layout->setSpacing(spacing);
    // The stretches before and after the parts share the spare room equally, which keeps the group
    // in the middle in either direction.
    m_layout->addStretch();
    for (QWidget* part : m_parts) m_layout->addWidget(part, 0, Qt::AlignCenter);
    m_layout->addStretch();
}

bool CentredWrapRow::wrapped() const { return m_layout->direction() == QBoxLayout::TopToBottom; }

void CentredWrapRow::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    arrange(width());
}

// Compares the parts' size hints plus the gaps with the width. Parts of 150 and 120 with spacing 8
// need 278: a width of 278 or more keeps them in a row, 277 stacks them. Hints are used rather
// than current widths, so the choice does not depend on how the parts are laid out now.
void CentredWrapRow::arrange(int width) {
    int needed = 0;
    for (QWidget* part : m_parts) needed += part->sizeHint().width();
    // An empty list would otherwise count minus one gap.
    needed += m_spacing * int(std::max<qsizetype>(m_parts.size() - 1, 0));
    const QBoxLayout::Direction direction = needed > width ? QBoxLayout::TopToBottom : QBoxLayout::LeftToRight;
    // This runs on every resize, so the direction is set only when it changes, which spares the
    // layout needless work.
    if (m_layout->direction() != direction) m_layout->setDirection(direction);
}

// ---- ConnectAgentPage ----------------------------------------------------------------------------

ConnectAgentPage::ConnectAgentPage(ProviderContainer& container, std::optional<AgentConnector> connector,
                                   bool protocolDiy, QWidget* parent)
    : QWidget(parent),
      m_container(container),
      m_connector(std::move(connector)),
      m_mode(connectAgentModeFor(m_connector.has_value(), protocolDiy)) {
    setObjectName(QStringLiteral("connect-agent-page"));
    QPointer<ConnectAgentPage> self(this);
    // The controller is a child of the page, yet its callbacks can be reached from asynchronous
    // work, so the hand-off goes through a QPointer instead of a bare this.
    m_controller = new ConnectAgentController(
        *container.read(agentRepositoryProvider), *container.read(schedulerProvider), agentDirectChatLookup(container),
        [](const QString& error) { return activeAppLocalizations().agentConnectCodeFailed(error); },
        [self, container = &container](AgentChatHandOff handOff) {
            if (!self) return;
            handOffIntoAgentChat(*container, self.data(), handOff, insideDesktopModal(*container, self) ? 1 : 2);
        },
        this);
    // render() puts the body into this layout, so the layout has to exist before the signal is
    // connected and before the first render() below.
    m_layout = new QVBoxLayout(this);
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_layout->setSpacing(0);
    connect(m_controller, &ConnectAgentController::changed, this, [this] { render(); });
    // Shows the loading view at once, as there is neither code nor error yet. The request comes
    // last, so a change it reports finds the signal connected and a body in place.
    render();
    m_controller->requestCode(false);
}

// As a child, the controller is deleted only in the base class's teardown, after this page's own
// members are gone. Closing it here happens while the page is still whole.
ConnectAgentPage::~ConnectAgentPage() { m_controller->close(); }

QString ConnectAgentPage::title() const {
    const AppLocalizations& l10n = activeAppLocalizations();
    switch (m_mode) {
    case ConnectAgentMode::protocolDiy: return l10n.agentProtocolDiyTitle();
    case ConnectAgentMode::codeOnly: return l10n.agentCodeOnlyTitle();
    // This mode relies on m_connector being set, and so do the connector branches of copyPayload()
    // and buildWaitingBody(), which read it unchecked too.
    case ConnectAgentMode::connector: return l10n.agentConnectTitle(m_connector->agentName);
    }
    return {};
}

void ConnectAgentPage::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // A page can be shown many times. The flag is set before the sheet test, so the decision is
    // made once, at the first show, whichever way it falls.
    if (m_headerChecked) return;
    m_headerChecked = true;
    if (insideDesktopModal(m_container, this)) return;
    // Outside a sheet the page carries its own title and way back.
    m_header = makePairingPageBar(m_container, this, title());
    // The constructor's render() has already added the body, so the bar has to be inserted at
    // index 0 to sit above it.
    m_layout->insertWidget(0, m_header);
}

// Reads the code at the moment of the call, so a refreshed code is picked up. Code-only mode
// yields the bare code, the other two a whole command with the code in it, and without a code the
// result is empty.
QString ConnectAgentPage::copyPayload() const {
    const std::optional<QString>& code = m_controller->state().code;
    if (!code) return {};
    switch (m_mode) {
    case ConnectAgentMode::protocolDiy: return protocolDiyCommandWithCode(code);
    case ConnectAgentMode::codeOnly: return *code;
    case ConnectAgentMode::connector: return m_connector->commandWithCode(code);
    }
    return {};
}

void ConnectAgentPage::afterCopy() {
    m_controller->codeCopied(m_mode == ConnectAgentMode::codeOnly ? QStringLiteral("code") : QStringLiteral("command"));
}

void ConnectAgentPage::copyPayloadToClipboard() {
    const QString payload = copyPayload();
    if (payload.isEmpty()) return;
    QPointer<ConnectAgentPage> self(this);
    // The payload was taken before the coroutine starts, so a code that changes during the copy
    // does not alter what lands on the clipboard.
    fireAndForget(copyConnectPayloadThen(&m_container, self, payload,
                                  [self] {
                                      if (!self) return;
                                      // A render() set off by this call keeps the present button,
                                      // because the copied flag is not part of the render key; the
                                      // check mark set next therefore stays visible.
                                      self->afterCopy();
                                      if (self->m_copyButton)
                                          self->m_copyButton->setLeading(AppIcons::icon(icons::kCheck, ThemeContext::instance().palette().onAccent));
                                      self->m_copyAck = (**self->m_container.read(schedulerProvider))
                                                            .singleShot(kAckCycle, self, [self] {
                                                                // The button is looked up again when the timer
                                                                // fires. If the bar was rebuilt in the meantime, the
                                                                // new button already has the copy icon and setting
                                                                // it again changes nothing.
                                                                if (self && self->m_copyButton)
                                                                    self->m_copyButton->setLeading(AppIcons::icon(
                                                                        icons::kContentCopy, ThemeContext::instance().palette().onAccent));
                                                            });
                                  }),
                  QStringLiteral("agent connect copy"));
}

// Only the wording depends on the mode. The new code is requested by confirmConnectRefresh, after
// the user has agreed.
void ConnectAgentPage::refreshWithConfirmation() {
    const AppLocalizations& l10n = activeAppLocalizations();
    const bool codeOnly = m_mode == ConnectAgentMode::codeOnly;
    fireAndForget(confirmConnectRefresh(this, codeOnly ? l10n.agentConnectCodeRefreshTitle() : l10n.agentConnectRefreshTitle(),
                                 codeOnly ? l10n.agentConnectCodeRefreshConfirm() : l10n.agentConnectRefreshConfirm(),
                                 codeOnly ? l10n.agentConnectCodeRefreshConfirmLabel() : l10n.agentConnectRefreshConfirmLabel()),
                  QStringLiteral("agent connect refresh"));
}

void ConnectAgentPage::render() {
    const ConnectAgentState& state = m_controller->state();
    // The copied flag only reveals the waiting row: rebuilding would drop the copy acknowledgement.
    const QString key = QStringLiteral("%1|%2|%3")
                            .arg(state.connected ? 1 : 0)
                            .arg(state.code.value_or(QString()), state.error.value_or(QString()));
    // While loading the key is "0||", and with a code AB12 it is "0|AB12|". It always holds two
    // bars, so it cannot equal an empty m_shownKey and the first call always builds a body.
    if (key == m_shownKey) {
        if (m_waitingRow) m_waitingRow->setVisible(state.copied);
        updateCountdown();
        return;
    }
    m_shownKey = key;
    // render() may have been started by a button inside this body, such as retry, so deletion
    // waits for the event loop. Until then the old body is taken out of the layout and hidden, so
    // that it does not show beside the new one.
    if (m_body) {
        m_layout->removeWidget(m_body);
        m_body->hide();
        m_body->deleteLater();
    }
    auto* body = new QWidget;
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    if (state.connected) {
        column->addWidget(buildConnectedBody(), 1);
    } else {
        // Only the waiting content scrolls. The bottom bar is a separate item below it, so the
        // copy button stays in reach on a short window, and it is left out while there is no code
        // to copy.
        column->addWidget(cardBoardScrollArea(buildWaitingBody()), 1);
        if (state.code) column->addWidget(buildBottomBar());
    }
    m_body = body;
    m_layout->addWidget(body, 1);
    // A rebuilt bar has fresh countdown widgets, which get the time left now instead of at the
    // next change.
    updateCountdown();
}

void ConnectAgentPage::updateCountdown() {
    const ConnectAgentState& state = m_controller->state();
    // Time past the expiry counts as zero, so neither the label nor the pie goes negative.
    const qint64 remaining = std::max<qint64>(state.remainingMs, 0);
    // Whole seconds, rounded down: 61,999 ms left shows as 61.
    if (m_countdownLabel) m_countdownLabel->setValue(remaining / 1000);
    if (m_countdownPie) {
        CountdownPiePainter painter = m_countdownPie->painter();
        // The share of the lifetime still left: 1.0 for a full lifetime, 0.5 at half. The casts
        // matter, since integer division would give 0 for anything below the full time.
        painter.fraction = double(remaining) / double(kConnectCodeLifetime.count());
        m_countdownPie->setPainter(painter);
    }
}

QWidget* ConnectAgentPage::buildWaitingBody() {
    const AppLocalizations& l10n = activeAppLocalizations();
    const ConnectAgentState& state = m_controller->state();
    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(20, 20, 20, 20);
    column->setSpacing(12);
    if (!state.code && !state.error) {
        column->addWidget(new AppLoadingView(24), 0, Qt::AlignCenter);
        column->addStretch();
        return content;
    }
    // An error is tested before the code, so it takes the place of the code or command even if
    // both are set.
    if (state.error) {
        m_errorLabel = makeThemedLabel(*state.error, AppTextStyles::bodySmall(), &AppPalette::textSecondary,
                                       Qt::AlignCenter, true);
        m_errorLabel->setObjectName(QStringLiteral("connect-code-error"));
        column->addWidget(m_errorLabel);
        QPointer<ConnectAgentPage> self(this);
        // Retry asks for a code straight away, while the refresh link in the bottom bar asks for
        // confirmation first.
        m_retryButton = AppButton::ghost(
            l10n.commonRetry(), [self] { if (self) self->controller()->requestCode(false); },
            {.leading = AppIcons::icon(icons::kRefresh, ThemeContext::instance().palette().accent), .size = AppButtonSize::small});
        column->addWidget(m_retryButton, 0, Qt::AlignHCenter);
        column->addStretch();
        return content;
    }
    QPointer<ConnectAgentPage> self(this);
    // Handed to the command block or code chip, so that a copy made there is reported to the
    // controller just like one made with the bottom button.
    auto afterCopy = [self] { if (self) self->afterCopy(); };
    ProviderContainer* container = &m_container;
    // The loading and error cases have returned above, so the state holds a code from here on,
    // which the code-only branch dereferences unchecked.
    switch (m_mode) {
    case ConnectAgentMode::protocolDiy: {
        column->addWidget(makeThemedLabel(l10n.agentProtocolDiyBody(), AppTextStyles::bodyMedium(),
                                          &AppPalette::textPrimary, Qt::AlignLeft | Qt::AlignTop, true));
        m_commandBlock = new CommandLineBlock(m_container, protocolDiyCommandWithCode(state.code), afterCopy);
        column->addWidget(m_commandBlock);
        const QString protocolUrl = AgentConnectorSettings::current().protocolDocumentUrl;
        column->addWidget(makeAgentPageLink(m_container, l10n.agentProtocolDiySpecLink(), icons::kOpenInNew, false,
                                            [self, container, protocolUrl] {
                                                if (self) fireAndForget(openConnectLink(container, self.data(), protocolUrl), QStringLiteral("protocol document"));
                                            }),
                          0, Qt::AlignLeft);
        break;
    }
    case ConnectAgentMode::codeOnly:
        column->addWidget(makeThemedLabel(l10n.agentCodeOnlyBody(), AppTextStyles::bodyMedium(), &AppPalette::textPrimary,
                                          Qt::AlignLeft | Qt::AlignTop, true));
        m_codeChip = new ConnectCodeChip(m_container, *state.code, afterCopy);
        column->addWidget(m_codeChip);
        break;
    case ConnectAgentMode::connector: {
        column->addWidget(buildConnectorBrief());
        m_commandBlock = new CommandLineBlock(m_container, m_connector->commandWithCode(state.code), afterCopy);
        column->addWidget(m_commandBlock);
        const QString url = m_connector->repoUrl();
        QString shown = url;
        if (shown.startsWith(QLatin1String("https://"))) shown.remove(0, 8);
        else if (shown.startsWith(QLatin1String("http://"))) shown.remove(0, 7);
        QWidget* link = makeAgentPageLink(m_container, shown, icons::kOpenInNew, false, [self, container, url] {
            if (self) fireAndForget(openConnectLink(container, self.data(), url), QStringLiteral("connector repository"));
        });
        link->setObjectName(QStringLiteral("connector-repo-link"));
        column->addWidget(link, 0, Qt::AlignLeft);
        break;
    }
    }
    column->addStretch();
    return content;
}

QWidget* ConnectAgentPage::buildConnectorBrief() {
    auto* brief = new QWidget;
    auto* column = new QVBoxLayout(brief);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    auto* repoRow = new QHBoxLayout;
    repoRow->setSpacing(8);
    // The stretch of 1 gives the label all the spare width, which leaves the chip at its own size
    // on the far side.
    repoRow->addWidget(new ConnectorRepoLabel(m_connector->owner, m_connector->repo), 1);
    repoRow->addWidget(new ConnectorChip(m_connector->official));
    column->addLayout(repoRow);
    column->addWidget(makeThemedLabel(m_connector->summary, AppTextStyles::bodyMedium(), &AppPalette::textPrimary,
                                      Qt::AlignLeft | Qt::AlignTop, true));
    for (const QString& feature : m_connector->features)
        column->addWidget(makeThemedLabel(QStringLiteral("· ") + feature, AppTextStyles::bodySmall(),
                                          &AppPalette::textSecondary, Qt::AlignLeft | Qt::AlignTop, true));
    for (const QString& note : m_connector->notes)
        column->addWidget(makeThemedLabel(QStringLiteral("! ") + note, AppTextStyles::bodySmall(), &AppPalette::warning,
                                          Qt::AlignLeft | Qt::AlignTop, true));
    return brief;
}

QWidget* ConnectAgentPage::buildBottomBar() {
    const AppLocalizations& l10n = activeAppLocalizations();
    const ConnectAgentState& state = m_controller->state();
    const bool codeOnly = m_mode == ConnectAgentMode::codeOnly;
    auto* bar = new QWidget;
    bar->setObjectName(QStringLiteral("connect-bottom-bar"));
    auto* outer = new QVBoxLayout(bar);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    outer->addWidget(new ConnectDivider);
    auto* column = new QVBoxLayout;
    column->setContentsMargins(20, 16, 20, 12);
    column->setSpacing(0);
    outer->addLayout(column);

    {
        // The row is built whether or not the code was copied, so that render() can later show it
        // without rebuilding the bar.
        auto* waiting = new QWidget;
        waiting->setObjectName(QStringLiteral("connect-waiting-row"));
        auto* row = new QHBoxLayout(waiting);
        // The 12 below the row go with it.
        row->setContentsMargins(0, 0, 0, 12);
        row->setSpacing(8);
        row->addStretch();
        auto* spinner = new CircularProgressIndicator(16, 2);
        spinner->setColor(ThemeContext::instance().palette().accent);
        row->addWidget(spinner);
        row->addWidget(makeThemedLabel(l10n.agentConnectWaiting(), AppTextStyles::bodySmall(), &AppPalette::textSecondary));
        row->addWidget(makeThemedLabel(l10n.agentConnectLeaveHintShort(), AppTextStyles::bodySmall(), &AppPalette::textTertiary));
        row->addStretch();
        column->addWidget(waiting);
        // Comes after addWidget, which gives the row its parent; showing a widget without a parent
        // would open it as a window of its own. Reading the flag here keeps a rebuilt bar in step
        // with the state.
        waiting->setVisible(state.copied);
        m_waitingRow = waiting;
    }

    QPointer<ConnectAgentPage> self(this);
    m_copyButton = AppButton::primary(codeOnly ? l10n.agentConnectCopyCode() : l10n.agentConnectCopyCommand(),
                                      [self] { if (self) self->copyPayloadToClipboard(); },
                                      {.fullWidth = true,
                                       .leading = AppIcons::icon(icons::kContentCopy, ThemeContext::instance().palette().onAccent)});
    m_copyButton->setObjectName(QStringLiteral("connect-copy-button"));
    column->addWidget(m_copyButton);
    column->addSpacing(12);

    auto* countdown = new QWidget;
    auto* countdownRow = new QHBoxLayout(countdown);
    countdownRow->setContentsMargins(0, 0, 0, 0);
    countdownRow->setSpacing(6);
    // The lifetime is counted in milliseconds and passed on in whole seconds. The formatter
    // fetches the localizations on each call, so its text follows the language active at that
    // moment.
    const PairingCountdown pairing = addPairingCountdown(
        countdownRow, [](qint64 seconds) { return activeAppLocalizations().agentConnectExpiresIn(seconds); },
        kConnectCodeLifetime.count() / 1000, QStringLiteral("connect-countdown"));
    m_countdownPie = pairing.pie;
    m_countdownLabel = pairing.label;
    m_refreshLink = makeAgentPageLink(m_container, codeOnly ? l10n.agentConnectCodeRefreshTitle() : l10n.agentConnectRefreshTitle(),
                                      icons::kRefresh, true, [self] { if (self) self->refreshWithConfirmation(); });
    m_refreshLink->setObjectName(QStringLiteral("connect-refresh-link"));
    // Countdown and link share a line when they fit and are stacked on a narrow page.
    column->addWidget(new CentredWrapRow({countdown, m_refreshLink}, 8));
    m_bottomBar = bar;
    return bar;
}

QWidget* ConnectAgentPage::buildConnectedBody() {
    const AppLocalizations& l10n = activeAppLocalizations();
    const ConnectAgentState& state = m_controller->state();
    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(0);
    column->addSpacing(24);
    column->addWidget(ResultHero::success(l10n.agentConnectedTitle(state.agentName), l10n.agentConnectedBody()));
    // The stretch takes up the free height, which pushes the chat button down to the fixed
    // 64-pixel gap at the bottom.
    column->addStretch();
    QPointer<ConnectAgentPage> self(this);
    m_openChatButton = AppButton::primary(l10n.agentConnectedEnterChat(), [self] { if (self) self->controller()->openChat(); },
                                          {.fullWidth = true});
    m_openChatButton->setObjectName(QStringLiteral("connect-open-chat"));
    column->addWidget(m_openChatButton);
    column->addSpacing(64);
    return content;
}

}  // namespace ostrel
