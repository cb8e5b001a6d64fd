#pragma once

// The Glimlet identities the views show: fetched from each page at most every 30 minutes,
// remembered in the user's entries, and the remembered one shown while a fetch runs.
#include "app/core/services/glimlet/glimlet_identity.h"
#include "app/framework/state/future_provider.h"
#include "app/framework/state/provider.h"

#include <QSet>
#include <QString>
#include <chrono>
#include <functional>
#include <memory>

namespace ostrel {

/// How long a fetched identity is kept after it was computed, listened to or not.
inline constexpr std::chrono::minutes kGlimletIdentityKeepAlive{30};

/// The hosts of the signed-in user's pinned and recent Glimlets, lower case.
extern const Provider<QSet<QString>> openedGlimletHostsProvider;
/// Whether the host is among the opened hosts; changes only when that membership does.
extern const ProviderFamily<bool, QString> glimletHostOpenedProvider;
/// How the fetcher reads pages; empty (the default) for the capped HTML fetch.
extern const Provider<GlimletPageFetch> glimletPageFetchProvider;
/// Reads the signed-in session's access token and the opened hosts at each fetch.
extern const Provider<std::shared_ptr<GlimletIdentityFetcher>> glimletIdentityFetcherProvider;

using GlimletIdentityRecorder = std::function<void(const QString& host, const GlimletIdentity& identity)>;
/// Stores a fetched identity in the user's entries.
extern const Provider<GlimletIdentityRecorder> glimletIdentityRecorderProvider;

/// The identity fetched from the URL's page (empty for an empty URL or an unreadable page). Kept
/// 30 minutes after each computation and computed again when its host is first opened or removed.
extern const FutureProviderFamily<GlimletIdentity, QString> glimletIdentityFetchProvider;
/// The fetched name and icon, each falling back to what the user's entry remembers.
extern const ProviderFamily<GlimletIdentity, QString> glimletIdentityProvider;

}  // namespace ostrel
