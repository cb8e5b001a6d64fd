#pragma once

// Work that shows nothing in a window's first frame waits for it: building it in the turn before
// would hold the first frame back.
#include <chrono>
#include <functional>

class QWidget;

namespace ostrel {

/// Runs `run` once, on the turn after `widget` (or a widget inside it) was first painted, or after
/// `bound` when none was painted by then (a window started hidden). Nothing runs once `widget` is
/// gone.
void runAfterFirstPaint(QWidget* widget, std::chrono::milliseconds bound, std::function<void()> run);

}  // namespace ostrel
