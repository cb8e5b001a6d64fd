/*
 * Builds a clickable link card with an icon, a name and a host line, then keeps the name current
 * as the identity for its URL changes. The constructor creates all widgets once and leaves the
 * name empty; render fills it in and decides whether the host line shows. A click anywhere on the
 * ink surface opens the URL.
 */
#include "app/features/chat/presentation/bubbles/annex_cards/glimlet_card_block.h"

#include "app/core/widgets/elided_label.h"
#include "app/core/widgets/glimlet/glimlet_favicon.h"
#include "app/core/services/glimlet/glimlet_identity_providers.h"
#include "app/core/services/glimlet/glimlet_links.h"
#include "app/core/widgets/ink_surface.h"
#include "app/core/widgets/markdown/link_opening.h"
#include "app/core/widgets/themed_parts.h"
#include "app/features/chat/presentation/bubbles/annex_cards/annex_card_parts.h"
#include "app/framework/async/fire_and_forget.h"
#include "app/framework/state/provider_container.h"
#include "app/framework/time/time_providers.h"
#include "app/l10n/app_localizations.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QVBoxLayout>

namespace ostrel {

// m_host is derived from m_url, not from the parameter, which has been moved from by then. This
// works because m_url is declared, and so initialised, before m_host.
GlimletCardBlock::GlimletCardBlock(ProviderContainer& container, QString url, std::optional<QString> previewText,
                                   // The link opener takes no owner agent: a Glimlet link opens in the
                                   // browser, where the owner has no part.
                                   std::optional<QString> /*ownerAgentId*/,
                                   QWidget* parent)
    : ConsumerWidget(container, parent),
      m_url(std::move(url)),
      m_previewText(previewText.value_or(QString())),
      m_host(annexLinkHost(m_url)) {
    setObjectName(QStringLiteral("glimletCardBlock"));
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);

    const AnnexLinkCard parts = beginAnnexLinkCard(this);
    QWidget* content = parts.content;
    QHBoxLayout* head = parts.head;

    auto* tile = new AnnexCardFrame({.fill = &AppPalette::accentSoft, .radius = 10}, content);
    tile->setFixedSize(32, 32);
    auto* tileLayout = new QHBoxLayout(tile);
    tileLayout->setContentsMargins(0, 0, 0, 0);
    // The 32-square tile centres the icon and keeps its size whatever the icon shows, so the head
    // row does not shift.
    m_favicon = new GlimletFavicon(container, m_url, QString(), 24, 20, tile);
    tileLayout->addWidget(m_favicon, 0, Qt::AlignCenter);
    head->addWidget(tile, 0, Qt::AlignVCenter);
    head->addSpacing(8);
    auto* names = new QVBoxLayout;
    names->setContentsMargins(0, 0, 0, 0);
    names->setSpacing(0);
    m_name = makeAnnexLine(AppTextStyles::bodyLarge().copyWith({.weight = 500}), &AppPalette::textPrimary, content);
    m_name->setObjectName(QStringLiteral("glimletCardName"));
    names->addWidget(m_name);
    // The host line and its gap come and go together.
    m_hostBox = new QWidget(content);
    auto* hostLayout = new QVBoxLayout(m_hostBox);
    hostLayout->setContentsMargins(0, 4, 0, 0);
    m_hostLabel = makeAnnexLine(AppTextStyles::labelSmall(), &AppPalette::textSecondary, m_hostBox);
    m_hostLabel->setObjectName(QStringLiteral("glimletCardHost"));
    // Set once, as the URL is fixed for the card's lifetime; render changes just the visibility.
    m_hostLabel->setText(m_host);
    hostLayout->addWidget(m_hostLabel);
    names->addWidget(m_hostBox);
    head->addLayout(names, 1);
    // Comes after the head is filled, because it closes the column. The tap handler may capture
    // this since the surface is a descendant of the card; the opening itself can outlast the card,
    // so it is given a QPointer.
    m_surface = finishAnnexLinkCard(parts, **container.read(schedulerProvider), activeAppLocalizations().glimletTitle(), [this] {
        fireAndForget(openMarkdownLink(this->container(), QPointer<QWidget>(this), m_url),
                      QStringLiteral("open glimlet card"));
    });
}

QString GlimletCardBlock::shownName() const { return m_name->text(); }

// Asks for the explicit hidden flag, as isVisible would also be false while the card's own window
// is not shown.
bool GlimletCardBlock::showsHost() const { return !m_hostBox->isHidden(); }

void GlimletCardBlock::render() {
    // Watching, unlike the read in the constructor, makes render run again when the identity
    // changes.
    const GlimletIdentity identity = *watch(glimletIdentityProvider(m_url));
    // An empty identity is passed as absent, leaving the preview text and the host to choose from.
    const QString name = resolveGlimletName(m_previewText, m_host,
                                            identity.isEmpty() ? std::nullopt : std::optional(identity));
    m_name->setText(name);
    // The host line is dropped when it would repeat the name, as happens when the name falls back
    // to the host, and when the URL has no host.
    const bool hostShown = !m_host.isEmpty() && name != m_host;
    m_hostBox->setVisible(hostShown);
}

}  // namespace ostrel
