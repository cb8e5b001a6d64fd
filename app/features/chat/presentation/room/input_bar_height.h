#pragma once

// The composer's height as the user drags the handle on its top edge: dragging up grows it, and
// dragging it small enough gives the composer back its natural height.
#include <optional>

namespace ostrel {

class InputBarHeightDrag {
public:
    /// Below this the saved height is dropped and the composer takes its natural height again.
    static constexpr double kResetBelow = 48.0;
    /// A composer without a saved height starts saving one only from here on.
    static constexpr double kFirstSaved = 64.0;
    /// The start when neither a saved nor a measured height is known.
    static constexpr double kFallbackStart = 64.0;

    /// A drag starts from the saved height, else the composer's measured height.
    void begin(std::optional<double> saved, std::optional<double> measured);
    /// Adds one move of the pointer (down is positive); the height to save, or none to drop the
    /// saved one.
    std::optional<double> update(double delta);

private:
    bool m_hadHeight = false;
    double m_start = kFallbackStart;
    double m_total = 0;
};

}  // namespace ostrel
