#pragma once

// Collaborators of forwarding that other subsystems provide. Each is null until its owner
// installs it (an override in the application entry); forwarding treats a missing picker or
// dialog as a cancel and skips a missing loader. The friends it offers come from the contacts'
// own seam (forwardFriendsProvider in contacts_services.h), which the friends state fills.
#include "app/framework/state/provider.h"

#include <memory>

namespace ostrel {

class BlockingLoaderService;
class ContactPicker;
class ForwardConfirmDialog;
class ProfileRepository;

extern const Provider<std::shared_ptr<ContactPicker>> forwardContactPickerProvider;
extern const Provider<std::shared_ptr<ForwardConfirmDialog>> forwardConfirmDialogProvider;
extern const Provider<std::shared_ptr<BlockingLoaderService>> forwardBlockingLoaderProvider;
extern const Provider<std::shared_ptr<ProfileRepository>> forwardProfileRepositoryProvider;

}  // namespace ostrel
