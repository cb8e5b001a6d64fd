#pragma once

// Opening the pages a group's information page drills into: group management, the member list,
// adding and removing members, the description, and the management of the user's agents in the
// group. Each is pushed as a sub-page of the sheet `page` sits in (or opens a sheet of its own)
// and completes when it has been popped.
#include "app/core/services/shell/page_navigator.h"

#include <QSet>
#include <QString>
#include <qcoro/qcorotask.h>

namespace ostrel {

class ProviderContainer;

/// The owner's page: who may add members, and who is an administrator.
QCoro::Task<void> openGroupManagePage(ProviderContainer& container, PageContext page, QString chatId);

/// Every member with a search field; `memberCount` titles the page until the details load.
QCoro::Task<void> openGroupMemberListPage(ProviderContainer& container, PageContext page, QString chatId,
                                          int memberCount);

/// The user's friends who are not among `memberIds`, to add to the group.
QCoro::Task<void> openGroupMemberPickerPage(ProviderContainer& container, PageContext page, QString chatId,
                                            QSet<QString> memberIds);

/// The members the user may remove.
QCoro::Task<void> openGroupMemberRemovePage(ProviderContainer& container, PageContext page, QString chatId);

/// The description in the Markdown text sheet; read-only with a lock hint unless `canEdit`.
QCoro::Task<void> openGroupDescriptionEditorPage(ProviderContainer& container, PageContext page, QString chatId,
                                                 QString description, bool canEdit);

/// The mute switch and activity level of each of the user's agents in the group.
QCoro::Task<void> openAgentGovernancePage(ProviderContainer& container, PageContext page, QString chatId);

}  // namespace ostrel
