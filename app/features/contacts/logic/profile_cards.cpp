/*
 * Derives each show/hide flag of the profile page from the facts by pure boolean rules, keeping no
 * state.
 */
#include "app/features/contacts/logic/profile_cards.h"

namespace ostrel {

ProfileCards profileCardsFor(const ProfileFacts& facts) {
    // An unset isFriend reads as "not a friend" below, but friendRequest also needs friendKnown,
    // so it stays off until there is an answer.
    const bool friendKnown = facts.isFriend.has_value();
    const bool isFriend = facts.isFriend.value_or(false);
    const bool someoneElse = !facts.isSelf && !facts.isMyAgent;
    return ProfileCards{
        .sendMessage = facts.isSelf || facts.isMyAgent || isFriend,
        .friendRequest = someoneElse && friendKnown && !isFriend,
        .doNotDisturb = !facts.isSelf && (facts.hasDirectChat || isFriend || facts.momentsHidden),
        .manageAgent = facts.isAgent && facts.isMyAgent,
        .reportOrBlock = someoneElse,
        .deleteFriend = someoneElse && isFriend,
        .remarkLine = someoneElse && isFriend,
        .sharedByLine = facts.isAgent && !facts.isMyAgent,
    };
}

}  // namespace ostrel
