/*
 * Shows the signed-in user's QR card and hands out an invitation with their link. Each render
 * builds the header and body anew from the account state and, when signed in, the user's profile,
 * then swaps the result in for the previous body. Sharing reads the account again at the moment of
 * the click, so it does not depend on what was last rendered.
 */
#include "app/features/settings/presentation/my_qr_page.h"

#include "app/core/models/user.h"
#include "app/core/providers/auth_notifier.h"
#include "app/core/providers/user_profile_providers.h"
#include "app/core/services/shell/page_navigator.h"
#include "app/core/shell/deep_links.h"
#include "app/core/theme/app_text_styles.h"
#include "app/core/widgets/app_button.h"
#include "app/core/widgets/qr_card.h"
#include "app/core/widgets/settings_panel_kit.h"
#include "app/features/settings/presentation/settings_labels.h"
#include "app/features/share/logic/outgoing_share.h"
#include "app/framework/async/fire_and_forget.h"
#include "app/framework/widgets/nested_navigator.h"
#include "app/l10n/app_localizations.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace ostrel {

MyQrPage::MyQrPage(ProviderContainer& container, QWidget* parent) : ConsumerWidget(container, parent) {
    setObjectName(QStringLiteral("myQrPage"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
}

// Builds the share link from the user's id and wraps it in the localized invitation. The empty
// result when signed out is what share() tests.
QString MyQrPage::inviteText() const {
    const std::optional<User> user = container().read(authProvider).state().user;
    if (!user) return {};
    return activeAppLocalizations().qrShareInvite(DeepLink::buildShareUrl(user->id));
}

void MyQrPage::share() {
    const QString text = inviteText();
    const std::shared_ptr<OutgoingShare> sharing = *container().read(outgoingShareProvider);
    // Covers a click that arrives after signing out, as well as a build where no sharing service
    // is provided.
    if (text.isEmpty() || !sharing) return;
    fireAndForget(sharing->shareOutgoingText(PageContext{this, this}, text, std::nullopt), QStringLiteral("qr.share"));
}

void MyQrPage::render() {
    const AppLocalizations& l10n = activeAppLocalizations();
    const std::optional<User> user = watch(authProvider).state().user;

    auto* header = new QWidget;
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(8, 8, 16, 8);
    auto* back = AppButton::ghost(QStringLiteral("\u2039 ") + l10n.commonBack(), [this] {
        // The navigator is looked up on the click, when the page sits in its pane; outside of one
        // the button does nothing.
        if (NestedNavigator* navigator = NestedNavigator::of(this)) navigator->pop();
    });
    row->addWidget(back);
    row->addWidget(settingsLabel(l10n.meMyQrCode(), AppTextStyles::titleMedium(), &AppPalette::textPrimary, true), 1);
    auto* shareButton = AppButton::ghost(l10n.qrShareTooltip(), [this] { share(); });
    shareButton->setObjectName(QStringLiteral("myQrShare"));
    shareButton->setToolTip(l10n.qrShareTooltip());
    shareButton->setEnabled(user.has_value());
    row->addWidget(shareButton);

    QList<QWidget*> children;
    if (!user) {
        QLabel* signedOut = settingsLabel(l10n.meNotSignedIn(), AppTextStyles::bodyMedium(), &AppPalette::textSecondary);
        signedOut->setAlignment(Qt::AlignHCenter);
        signedOut->setObjectName(QStringLiteral("myQrSignedOut"));
        children.append(signedOut);
    } else {
        // The profile is keyed by user id, so it can be watched only in the signed-in branch.
        const AsyncValue<UserProfile> profile = watch(userProfileProvider(user->id));
        QString name = !user->nickname.isEmpty() ? user->nickname : user->username;
        QString avatar = user->avatarUrl;
        QString bio;
        // Until the profile has a value, the card shows the account's own name and picture.
        // Afterwards non-empty profile fields win: with the account name "Mia", a profile nickname
        // "Mia K" replaces it and an empty one does not.
        if (profile.hasValue()) {
            if (!profile.value().nickname.isEmpty()) name = profile.value().nickname;
            if (!profile.value().avatarUrl.isEmpty()) avatar = profile.value().avatarUrl;
            // A bio of spaces alone trims to empty and so gets the "no bio" text below.
            bio = profile.value().bio.trimmed();
        }
        auto* card = new QrCard(container(), QrCardOptions{.userId = user->id,
                                                           .displayName = name,
                                                           .avatarUrl = avatar,
                                                           .subtitle = bio.isEmpty() ? l10n.qrNoBio() : bio,
                                                           .footnote = l10n.qrScanHint()});
        card->setObjectName(QStringLiteral("myQrCard"));
        children.append(card);
    }
    auto* body = new PanelScaffold(header, children);
    if (m_body) {
        // The old body is deleted later, from the event loop. Hiding it first takes it off the
        // screen and out of the layout's space, so the two bodies never share the page.
        m_body->hide();
        m_body->deleteLater();
    }
    m_body = body;
    layout()->addWidget(body);
}

}  // namespace ostrel
