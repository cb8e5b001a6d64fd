#pragma once

// Which parts of a user's profile page show, from what the page knows about the user.
#include <optional>

namespace ostrel {

struct ProfileFacts {
    bool isSelf = false;
    bool isAgent = false;
    bool isMyAgent = false;
    /// None while the friend list loads for the first time; false when it failed.
    std::optional<bool> isFriend;
    bool hasDirectChat = false;
    /// The user's moments are hidden in the moment author preferences.
    bool momentsHidden = false;

    friend bool operator==(const ProfileFacts&, const ProfileFacts&) = default;
};

struct ProfileCards {
    bool sendMessage = false;
    bool friendRequest = false;
    bool doNotDisturb = false;
    bool manageAgent = false;
    bool reportOrBlock = false;
    bool deleteFriend = false;
    /// "Nickname: …" or "Set remark" under the name.
    bool remarkLine = false;
    /// "An Agent shared by …" under the name.
    bool sharedByLine = false;

    friend bool operator==(const ProfileCards&, const ProfileCards&) = default;
};

ProfileCards profileCardsFor(const ProfileFacts& facts);

}  // namespace ostrel
