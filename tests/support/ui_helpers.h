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

/// The folder snapshots are saved in: <build>/test-output.
QString snapshotFolder();

/// Why `image` shows nothing a person could check: null, empty, or blank (nothing in it stands out
/// from its most common colour by more than a faint anti-aliasing step, as a flat fill or a hairline
/// frame alone); empty when it shows something.
QString blankImageFault(const QImage& image);

/// Renders `widget` (offscreen works) and saves it as <build>/test-output/<name>.png for a person to
/// look at. Returns the file path. A snapshot that cannot be written, or that shows nothing
/// (blankImageFault), fails the calling test and returns an empty string.
QString saveSnapshot(QWidget& widget, const QString& name);

/// How many pixels of two images of one size differ in some channel by more than the rounding of
/// drawing them again (two levels), the images compared premultiplied; -1 when the sizes differ.
int differingPixels(const QImage& actual, const QImage& expected);

/// Why `actual` does not match `golden`: another size, or more than `allowed` differing pixels
/// (differingPixels), with how far they differ and where. Empty when it matches.
QString goldenDifference(const QImage& actual, const QImage& golden, int allowed);

/// Compares `actual` with the golden image at `goldenPath` and fails the calling test when the golden
/// is missing or does not match it (goldenDifference); what was
/// drawn is then saved as <build>/test-output/golden_actual_<golden's name>. With the environment
/// variable OSTREL_WRITE_GOLDEN=1 the golden is written from `actual` first.
void expectMatchesGolden(const QImage& actual, const QString& goldenPath, int allowed);

/// How many pixels of a whole page may differ from its golden: room for anti-aliasing to shift at
/// the edges of text and shapes; a changed word, a lost icon or divider, or a tint changes far more.
inline constexpr int kPageGoldenSlack = 24;

}  // namespace ostrel::test
