/*
 * Turns each non-blank query into a repository search and publishes it as loading, then as hits or
 * an error. search() sets the loading state before it returns, and run() sets the outcome once the
 * request ends, provided the notifier still lives.
 */
#include "app/features/contacts/logic/user_search_notifier.h"

#include "app/features/contacts/data/friends_repository.h"
#include "app/framework/errors/app_exception.h"
#include "app/framework/state/providers.h"

namespace ostrel {

UserSearchNotifier::UserSearchNotifier(Ref ref, std::shared_ptr<FriendsRepository> repository)
    : Notifier(std::move(ref), UserSearchState::data({})), m_repository(std::move(repository)) {}

QCoro::Task<void> UserSearchNotifier::search(QString query) {
    if (query.trimmed().isEmpty()) {
        setState(UserSearchState::data({}));
        return []() -> QCoro::Task<void> { co_return; }();
    }
    setState(UserSearchState::loading());
    return run(this, aliveToken(), m_repository, std::move(query));
}

QCoro::Task<void> UserSearchNotifier::run(UserSearchNotifier* self, AliveToken alive,
                                          std::shared_ptr<FriendsRepository> repository, QString query) {
    // Kept outside the try block so that success and failure pass through the same alive check and
    // the same setState below.
    std::exception_ptr failure;
    QList<SearchResult> hits;
    try {
        // Makes a null repository end in the error state like a failed request.
        if (!repository) throw AppException(QStringLiteral("user search without a signed-in client"));
        auto searching = repository->searchUsers(std::move(query));
        hits = co_await std::move(searching);
    } catch (...) {
        failure = std::current_exception();
    }
    // The notifier may be gone with its user; its state is then nobody's.
    if (!alive) co_return;
    self->setState(failure ? UserSearchState::error(failure) : UserSearchState::data(std::move(hits)));
}

const NotifierProvider<UserSearchNotifier> userSearchProvider{
    QStringLiteral("userSearchProvider"), [](Ref& ref) {
        return std::make_unique<UserSearchNotifier>(ref, *ref.watch(friendsRepositoryProvider));
    }};

}  // namespace ostrel
