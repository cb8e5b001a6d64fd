#pragma once

// What a tap on an attachment set's tile opens: an image in the viewer with every image of the
// chat to page through, a file in the viewer's file path (opened with the system).
#include "app/features/chat/presentation/media/attachment_stack.h"

class QWidget;

namespace ostrel {

class ProviderContainer;

AttachmentOpenAction attachmentViewerOpener(ProviderContainer& container, QWidget* context);

}  // namespace ostrel
