/*
 * Builds the forwarding seams as providers whose default factory yields an empty shared pointer,
 * so reading one works before its owner has installed anything and the reader has to test the
 * pointer it gets.
 */
#include "app/features/chat/logic/forward_services.h"

#include "app/core/providers/blocking_loader_service.h"
#include "app/features/chat/logic/forward_confirm_dialog.h"
#include "app/features/contacts/logic/contacts_services.h"
#include "app/features/profile/data/profile_repository.h"

namespace ostrel {

namespace {
// `T` appears only in the return type and cannot be deduced, hence the explicit argument at each
// use. The name must be Latin-1.
template <typename T>
Provider<std::shared_ptr<T>> unset(const char* name) {
    return Provider<std::shared_ptr<T>>{QString::fromLatin1(name), [](Ref&) { return std::shared_ptr<T>(); }};
}
}  // namespace

const Provider<std::shared_ptr<ContactPicker>> forwardContactPickerProvider =
    unset<ContactPicker>("forwardContactPickerProvider");
const Provider<std::shared_ptr<ForwardConfirmDialog>> forwardConfirmDialogProvider =
    unset<ForwardConfirmDialog>("forwardConfirmDialogProvider");
const Provider<std::shared_ptr<BlockingLoaderService>> forwardBlockingLoaderProvider =
    unset<BlockingLoaderService>("forwardBlockingLoaderProvider");
const Provider<std::shared_ptr<ProfileRepository>> forwardProfileRepositoryProvider =
    unset<ProfileRepository>("forwardProfileRepositoryProvider");

}  // namespace ostrel
