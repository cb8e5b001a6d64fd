#pragma once

// What the Glimlet widgets read of the Glimlet links, identities and entries. Those come with
// their own service; until it is installed here no address is a Glimlet, no page has an identity
// and no host counts as opened, so no icon request ever carries the access-token cookie.
#include "app/core/services/web/web_services.h"
#include "app/framework/state/provider.h"

#include <QSet>
#include <QString>
#include <optional>

namespace ostrel {

/// The name and icon a Glimlet's page declares; either may be empty.
struct GlimletShownIdentity {
    QString name;
    QString iconUrl;
    friend bool operator==(const GlimletShownIdentity&, const GlimletShownIdentity&) = default;
};

/// The lower-cased hosts of the Glimlets the user has opened: only icon requests to these hosts
/// may carry the cookie. A new set object whenever the entries change.
extern const Provider<QSet<QString>> glimletWidgetOpenedHostsProvider;

/// Whether an address opens a Glimlet.
extern const Provider<IsGlimletUrl> glimletWidgetUrlTestProvider;

/// Per page address: the identity resolved for the Glimlet's site, or none.
extern const ProviderFamily<std::optional<GlimletShownIdentity>, QString> glimletWidgetIdentityProvider;

/// The name to show: the identity's trimmed name when there is one, else the trimmed stored name
/// unless it merely repeats the host (in any letter case), else the host.
QString glimletWidgetName(const QString& storedName, const QString& host,
                          const std::optional<GlimletShownIdentity>& identity);

}  // namespace ostrel
