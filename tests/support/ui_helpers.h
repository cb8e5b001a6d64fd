#pragma once

#include <QString>

class QWidget;

namespace ostrel::test {

/// Lets `n` frames pass: each frame is one queued turn of the UI loop, as "after the next frame"
/// is in the application.
void frames(int n = 1);

/// Renders `widget` (offscreen works) and saves it as <build>/test-output/<name>.png for a person to
/// look at. Returns the file path, or an empty string when it could not be saved.
QString saveSnapshot(QWidget& widget, const QString& name);

}  // namespace ostrel::test
