/*
 * Turns the shared user cache and the friend list into per-user answers that pages can watch. The
 * profile family asks the cache first and fetches only on a miss; the gone flag is derived from
 * that family's error, and the remark map from the friend list value. Each answer follows its
 * source through watch, so a page needs no refresh call of its own.
 */
#include "app/core/providers/user_profile_providers.h"

#include "app/core/network/api_exception.h"

namespace ostrel {

const FutureProviderFamily<UserProfile, QString> userProfileProvider{
    QStringLiteral("userProfileProvider"),
    [](Ref ref, QString userId) -> QCoro::Task<UserProfile> {
        // The shared pointer is copied into the coroutine, so the cache outlives the wait below
        // even if its provider is rebuilt meanwhile.
        const std::shared_ptr<UserCache> cache = *ref.watch(userCacheProvider);
        if (auto fresh = cache->freshProfile(userId)) co_return *fresh;
        auto fetching = cache->fetchProfile(userId);
        co_return co_await std::move(fetching);
    },
    ProviderOptions{.autoDispose = true}};

const ProviderFamily<bool, QString> userGoneProvider{QStringLiteral("userGoneProvider"),
                                                     [](Ref& ref, const QString& userId) {
                                                         // Tested before the watch, because watching the
                                                         // profile of an empty id would start a fetch for it.
                                                         if (userId.isEmpty()) return false;
                                                         const AsyncValue<UserProfile> profile =
                                                             ref.watch(userProfileProvider(userId));
                                                         if (!profile.hasError()) return false;
                                                         try {
                                                             // The stored error is an exception pointer, so
                                                             // rethrowing it is the way to learn its type.
                                                             std::rethrow_exception(profile.error());
                                                         } catch (const ApiException&) {
                                                             return true;
                                                         } catch (...) {
                                                         }
                                                         // Other errors, such as a lost connection, say
                                                         // nothing about the account.
                                                         return false;
                                                     },
                                                     ProviderOptions{.autoDispose = true}};

const StateProvider<std::optional<QList<Friendship>>> friendListValueProvider{
    QStringLiteral("friendListValueProvider"), [](Ref&) { return std::optional<QList<Friendship>>(); }};

// With friends a "Bo" and b "", the result holds only a -> "Bo". If an id occurs twice, the later
// non-empty remark wins.
QHash<QString, QString> friendRemarks(const QList<Friendship>& friends) {
    QHash<QString, QString> remarks;
    for (const Friendship& f : friends) {
        if (!f.remark.isEmpty()) remarks.insert(f.id, f.remark);
    }
    return remarks;
}

const Provider<QHash<QString, QString>> friendRemarkProvider{
    QStringLiteral("friendRemarkProvider"),
    [](Ref& ref) { return friendRemarks(ref.watch(friendListValueProvider)->value_or(QList<Friendship>())); }};

}  // namespace ostrel
