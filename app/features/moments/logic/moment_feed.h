#pragma once

#include <qcoro/qcorotask.h>

namespace ostrel {

/// The moments feed state.
class MomentFeedNotifier {
public:
    virtual ~MomentFeedNotifier() = default;
    /// Fetches, publishes and stores the feed; on failure the previous feed stays, with the error.
    virtual QCoro::Task<void> load() = 0;
};

}  // namespace ostrel
