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

    auto* frame = new AnnexCardFrame({.fill = &AppPalette::surface, .border = &AppPalette::border, .radius = 12}, this);
    auto* outer = new QHBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(frame);

    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* head = new QHBoxLayout;
    head->setContentsMargins(0, 0, 0, 0);
    head->setSpacing(0);
    auto* tile = new AnnexCardFrame({.fill = &AppPalette::accentSoft, .radius = 10}, content);
    tile->setFixedSize(32, 32);
    auto* tileLayout = new QHBoxLayout(tile);
    tileLayout->setContentsMargins(0, 0, 0, 0);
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
    m_hostLabel->setText(m_host);
    hostLayout->addWidget(m_hostLabel);
    names->addWidget(m_hostBox);
    head->addLayout(names, 1);
    column->addLayout(head);
    column->addSpacing(8);
    column->addWidget(new AnnexRule(content));
    column->addSpacing(8);
    column->addWidget(makeThemedLabel(activeAppLocalizations().glimletTitle(), AppTextStyles::labelXs(),
                                      &AppPalette::textTertiary, Qt::AlignLeft | Qt::AlignVCenter, false, content));

    InkCallbacks callbacks;
    callbacks.onTap = [this] {
        fireAndForget(openMarkdownLink(this->container(), QPointer<QWidget>(this), m_url),
                      QStringLiteral("open glimlet card"));
    };
    m_surface = new InkSurface(**container.read(schedulerProvider), content, std::move(callbacks),
                               {.borderRadius = 12, .padding = QMargins(12, 12, 12, 12), .hover = InkHover::ink}, frame);
    auto* frameLayout = new QHBoxLayout(frame);
    frameLayout->setContentsMargins(0, 0, 0, 0);
    frameLayout->addWidget(m_surface);
}

QString GlimletCardBlock::shownName() const { return m_name->text(); }

bool GlimletCardBlock::showsHost() const { return !m_hostBox->isHidden(); }

void GlimletCardBlock::render() {
    const GlimletIdentity identity = *watch(glimletIdentityProvider(m_url));
    const QString name = resolveGlimletName(m_previewText, m_host,
                                            identity.isEmpty() ? std::nullopt : std::optional(identity));
    m_name->setText(name);
    const bool hostShown = !m_host.isEmpty() && name != m_host;
    m_hostBox->setVisible(hostShown);
}

}  // namespace ostrel
