#include "app/features/chat/presentation/room/input_bar_height.h"

namespace ostrel {

void InputBarHeightDrag::begin(std::optional<double> saved, std::optional<double> measured) {
    m_hadHeight = saved.has_value();
    m_start = saved ? *saved : measured && *measured > 0 ? *measured : kFallbackStart;
    m_total = 0;
}

std::optional<double> InputBarHeightDrag::update(double delta) {
    m_total += delta;
    const double height = m_start - m_total;
    if (height < kResetBelow) return std::nullopt;
    // A composer at its natural height keeps it until the drag clearly asks for more room.
    if (!m_hadHeight && height < kFirstSaved) return std::nullopt;
    return height;
}

}  // namespace ostrel
