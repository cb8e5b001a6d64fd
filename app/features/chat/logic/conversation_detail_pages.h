#pragma once

// The pages a conversation's details open: a group's information page (the groups feature) and
// another person's profile (the profile feature). Each feature installs its builder; until then
// the provider is null and opening the details only logs.
#include "app/framework/state/provider.h"

#include <QString>
#include <memory>

class QWidget;

namespace ostrel {

class GroupInfoPageBuilder {
public:
    virtual ~GroupInfoPageBuilder() = default;
    /// `title`: the group's name as the caller knows it, shown until the page loads its own.
    virtual QWidget* buildGroupInfoPage(const QString& chatId, const QString& title) = 0;
};

class UserProfilePageBuilder {
public:
    virtual ~UserProfilePageBuilder() = default;
    virtual QWidget* buildUserProfilePage(const QString& userId) = 0;
};

extern const Provider<std::shared_ptr<GroupInfoPageBuilder>> groupInfoPageBuilderProvider;
extern const Provider<std::shared_ptr<UserProfilePageBuilder>> userProfilePageBuilderProvider;

}  // namespace ostrel
