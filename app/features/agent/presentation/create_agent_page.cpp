/*
 * Builds the page that lists the ways to pair an agent and opens the pairing page for the one
 * tapped. The constructor lays out the fixed parts once and leaves an empty slot for the connector
 * catalogue. render() watches the catalogue provider and, when its key changes, swaps the widget
 * in that slot for one from buildCatalog(). Taps on the connector cards, the protocol card and the
 * code-only row end in openConnectPage(), whose coroutine runs through fireAndForget. The title
 * bar is decided at the first show, when the page has its place in a window.
 */
#include "app/features/agent/presentation/create_agent_page.h"

#include "app/core/providers/shell_service_providers.h"
#include "app/core/router/modal_navigation.h"
#include "app/core/services/shell/shell_services.h"
#include "app/core/theme/theme_context.h"
#include "app/core/widgets/app_button.h"
#include "app/core/widgets/app_icon_names.h"
#include "app/core/widgets/app_icons.h"
#include "app/core/widgets/desktop_headers.h"
#include "app/core/widgets/ink_surface.h"
#include "app/core/widgets/markdown/link_opening.h"
#include "app/core/widgets/theme_follow.h"
#include "app/core/widgets/themed_parts.h"
#include "app/core/widgets/reorderable_card_grid.h"
#include "app/features/agent/data/agent_connector_settings.h"
#include "app/features/agent/logic/connector_catalog_notifier.h"
#include "app/features/agent/logic/connector_submit.h"
#include "app/features/agent/presentation/agent_cards.h"
#include "app/features/agent/presentation/connect_agent_page.h"
#include "app/features/agent/presentation/connect_code_widgets.h"
#include "app/framework/async/fire_and_forget.h"
#include "app/framework/state/providers.h"
#include "app/framework/time/time_providers.h"
#include "app/l10n/app_localizations.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QScrollArea>
#include <QVBoxLayout>
#include <cmath>

namespace ostrel {

namespace {

/// One placeholder row of the loading catalogue: a 48 box and two text bars.
class CatalogSkeletonRow final : public QWidget {
public:
    CatalogSkeletonRow() {
        setFixedHeight(64);
        repaintOnThemeChange(this);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(ThemeContext::instance().palette().skeleton);
        painter.drawRoundedRect(QRectF(8, 8, 48, 48), 12, 12);
        // The left margin, the box and a 12 px gap: 8 + 48 + 12 = 68.
        const qreal left = 68;
        painter.drawRoundedRect(QRectF(left, 16, std::max(0.0, width() * 0.45), 12), 4, 4);
        // The second bar ends 24 px before the right edge: at a width of 400 it is 400 - 68 - 24 =
        // 308 px long. Below 92 px the difference turns negative, so it is held at 0.
        painter.drawRoundedRect(QRectF(left, 36, std::max(0.0, width() - left - 24.0), 10), 4, 4);
    }
};

/// A square box holding a glyph, as the option cards lead with.
class GlyphBox final : public QWidget {
public:
    GlyphBox(int icon, int box, int glyph) : m_icon(icon), m_glyph(glyph) {
        setFixedSize(box, box);
        repaintOnThemeChange(this);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        paintAgentIconFrame(painter, QRectF(rect()), [&](const QRectF& inner) {
            // Centres the glyph by stepping back half its size from the centre: a 32 px glyph
            // starts 16 px to the left of it and 16 px above.
            const QRectF glyph(inner.center() - QPointF(m_glyph, m_glyph) / 2.0, QSizeF(m_glyph, m_glyph));
            AppIcons::paint(painter, glyph, m_icon, ThemeContext::instance().palette().accent);
        });
    }

private:
    int m_icon;
    int m_glyph;
};

QCoro::Task<void> pushConnectAgentPage(ProviderContainer* container, QPointer<QWidget> page, ConnectAgentPage* child) {
    const QString title = child->title();
    auto pushing = pushModalSubPage(*container, PageContext{page.data(), QPointer<QObject>(page.data())}, child, title);
    co_await std::move(pushing);
}

// The URL and the guarded context are taken by value, since the coroutine can still be suspended
// after the tap handler that started it has returned; a reference to the handler's string could
// dangle.
QCoro::Task<void> openCreateLink(ProviderContainer* container, QPointer<QWidget> context, QString url) {
    auto opening = openMarkdownLink(*container, context, url);
    co_await std::move(opening);
}

/// A row of the build-your-own section: icon, one-line title and subtitle, trailing glyph.
QWidget* createDiyRow(ProviderContainer& container, int icon, const QString& title, const QString& subtitle, int trailing,
                std::function<void()> onTap, const QString& objectName) {
    auto* content = new QWidget;
    auto* row = new QHBoxLayout(content);
    row->setContentsMargins(12, 10, 12, 10);
    row->setSpacing(12);
    row->addWidget(new ThemedIcon(icon, 20, &AppPalette::textSecondary));
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    auto* titleLabel = new ElidingThemedLabel(title, AppTextStyles::bodyMedium(), &AppPalette::textPrimary);
    auto* subtitleLabel = new ElidingThemedLabel(subtitle, AppTextStyles::bodySmall(), &AppPalette::textTertiary);
    texts->addWidget(titleLabel);
    texts->addWidget(subtitleLabel);
    row->addLayout(texts, 1);
    row->addWidget(new ThemedIcon(trailing, 16, &AppPalette::textTertiary));
    auto* surface = new InkSurface(**container.read(schedulerProvider), content, {.onTap = std::move(onTap)},
                                   {.borderRadius = 10.0});
    surface->setObjectName(objectName);
    surface->setAccessibleName(title);
    surface->setCursor(Qt::PointingHandCursor);
    return surface;
}

}  // namespace

// ---- CreateAgentPage -------------------------------------------------------------------------------

CreateAgentPage::CreateAgentPage(ProviderContainer& container, QWidget* parent) : ConsumerWidget(container, parent) {
    setObjectName(QStringLiteral("create-agent-page"));
    const AppLocalizations& l10n = activeAppLocalizations();
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);

    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(20, 16, 20, 24);
    column->setSpacing(12);
    column->addWidget(makeThemedLabel(l10n.agentChooseConnectMethod(), AppTextStyles::bodyMedium().copyWith({.weight = 500}),
                                      &AppPalette::textPrimary));
    // The slot stays for the life of the page and holds the catalogue's place between the heading
    // and the protocol card; render() replaces what is inside it.
    m_catalogSlot = new QWidget;
    auto* slot = new QVBoxLayout(m_catalogSlot);
    slot->setContentsMargins(0, 0, 0, 0);
    column->addWidget(m_catalogSlot);

    // The tap handlers capture this guarded pointer and check it, so a tap handled after the page
    // is destroyed does nothing.
    QPointer<CreateAgentPage> self(this);
    // With no connector the second argument picks the mode: true here for the protocol card, false
    // for the code-only row below.
    auto* diy = new AgentOptionCard(container, {.leading = new GlyphBox(icons::kSmartToy, 48, 32),
                                                .title = l10n.agentProtocolDiyTitle(),
                                                .subtitle = l10n.agentProtocolDiySubtitle(),
                                                .onTap = [self] { if (self) self->openConnectPage(nullptr, true); }});
    diy->setObjectName(QStringLiteral("protocol-diy-card"));
    column->addWidget(diy);

    column->addSpacing(8);
    column->addWidget(makeThemedLabel(l10n.agentDiySectionTitle(), AppTextStyles::bodyMedium().copyWith({.weight = 500}),
                                      &AppPalette::textPrimary));
    ProviderContainer* pointer = &container;
    column->addWidget(createDiyRow(container, icons::kCode, l10n.agentCodeOnlyTitle(), l10n.agentCodeOnlySubtitle(),
                             icons::kChevronRight, [self] { if (self) self->openConnectPage(nullptr, false); },
                             QStringLiteral("code-only-row")));
    const QString protocolUrl = AgentConnectorSettings::current().protocolDocumentUrl;
    column->addWidget(createDiyRow(container, icons::kOpenInNew, l10n.agentDiyOpenSourceTitle(), l10n.agentDiyOpenSourceSubtitle(),
                             icons::kOpenInNew,
                             [self, pointer, protocolUrl] {
                                 if (self) fireAndForget(openCreateLink(pointer, self.data(), protocolUrl), QStringLiteral("protocol document"));
                             },
                             QStringLiteral("open-source-row")));
    column->addWidget(createDiyRow(container, icons::kShare, l10n.agentDiySubmitTitle(), l10n.agentDiySubmitSubtitle(),
                             icons::kChevronRight,
                             [self, pointer] {
                                 if (!self) return;
                                 // The add-contact page is the contacts feature's; the deep-link
                                 // target opens it for the official account.
                                 ConnectorAddContactOpener addContact = [pointer](PageContext, QString userId, QString) {
                                     // The opener can run well after the tap, so it relies on the
                                     // container rather than on the page, and does nothing once
                                     // that is disposed or when there are no deep-link targets.
                                     if (pointer->isDisposed()) return;
                                     if (const auto targets = *pointer->read(deepLinkTargetsProvider))
                                         targets->openAddContact(userId);
                                 };
                                 fireAndForget(submitConnectorProject(PageContext{self.data(), QPointer<QObject>(self.data())}, pointer, std::move(addContact)),
                                               QStringLiteral("submit connector"));
                             },
                             QStringLiteral("submit-project-row")));
    column->addStretch();

    outer->addWidget(cardBoardScrollArea(content), 1);
    // Comes last because render() puts the catalogue into m_catalogSlot's layout, which has to
    // exist by then.
    renderNow();
}

void CreateAgentPage::showEvent(QShowEvent* event) {
    ConsumerWidget::showEvent(event);
    // A widget can be shown many times; the flag keeps a second show from adding a second bar.
    if (m_headerChecked) return;
    m_headerChecked = true;
    // Asked here and not in the constructor because the answer depends on where the page sits:
    // openCreateAgentPage() creates it without a parent, and the modal takes it in afterwards. The
    // modal is given the title itself, so no bar is added there.
    if (insideDesktopModal(container(), this)) return;
    static_cast<QVBoxLayout*>(layout())->insertWidget(0, makePairingPageBar(container(), this, activeAppLocalizations().agentRegister()));
}

QList<QWidget*> CreateAgentPage::connectorCards() const {
    QList<QWidget*> cards;
    if (!m_catalog) return cards;
    // Searches the current catalogue and not the slot: after a rebuild the slot can still hold the
    // old one, with cards of the same names, until it is deleted.
    for (QWidget* child : m_catalog->findChildren<QWidget*>()) {
        if (child->objectName().startsWith(QLatin1String("connector-card-"))) cards.append(child);
    }
    return cards;
}

void CreateAgentPage::render() {
    const ConnectorCatalogState& state = watch(connectorCatalogProvider).state();
    // The key joins the source with each connector's id, name and summary: a source numbered 2
    // with two connectors gives "2|a/A/x|b/B/y". The order counts, so a reordered list is rebuilt
    // too.
    QString key = QString::number(int(state.source));
    for (const AgentConnector& connector : state.connectors) key += u'|' + connector.id + u'/' + connector.agentName + u'/' + connector.summary;
    // An equal key keeps the present widgets; on the first run m_catalog is still null, so the
    // catalogue gets built.
    if (key == m_shownCatalog && m_catalog) return;
    m_shownCatalog = key;
    if (m_catalog) {
        // Hidden at once because deleteLater() waits for the event loop, and until then the layout
        // would show both catalogues. The delete is deferred because a render can be set off from
        // the Retry button's own handler, and that button lives inside this widget.
        m_catalog->hide();
        m_catalog->deleteLater();
    }
    // These point into the old catalogue. buildCatalog() sets just the ones the new state shows,
    // so the accessors return null for the rest.
    m_skeleton = nullptr;
    m_retry = nullptr;
    m_emptyNote = nullptr;
    m_catalog = buildCatalog();
    m_catalogSlot->layout()->addWidget(m_catalog);
}

// Builds a widget for the current state, which render() puts into the slot. Loading gives the
// skeleton alone. The fallback source puts a warning banner with Retry on top and then goes on
// like a normal catalogue: the connector cards follow, or the empty note when there are none.
QWidget* CreateAgentPage::buildCatalog() {
    const AppLocalizations& l10n = activeAppLocalizations();
    const ConnectorCatalogState& state = container().read(connectorCatalogProvider).state();
    auto* catalog = new QWidget;
    auto* column = new QVBoxLayout(catalog);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    if (state.source == ConnectorCatalogSource::loading) {
        m_skeleton = new QWidget;
        m_skeleton->setObjectName(QStringLiteral("catalog-skeleton"));
        auto* rows = new QVBoxLayout(m_skeleton);
        rows->setContentsMargins(0, 0, 0, 0);
        for (int i = 0; i < 3; ++i) rows->addWidget(new CatalogSkeletonRow);
        column->addWidget(m_skeleton);
        return catalog;
    }
    QPointer<CreateAgentPage> self(this);
    if (state.source == ConnectorCatalogSource::fallback) {
        auto* banner = new QWidget;
        banner->setObjectName(QStringLiteral("catalog-degraded"));
        fillWithPaletteRole(banner, &AppPalette::warningSoft);
        auto* row = new QHBoxLayout(banner);
        row->setContentsMargins(12, 8, 8, 8);
        row->setSpacing(8);
        row->addWidget(new ThemedIcon(icons::kWarningAmber, 16, &AppPalette::warning), 0, Qt::AlignTop);
        row->addWidget(makeThemedLabel(l10n.agentCatalogDegraded(), AppTextStyles::bodySmall(), &AppPalette::textPrimary,
                                       Qt::AlignLeft | Qt::AlignVCenter, true),
                       1);
        ProviderContainer* pointer = &container();
        m_retry = AppButton::ghost(l10n.commonRetry(),
                                   [self, pointer] {
                                       if (self) fireAndForget(pointer->read(connectorCatalogProvider).retry(), QStringLiteral("connector catalog retry"));
                                   },
                                   {.size = AppButtonSize::small});
        row->addWidget(m_retry, 0, Qt::AlignVCenter);
        column->addWidget(banner);
    }
    if (state.connectors.isEmpty()) {
        m_emptyNote = makeThemedLabel(l10n.agentCatalogEmpty(), AppTextStyles::bodySmall(), &AppPalette::textTertiary);
        column->addWidget(m_emptyNote);
        return catalog;
    }
    for (const AgentConnector& connector : state.connectors) {
        auto* subtitle = new QWidget;
        auto* lines = new QVBoxLayout(subtitle);
        lines->setContentsMargins(0, 0, 0, 0);
        lines->setSpacing(4);
        auto* repoRow = new QHBoxLayout;
        repoRow->setSpacing(6);
        repoRow->addWidget(new ConnectorRepoLabel(connector.owner, connector.repo), 0);
        repoRow->addWidget(new ConnectorChip(connector.official));
        repoRow->addStretch();
        lines->addLayout(repoRow);
        lines->addWidget(makeThemedLabel(connector.summary, AppTextStyles::bodySmall(), &AppPalette::textSecondary,
                                         Qt::AlignLeft | Qt::AlignTop, true));
        // The handler outlives this loop, and the list that `connector` refers to can be replaced
        // with the next state, so the card keeps its own copy.
        const AgentConnector copy = connector;
        auto* card = new AgentOptionCard(container(), {.leading = new ConnectorAvatar(container(), connector, 44),
                                                       .title = connector.agentName,
                                                       .subtitleWidget = subtitle,
                                                       .onTap = [self, copy] { if (self) self->openConnectPage(&copy, false); }});
        card->setObjectName(QStringLiteral("connector-card-") + connector.id);
        column->addWidget(card);
    }
    return catalog;
}

void CreateAgentPage::openConnectPage(const AgentConnector* connector, bool protocolDiy) {
    // The connector is copied into the page, so the caller's pointer has to stay valid for this
    // call alone, as with the copy held by a card's handler.
    auto* page = new ConnectAgentPage(container(), connector ? std::optional<AgentConnector>(*connector) : std::nullopt,
                                      protocolDiy);
    fireAndForget(pushConnectAgentPage(&container(), this, page), QStringLiteral("connect agent page"));
}

void openCreateAgentPage(ProviderContainer& container, QWidget* context) {
    fireAndForget(pushAsModal(container, context, new CreateAgentPage(container), activeAppLocalizations().agentRegister()),
                  QStringLiteral("create agent page"));
}

}  // namespace ostrel
