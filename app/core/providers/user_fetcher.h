#pragma once

// What the user cache needs of the REST client: one user by id. A narrow seam, so the cache can
// be tested against a fake and the REST client stays free of cache concerns.
#include "app/core/models/json_value.h"
#include "app/framework/state/provider.h"

#include <QString>
#include <memory>
#include <qcoro/qcorotask.h>

namespace ostrel {

class UserFetcher {
public:
    virtual ~UserFetcher() = default;

    /// GET "/users/" + the id, with the id percent-encoded as one path segment (ids come from
    /// envelopes and links, and must not reach another path). Yields the whole reply envelope
    /// {"code", "msg", "data"} when its code is 0 (an empty object when the body was not an
    /// object); throws ApiException for a non-zero code and TransportException when no usable
    /// answer came.
    virtual QCoro::Task<JsonValue> fetchUser(QString userId) = 0;
};

/// The fetcher over the current REST client. Null until the REST layer provides one; a cache
/// without a fetcher serves memory and the database only, and its fetches fail.
extern const Provider<std::shared_ptr<UserFetcher>> userFetcherProvider;

}  // namespace ostrel
