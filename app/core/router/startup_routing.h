#pragma once

// The splash routine: restore the session, warm the avatars of the cached chat list, and route
// to the chat list or the welcome page.
#include "app/core/models/chat.h"
#include "app/core/models/chat_rows.h"
#include "app/core/services/shell/page_navigator.h"
#include "app/framework/state/provider.h"

#include <QStringList>
#include <chrono>
#include <memory>
#include <qcoro/qcorotask.h>

namespace ostrel {

class ProviderContainer;

/// The session operations the splash needs; by default the sign-in state owner's.
class SplashSession {
public:
    virtual ~SplashSession() = default;
    /// Signs in from the stored session without the network; false when there is none.
    virtual QCoro::Task<bool> restoreAuthLocal() = 0;
    /// Signs in with the service's help; failures leave the user signed out.
    virtual QCoro::Task<void> restoreAuth() = 0;
    /// Re-reads the signed-in user in the background.
    virtual void refreshUserInBackground() = 0;
    virtual bool isAuthenticated() const = 0;
};

extern const Provider<std::shared_ptr<SplashSession>> splashSessionProvider;

inline constexpr std::chrono::milliseconds splashWarmUpLimit{500};
inline constexpr std::chrono::milliseconds splashMinimumOnSlowPath{1500};
inline constexpr int splashWarmUpAvatarCount = 20;

/// The avatar URLs to warm, in list order without repeats or empties, at most 20: a group's own
/// avatar, else the peer's.
QStringList splashWarmUpAvatarUrls(const ChatRows& chats);

/// Runs once after the splash page's first frame; completes when the route is chosen or the page
/// has gone. A fast local restore routes at once (after at most 500 ms of avatar warm-up); the
/// slow path keeps the splash at least 1.5 s.
QCoro::Task<void> runSplashBootstrapAndRoute(ProviderContainer& container, PageContext page);

}  // namespace ostrel
