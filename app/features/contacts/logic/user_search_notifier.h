#pragma once

// The add-friend page's user search. The page debounces typing; overlapping searches are not
// sequenced, so the last to finish sets the state.
#include "app/features/contacts/data/search_result.h"
#include "app/framework/state/async_value.h"
#include "app/framework/state/notifier.h"
#include "app/framework/state/notifier_provider.h"

#include <QList>
#include <QString>
#include <memory>
#include <qcoro/qcorotask.h>

namespace ostrel {

class FriendsRepository;

using UserSearchState = AsyncValue<QList<SearchResult>>;

class UserSearchNotifier final : public Notifier<UserSearchState> {
public:
    /// Starts as an empty list. `repository` is null without a REST client; searches then fail.
    UserSearchNotifier(Ref ref, std::shared_ptr<FriendsRepository> repository);

    /// A query of blanks only clears the hits without a request; anything else is sent as typed.
    /// Never throws: a failure becomes an error state without the previous hits.
    QCoro::Task<void> search(QString query);

private:
    static QCoro::Task<void> run(UserSearchNotifier* self, AliveToken alive,
                                 std::shared_ptr<FriendsRepository> repository, QString query);

    std::shared_ptr<FriendsRepository> m_repository;
};

extern const NotifierProvider<UserSearchNotifier> userSearchProvider;

}  // namespace ostrel
