// The avatar flow: the three picture transforms (sizes, formats, qualities, pass-through of what
// needs no change), the cropper page inside a real sheet (crop, rotate, zoom chip, the busy
// guards), the flow's cancel paths that must never start an upload, and the picker's size bound.
#include "app/core/providers/platform_providers.h"
#include "app/core/router/modal_navigation.h"
#include "app/core/services/platform/image_picker.h"
#include "app/core/utils/avatar_transforms.h"
#include "app/core/widgets/app_button.h"
#include "app/core/widgets/avatar_flow.h"
#include "app/core/widgets/image_crop_view.h"
#include "app/core/widgets/image_cropper_page.h"
#include "app/core/widgets/image_picker_dialog.h"
#include "app/framework/async/run_task.h"
#include "app/framework/errors/app_exception.h"
#include "app/framework/state/providers.h"
#include "app/framework/time/time_providers.h"
#include "app/framework/widgets/motion.h"
#include "app/l10n/app_localizations.h"
#include "app/main/app_overrides.h"
#include "tests/core/widgets/kit_looks.h"
#include "tests/support/ui_helpers.h"

#include <QAbstractButton>
#include <QApplication>
#include <QBuffer>
#include <QFile>
#include <QImageReader>
#include <QImageWriter>
#include <QLabel>
#include <QPainter>
#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>
#include <gtest/gtest.h>

namespace ostrel::test {
namespace {

// Generated pictures go through the avatar transforms, the crop page and the whole pick, crop and
// upload flow, and the results are judged by decoding them again. The four colours of the source
// tell which way a result was turned and where it was cut. AvatarFlowWindow supplies the window, a
// container with a fake picker and scheduler, and the page context a flow starts from. A flow that
// waits for the user is captured in a TaskOutcome, so the test can work the cropper meanwhile and
// then wait for done.
QByteArray encodeFixture(const QImage& image, const char* format, int quality = -1) {
    QByteArray out;
    QBuffer buffer(&out);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, format);
    // -1 asks Qt for its default quality. Tests that compare JPEG bytes or colours closely pass a
    // value of their own.
    writer.setQuality(quality);
    EXPECT_TRUE(writer.write(image));
    return out;
}

/// Four quadrants of distinct colours, so any turn or mirror shows.
QImage quadrantPicture(int width, int height) {
    // A new QImage holds undefined pixels, so the four rectangles must cover it fully.
    QImage image(width, height, QImage::Format_RGB32);
    QPainter painter(&image);
    painter.fillRect(0, 0, width / 2, height / 2, QColor(220, 30, 30));
    // The right and lower parts take the remainder, so odd sizes leave no gap: a width of 5 splits
    // into 2 and 3.
    painter.fillRect(width / 2, 0, width - width / 2, height / 2, QColor(30, 200, 30));
    painter.fillRect(0, height / 2, width / 2, height - height / 2, QColor(30, 30, 220));
    painter.fillRect(width / 2, height / 2, width - width / 2, height - height / 2, QColor(240, 240, 40));
    return image;
}

// The reader gets neither a file name nor a format hint, so the reported format comes from the
// bytes themselves. Bytes it can't decode give a null image.
QImage decodeFixture(const QByteArray& bytes, QByteArray* format = nullptr) {
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    if (format) *format = reader.format();
    return reader.read();
}

// JPEG is lossy, so colours are compared per channel with some slack. The quadrants stay
// distinguishable: red and blue differ by 190 in the red channel, far more than 24.
bool nearColour(QColor actual, QColor expected, int tolerance = 24) {
    return std::abs(actual.red() - expected.red()) <= tolerance && std::abs(actual.green() - expected.green()) <= tolerance &&
           std::abs(actual.blue() - expected.blue()) <= tolerance;
}

TEST(AvatarTransforms, downscale_shrinks_only_pictures_over_512_to_jpeg_of_quality_90) {
    struct Case {
        QSize source;
        QSize expected;
    };
    // The longer side becomes 512 and the other follows the ratio, rounded down here: 2000 * 512 /
    // 3000 = 341.3 gives 341, and 100 * 512 / 600 = 85.3 gives 85.
    const Case cases[] = {{{3000, 2000}, {512, 341}}, {{1000, 2000}, {256, 512}}, {{600, 100}, {512, 85}}};
    for (const Case& c : cases) {
        const QImage source = quadrantPicture(c.source.width(), c.source.height());
        QByteArray format;
        const QByteArray shrunk = downscaleAvatarForUpload(encodeFixture(source, "png"));
        const QImage decoded = decodeFixture(shrunk, &format);
        EXPECT_EQ(decoded.size(), c.expected) << c.source.width() << "x" << c.source.height();
        EXPECT_EQ(format, "jpeg");
        // The same scaling encoded at quality 90 gives the same bytes: the quality is 90.
        const QImage scaled = c.source.width() >= c.source.height()
                                  ? source.scaledToWidth(512, Qt::SmoothTransformation)
                                  : source.scaledToHeight(512, Qt::SmoothTransformation);
        // Byte equality holds only while both sides use the same scaling, pixel format and
        // encoder. A change to any of these in the transform has to be repeated here.
        EXPECT_EQ(shrunk, encodeFixture(scaled.convertToFormat(QImage::Format_RGB32), "jpeg", 90));
    }

    // The bound is inclusive: a side of exactly 512 is not scaled, and the PNG is not turned into
    // a JPEG either.
    const QByteArray small = encodeFixture(quadrantPicture(512, 512), "png");
    EXPECT_EQ(downscaleAvatarForUpload(small), small) << "512 x 512 is returned byte for byte";
    // Bytes that can't be decoded come back as they are, neither emptied nor reported as an error.
    const QByteArray notAPicture("not a picture at all");
    EXPECT_EQ(downscaleAvatarForUpload(notAPicture), notAPicture);
}

TEST(AvatarTransforms, flatten_lays_transparency_on_white_and_leaves_opaque_pictures_alone) {
    QImage logo(40, 20, QImage::Format_ARGB32);
    logo.fill(Qt::transparent);
    // The painter is a temporary that ends with this statement, so the image is finished before it
    // is encoded below.
    QPainter(&logo).fillRect(0, 0, 20, 20, QColor(200, 0, 0, 128));
    const QImage flat = decodeFixture(flattenAvatarTransparency(encodeFixture(logo, "png")));
    ASSERT_FALSE(flat.isNull());
    EXPECT_FALSE(flat.hasAlphaChannel());
    EXPECT_EQ(flat.size(), logo.size());
    // This point lies in the right half, which was left fully transparent, so only the white
    // shows.
    EXPECT_EQ(flat.pixelColor(30, 10), QColor(255, 255, 255));
    // An alpha of 128 is about 0.502: red gives 200 * 0.502 + 255 * 0.498 = 227, green and blue
    // give 255 * 0.498 = 127. The tolerance of 3 covers rounding and encoding.
    EXPECT_TRUE(nearColour(flat.pixelColor(5, 5), QColor(227, 127, 127), 3)) << "half red over white";

    // An alpha channel that is fully opaque is no transparency: nothing to do.
    QImage opaqueWithAlpha(30, 30, QImage::Format_ARGB32);
    opaqueWithAlpha.fill(QColor(10, 20, 30));
    const QByteArray opaque = encodeFixture(opaqueWithAlpha, "png");
    EXPECT_EQ(flattenAvatarTransparency(opaque), opaque);
    // Starts like a PNG but holds no picture, so decoding fails and the input must come back
    // untouched.
    const QByteArray broken = QByteArray("\x89PNG broken", 11);
    EXPECT_EQ(flattenAvatarTransparency(broken), broken);
}

TEST(AvatarTransforms, four_rotations_restore_the_picture_each_a_fresh_jpeg) {
    const QImage source = quadrantPicture(400, 300);
    QByteArray bytes = encodeFixture(source, "png");
    QByteArray format;
    QByteArray once = rotateAvatar90Cw(bytes);
    const QImage turned = decodeFixture(once, &format);
    EXPECT_EQ(format, "jpeg");
    ASSERT_EQ(turned.size(), QSize(300, 400));
    // Clockwise: the top-left (red) quadrant moves to the top right.
    EXPECT_TRUE(nearColour(turned.pixelColor(225, 100), QColor(220, 30, 30)));
    // The lower left (blue) quadrant moves up to the top left. Together with red at the top right
    // this rules out a turn the other way.
    EXPECT_TRUE(nearColour(turned.pixelColor(75, 100), QColor(30, 30, 220)));

    // Starts again from the unturned PNG, not from the single turn above, so four quarter turns
    // make a full circle. Each one encodes a new JPEG, hence the comparison with a tolerance.
    for (int i = 0; i < 4; ++i) bytes = rotateAvatar90Cw(bytes);
    const QImage back = decodeFixture(bytes);
    ASSERT_EQ(back.size(), source.size());
    // The middle of each quadrant, away from the colour edges that JPEG blurs.
    for (const QPoint at : {QPoint(100, 75), QPoint(300, 75), QPoint(100, 225), QPoint(300, 225)})
        EXPECT_TRUE(nearColour(back.pixelColor(at), source.pixelColor(at))) << at.x() << "," << at.y();
}

TEST(AvatarTransforms, the_picker_refuses_a_file_over_its_bound_before_reading_it) {
    QTemporaryDir dir;
    const QString big = dir.filePath(QStringLiteral("huge.png"));
    {
        // The block closes the file before it is read by path; the same goes for the small file
        // below.
        QFile file(big);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // Sparse: the size the file system reports is over the bound, nothing is written.
        ASSERT_TRUE(file.resize(FileDialogImagePicker::kMaxPickedImageBytes + 1));
    }
    // One byte over the bound is enough for a refusal.
    EXPECT_THROW(FileDialogImagePicker::readPickedImage(big), AppException);

    const QString small = dir.filePath(QStringLiteral("small.png"));
    const QByteArray bytes = encodeFixture(quadrantPicture(8, 8), "png");
    {
        QFile file(small);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }
    const PickedImage picked = FileDialogImagePicker::readPickedImage(small);
    // The name is the file's own, without the directory it was picked from.
    EXPECT_EQ(picked.name, "small.png");
    EXPECT_EQ(picked.bytes, bytes);
}

class FakeAvatarPicker final : public ImagePicker {
public:
    // Finishes at once with whatever the test put in picked, so no dialog opens. The count shows
    // whether the flow asked at all.
    QCoro::Task<std::optional<PickedImage>> pickImage() override {
        ++calls;
        co_return picked;
    }
    // Empty by default, which stands for a user who cancelled the picker.
    std::optional<PickedImage> picked;
    int calls = 0;
};

/// A shown window with the kit's real sheets over a page the flow starts from.
class AvatarFlowWindow {
public:
    AvatarFlowWindow() {
        motion::setReducedMotion(true);
        auto* layout = new QVBoxLayout(window.get());
        layout->addWidget(page);
        window->resize(900, 760);
        window->show();
        // Widgets take keyboard focus only in the active window.
        QApplication::setActiveWindow(window.get());
        frames(1);
    }
    ~AvatarFlowWindow() {
        // Dropped by hand so that every sheet and page is gone before motion is switched back on,
        // and while the container they use still exists.
        window.reset();
        motion::setReducedMotion(false);
    }

    // Searches from the newest child backwards and skips hidden pages, so the cropper on top is
    // found when several are stacked. Null when none is visible.
    ImageCropperPage* cropper() const {
        const QList<ImageCropperPage*> pages = window->findChildren<ImageCropperPage*>();
        for (auto it = pages.crbegin(); it != pages.crend(); ++it)
            if ((*it)->isVisible()) return *it;
        return nullptr;
    }
    // The page may not be there yet, and its picture arrives later still, so both are polled. The
    // null check has to come first.
    bool waitForImage() {
        return waitUntil([this] { return cropper() && cropper()->cropView()->hasImage(); });
    }
    // Two references to the same page; a test imitates a closed page by passing null as the
    // second.
    PageContext context() const { return PageContext{page, page}; }

    // The scheduler and the picker must stay declared above the container: its initialiser reads
    // them through this, and members are built in declaration order.
    std::shared_ptr<FakeScheduler> scheduler = std::make_shared<FakeScheduler>();
    std::shared_ptr<FakeAvatarPicker> picker = std::make_shared<FakeAvatarPicker>();
    ProviderContainer container{[this] {
        std::vector<Override> overrides = widgetKitOverrides();
        overrides.push_back(schedulerProvider.overrideWithValue(std::shared_ptr<Scheduler>(scheduler)));
        overrides.push_back(imagePickerProvider.overrideWithValue(std::shared_ptr<ImagePicker>(picker)));
        return overrides;
    }()};
    std::unique_ptr<QWidget> window = makeKitCanvas();
    // Declared after the window because it is created as the window's child; the window deletes
    // it.
    QLabel* page = new QLabel(QStringLiteral("Group info"), window.get());
};

TEST(AvatarCropper, an_opaque_picture_comes_back_as_the_cropper_produced_it) {
    AvatarFlowWindow w;
    // Shared with the captured task, so the outcome still exists if the task ends after a failed
    // ASSERT has left the test.
    auto outcome = std::make_shared<detail::TaskOutcome<std::optional<QByteArray>>>();
    detail::capture(pickAndCropAvatar(&w.container, w.context(), encodeFixture(quadrantPicture(400, 300), "jpeg", 95)),
                    outcome);
    ASSERT_TRUE(w.waitForImage());
    ImageCropperPage* cropper = w.cropper();
    ASSERT_TRUE(cropper->doneButton()) << "inside a sheet Done sits in the bottom bar";
    EXPECT_FALSE(cropper->doneAction());
    EXPECT_EQ(cropper->zoomChip()->text(), "Zoom 100%");
    // The square area over a 4:3 picture: the picture's height fills it.
    const QRectF framed = cropper->cropView()->areaInImage();
    EXPECT_NEAR(framed.width(), 300, 1);
    EXPECT_NEAR(framed.height(), 300, 1);
    EXPECT_NEAR(framed.left(), 50, 1);

    // crop() has to mark the page busy before it returns; the checks below run without a turn of
    // the event loop.
    cropper->crop();
    EXPECT_TRUE(cropper->busy());
    EXPECT_TRUE(cropper->doneButton()->isInactive()) << "Done waits while the crop runs";
    ASSERT_TRUE(waitUntil([&] { return outcome->done; }));
    ASSERT_FALSE(outcome->error);
    // Two layers: the outer value is there once the task has finished, the inner one only if the
    // user did not cancel.
    ASSERT_TRUE(outcome->value && *outcome->value);
    QByteArray format;
    const QImage result = decodeFixture(**outcome->value, &format);
    EXPECT_EQ(format, "png") << "at most 512 on a side: uploaded as cropped, not re-encoded";
    EXPECT_EQ(result.size(), QSize(300, 300));
    // The cut began at x = 50, so (20, 20) was (70, 20) in the source, in the red quadrant, and
    // (280, 280) was (330, 280), in the yellow one.
    EXPECT_TRUE(nearColour(result.pixelColor(20, 20), QColor(220, 30, 30)));
    EXPECT_TRUE(nearColour(result.pixelColor(280, 280), QColor(240, 240, 40)));
}

TEST(AvatarCropper, rotating_resets_the_zoom_and_presses_while_busy_do_nothing) {
    AvatarFlowWindow w;
    int rotations = 0;
    // The fixed ratio of 1.0 keeps the area square and is what brings the zoom chip.
    auto* cropper = new ImageCropperPage(w.container, {.bytes = encodeFixture(quadrantPicture(400, 300), "png"),
                                                       .aspectRatio = 1.0,
                                                       .onRotated = [&rotations] { ++rotations; }});
    auto outcome = std::make_shared<detail::TaskOutcome<QVariant>>();
    detail::capture(pushAsModal(w.container, w.page, cropper, QStringLiteral("Adjust avatar"), DesktopModalSize::square),
                    outcome);
    ASSERT_TRUE(w.waitForImage());

    ImageCropView* view = cropper->cropView();
    // The argument is a factor on the current zoom: 100% * 1.5 = 150%. The next call asks for 100
    // times that and is held at the limit.
    view->zoomBy(1.5, view->area().center());
    EXPECT_EQ(cropper->zoomChip()->text(), "Zoom 150%");
    view->zoomBy(100, view->area().center());
    EXPECT_EQ(cropper->zoomChip()->text(), "Zoom 800%") << "the zoom stops at 8";

    // A rotation lands on a later turn of the loop even when its worker is quick, so these presses
    // all fall while it runs.
    const QByteArray before = cropper->liveBytes();
    cropper->rotate();
    EXPECT_TRUE(cropper->rotating());
    EXPECT_FALSE(cropper->rotateButton()->isEnabled());
    // Both calls must be dropped, not queued: a queued rotation would raise the counter to 2, and
    // a crop would cut the picture that is about to be replaced.
    cropper->rotate();
    cropper->crop();
    EXPECT_FALSE(cropper->busy()) << "no crop while the picture turns";
    ASSERT_TRUE(waitUntil([&] { return !cropper->rotating(); }));
    EXPECT_EQ(rotations, 1) << "the second press during the rotation did nothing";
    EXPECT_NE(cropper->liveBytes(), before);
    EXPECT_EQ(cropper->zoomChip()->text(), "Zoom 100%");
    // The turned bytes have to be decoded again before the view can say what it would crop.
    ASSERT_TRUE(waitUntil([&] { return view->hasImage(); }));
    // The turned picture is 300 x 400, so the largest square is 300, now limited by the width.
    EXPECT_EQ(view->cropSource().size(), QSize(300, 300));

    // The button runs the same rotation.
    QTest::mouseClick(cropper->rotateButton(), Qt::LeftButton);
    // Both conditions are needed: rotating() is also false if the click did nothing at all.
    ASSERT_TRUE(waitUntil([&] { return rotations == 2 && !cropper->rotating(); }));

    // Each look puts another cropper over those still open. Their tasks stay pending because the
    // pictures need no answer.
    for (const KitLook& look : kKitLooks) {
        ScopedKitLook scoped(look);
        auto* shown = new ImageCropperPage(w.container, {.bytes = encodeFixture(quadrantPicture(400, 300), "png"),
                                                         .aspectRatio = 1.0});
        auto showing = std::make_shared<detail::TaskOutcome<QVariant>>();
        detail::capture(pushAsModal(w.container, w.page, shown, activeAppLocalizations().avatarCropperTitle(),
                                    DesktopModalSize::square),
                        showing);
        ASSERT_TRUE(waitUntil([shown] { return shown->cropView()->hasImage(); }));
        // Moves the chip off its resting 100% so the picture shows a zoomed state.
        shown->cropView()->zoomBy(1.25, shown->cropView()->area().center());
        frames(2);
        saveSnapshot(*w.window, QStringLiteral("avatar_cropper_%1").arg(QLatin1String(look.suffix)));
    }
}

TEST(AvatarCropper, cancelling_anywhere_yields_nothing_and_never_starts_the_upload) {
    const QByteArray picture = encodeFixture(quadrantPicture(64, 64), "png");

    {  // The system picker cancelled.
        AvatarFlowWindow w;
        bool started = false;
        // With the picker cancelled no cropper opens, so the flow can run to its end here without
        // anyone acting on it.
        const std::optional<QString> url =
            runTask(pickCropUploadAvatar(&w.container, w.context(), [&started] { started = true; }));
        EXPECT_EQ(w.picker->calls, 1);
        EXPECT_FALSE(url);
        EXPECT_FALSE(started);
    }
    {  // The calling page went away while the picker was open.
        AvatarFlowWindow w;
        w.picker->picked = PickedImage{QStringLiteral("a.png"), picture};
        bool started = false;
        // The second member is null, as it is for a page deleted while the picker was open. The
        // picker does return a picture, so only this check can stop the flow.
        PageContext gone{w.page, nullptr};
        const std::optional<QString> url = runTask(pickCropUploadAvatar(&w.container, gone, [&started] { started = true; }));
        EXPECT_FALSE(url);
        EXPECT_FALSE(started);
        EXPECT_FALSE(w.cropper()) << "no cropper over a page that is gone";
    }
    {  // The cropper dismissed.
        AvatarFlowWindow w;
        w.picker->picked = PickedImage{QStringLiteral("a.png"), picture};
        bool started = false;
        auto outcome = std::make_shared<detail::TaskOutcome<std::optional<QString>>>();
        // Captured rather than run to the end, since the flow now waits in the cropper until the
        // key press below.
        detail::capture(pickCropUploadAvatar(&w.container, w.context(), [&started] { started = true; }), outcome);
        ASSERT_TRUE(w.waitForImage());
        QTest::keyClick(w.cropper(), Qt::Key_Escape);
        ASSERT_TRUE(waitUntil([&] { return outcome->done; }));
        EXPECT_FALSE(outcome->error);
        // Holds for a cancelled flow either way: no value at all, or a value that contains no
        // address.
        EXPECT_FALSE(outcome->value && *outcome->value);
        EXPECT_FALSE(started);
    }
}

TEST(AvatarCropper, on_its_own_the_page_brings_a_dark_app_bar_and_free_corners) {
    AvatarFlowWindow w;
    std::optional<QRectF> reported;
    // Placed straight in the window instead of a sheet and given no ratio, so the page shows its
    // own bar and a freely shaped area.
    auto* cropper = new ImageCropperPage(w.container, {.bytes = encodeFixture(quadrantPicture(300, 200), "png"),
                                                       .title = QStringLiteral("Crop"),
                                                       .onCropViewEvent = [&reported](const QRectF& area) { reported = area; }},
                                         w.window.get());
    w.window->layout()->addWidget(cropper);
    frames(2);
    ASSERT_TRUE(waitUntil([&] { return cropper->cropView()->hasImage(); }));
    EXPECT_TRUE(cropper->doneAction());
    EXPECT_FALSE(cropper->doneButton());
    EXPECT_FALSE(cropper->zoomChip()) << "no zoom without a fixed ratio";
    // The area is reported once the picture is in, before anything is dragged.
    ASSERT_TRUE(reported);
    EXPECT_EQ(cropper->cropView()->cropSource(), QRect(0, 0, 300, 200)) << "a free area starts as the whole picture";

    // Dragging the top-left dot inwards shrinks the area from that corner.
    ImageCropView* view = cropper->cropView();
    // area() is in the view's own pixels, as mouse positions are, while the reported area is in
    // picture pixels.
    const QPoint corner = view->area().topLeft().toPoint();
    QTest::mousePress(view, Qt::LeftButton, {}, corner);
    QTest::mouseMove(view, corner + QPoint(40, 30));
    QTest::mouseRelease(view, Qt::LeftButton, {}, corner + QPoint(40, 30));
    // The 40 x 30 drag is scaled on its way to picture pixels, so only a lower bound is checked.
    // The right edge has to stay at 300, which shows that the corner moved and not the whole area.
    EXPECT_GT(reported->left(), 10);
    EXPECT_GT(reported->top(), 10);
    EXPECT_NEAR(reported->right(), 300, 1);
    saveSnapshot(*w.window, QStringLiteral("avatar_cropper_free_light_en"));
}

}  // namespace
}  // namespace ostrel::test
