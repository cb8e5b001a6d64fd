/*
 * Supplies a null fetcher and watches nothing, so a real one can only come from an override.
 */
#include "app/core/providers/user_fetcher.h"

namespace ostrel {

const Provider<std::shared_ptr<UserFetcher>> userFetcherProvider{QStringLiteral("userFetcherProvider"),
                                                                 [](Ref&) { return std::shared_ptr<UserFetcher>(); }};

}  // namespace ostrel
