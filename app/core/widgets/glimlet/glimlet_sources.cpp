/*
 * Supplies defaults that recognise nothing (an empty host set, a test that rejects every address,
 * no identity for any page) and picks the name a Glimlet is shown under.
 */
#include "app/core/widgets/glimlet/glimlet_sources.h"

namespace ostrel {

const Provider<QSet<QString>> glimletWidgetOpenedHostsProvider(QStringLiteral("glimletWidgetOpenedHostsProvider"),
                                                               [](Ref&) { return QSet<QString>(); });

const Provider<IsGlimletUrl> glimletWidgetUrlTestProvider(QStringLiteral("glimletWidgetUrlTestProvider"), [](Ref&) {
    return IsGlimletUrl([](const QString&) { return false; });
});

const ProviderFamily<std::optional<GlimletShownIdentity>, QString> glimletWidgetIdentityProvider{
    QStringLiteral("glimletWidgetIdentityProvider"),
    [](Ref&, const QString&) { return std::optional<GlimletShownIdentity>(); },
    ProviderOptions{.autoDispose = true}};

QString glimletWidgetName(const QString& storedName, const QString& host,
                          const std::optional<GlimletShownIdentity>& identity) {
    if (identity) {
        const QString name = identity->name.trimmed();
        if (!name.isEmpty()) return name;
    }
    const QString stored = storedName.trimmed();
    // The stored name is compared without letter case: for host "docs" a stored "Docs" is passed
    // over and the host returned as given, while "My docs" is kept.
    if (!stored.isEmpty() && stored.toLower() != host.toLower()) return stored;
    return host;
}

}  // namespace ostrel
