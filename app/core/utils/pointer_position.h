#pragma once

#include <QPointF>
#include <optional>

namespace ostrel {

/// The last global pointer position of the application (a press, or a move with no button held),
/// for menus that open where the pointer is. The first read installs the application-wide event
/// filter that records it; before any such event it is absent.
class PointerPosition {
public:
    static std::optional<QPointF> last();
};

}  // namespace ostrel
