#pragma once

#include <QString>
#include <chrono>
#include <functional>

class QImage;
class QPoint;
class QWidget;

namespace ostrel::test {

/// Lets `n` frames pass: each frame is one queued turn of the UI loop, as "after the next frame"
/// is in the application.
void frames(int n = 1);

/// Turns the event loop until `done` holds or `bound` of real time passed; whether it held.
bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds bound = std::chrono::seconds(15));

/// Moves the pointer onto `target` (at `pos`, its centre when null) and clicks there, through the
/// window as the window system delivers input: the widget under the pointer, its enter and leave
/// and the last receiver of the mouse are tracked as in the running app, which events sent straight
/// to a widget leave alone.
void clickAsUser(QWidget* target, const QPoint& pos);
void clickAsUser(QWidget* target);

/// Renders `widget` (offscreen works) and saves it as <build>/test-output/<name>.png for a person to
/// look at. Returns the file path. A snapshot that cannot be written, or that is blank (a single
/// colour), fails the calling test and returns an empty string.
QString saveSnapshot(QWidget& widget, const QString& name);

/// How many pixels of two images of one size differ by more than a faint anti-aliasing step in any
/// colour channel (golden image comparisons); -1 when the sizes differ.
int differingPixels(const QImage& actual, const QImage& expected);

}  // namespace ostrel::test
