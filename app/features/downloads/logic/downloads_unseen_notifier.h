#pragma once

// Whether a download landed that the user has not yet seen on the downloads page.
#include "app/framework/state/notifier_provider.h"

namespace ostrel {

class DownloadsUnseenNotifier : public Notifier<bool> {
public:
    explicit DownloadsUnseenNotifier(Ref ref) : Notifier(std::move(ref), false) {}
    void markLanded() {
        if (!state()) setState(true);
    }
    void markSeen() {
        if (state()) setState(false);
    }
};

extern const NotifierProvider<DownloadsUnseenNotifier> downloadsUnseenProvider;

}  // namespace ostrel
