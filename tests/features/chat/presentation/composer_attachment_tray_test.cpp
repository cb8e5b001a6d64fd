/*
 * Drives the attachment tray from its owner's side: files go in, and requests to remove one come
 * back through a callback. TrayWindow writes real files to a temporary folder, since the sizes
 * shown in the label and tips come from the disk, and hosts the tray in a window. The files are
 * made first, then show() creates the tray, whose pointer is null until then. One test checks the
 * picture toggle and the remove button; the other saves screenshots in four looks and resets the
 * global theme and language afterwards.
 */
#include "app/core/theme/app_theme.h"
#include "app/core/theme/theme_context.h"
#include "app/core/utils/time_labels.h"
#include "app/features/chat/presentation/bubbles/original_image_toggle.h"
#include "app/features/chat/presentation/media/composer_attachment_tray.h"
#include "app/l10n/app_localizations.h"
#include "tests/support/ui_helpers.h"

#include <QApplication>
#include <QImage>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>
#include <gtest/gtest.h>

namespace ostrel {
namespace {

struct TrayWindow {
    // Declared first, so the folder and its files outlast the window that shows them; they are
    // deleted when the fixture goes.
    QTemporaryDir dir;
    QWidget window;
    QList<PickedFileHandle> removed;
    QList<bool> toggled;
    ComposerAttachmentTray* tray = nullptr;

    PickedFileHandle photo() {
        QImage picture(120, 90, QImage::Format_RGB32);
        picture.fill(Qt::darkCyan);
        const QString path = dir.filePath(QStringLiteral("photo.png"));
        EXPECT_TRUE(picture.save(path, "PNG"));
        return {path, QStringLiteral("photo.png")};
    }
    PickedFileHandle pdf() {
        QFile out(dir.filePath(QStringLiteral("report.pdf")));
        EXPECT_TRUE(out.open(QIODevice::WriteOnly));
        // Exactly 3000 bytes, the size the tile's tip is checked against. The file is closed when
        // the function returns, so the bytes are on disk before the tray looks at it.
        out.write(QByteArray(3000, 'p'));
        return {out.fileName(), QStringLiteral("report.pdf")};
    }
    // To be called once per fixture: a widget that has a layout doesn't accept a second one.
    void show(QList<PickedFileHandle> files) {
        auto* layout = new QVBoxLayout(&window);
        // The stretch takes the spare height and pushes the tray to the bottom edge.
        layout->addStretch(1);
        tray = new ComposerAttachmentTray(
            std::move(files), [this](const PickedFileHandle& file) { removed.append(file); }, false,
            [this](bool value) { toggled.append(value); });
        layout->addWidget(tray);
        QPalette colours = window.palette();
        // The window is filled with the theme's surface colour, so that dark screenshots get a
        // dark background.
        colours.setColor(QPalette::Window, ThemeContext::instance().palette().surface);
        window.setPalette(colours);
        window.setAutoFillBackground(true);
        window.resize(480, 140);
        window.show();
        test::frames(2);
    }
};

TEST(ComposerAttachmentTray, a_photo_brings_the_original_check_with_its_size_and_a_hovered_tile_can_go) {
    TrayWindow w;
    const PickedFileHandle photo = w.photo();
    const PickedFileHandle pdf = w.pdf();
    w.show({photo, pdf});
    ASSERT_EQ(w.tray->tiles().size(), 2);
    ASSERT_NE(w.tray->imageToggle(), nullptr);
    w.tray->setUncompressedImages(true);
    // The size looked for is the photo's own, without the 3000 bytes of the pdf.
    EXPECT_TRUE(w.tray->imageToggle()->label().contains(formatFileSize(QFileInfo(photo.path).size())));
    EXPECT_TRUE(w.tray->tiles()[1]->toolTip().endsWith(QStringLiteral(" · ") + formatFileSize(3000)));

    ComposerAttachmentTile* tile = w.tray->tiles()[1];
    EXPECT_FALSE(tile->removeButton()->isVisible());
    // Hovering is played by an enter event sent straight to the tile, which doesn't depend on
    // where the real pointer is.
    QEnterEvent enter(QPointF(10, 20), QPointF(10, 20), tile->mapToGlobal(QPointF(10, 20)));
    QApplication::sendEvent(tile, &enter);
    // Stops here on failure, because the click below needs a visible button.
    ASSERT_TRUE(tile->removeButton()->isVisible());
    QTest::mouseClick(tile->removeButton(), Qt::LeftButton);
    EXPECT_EQ(w.removed, QList<PickedFileHandle>{pdf});

    // Keeps the pdf and drops the photo, the last picture, so the toggle has to go as well.
    w.tray->setFiles({pdf});
    test::frames(1);
    EXPECT_EQ(w.tray->tiles().size(), 1);
    EXPECT_EQ(w.tray->imageToggle(), nullptr) << "no picture, no check";
}

TEST(ComposerAttachmentTrayScreenshots, gallery_photo_and_file) {
    const std::array<std::pair<const char*, bool>, 4> looks{{{"light_en", false}, {"dark_en", true}, {"light_zh", false},
                                                             {"dark_zh", true}}};
    for (const auto& [suffix, dark] : looks) {
        ThemeContext::instance().setTheme(dark ? AppTheme::desktopDarkTheme() : AppTheme::desktopLightTheme());
        setActiveLocale(QLocale(QString::fromUtf8(suffix).endsWith("zh") ? QLocale::Chinese : QLocale::English));
        TrayWindow w;
        w.show({w.photo(), w.pdf()});
        w.tray->setUncompressedImages(true);
        // The pdf's tile is hovered so that the picture includes its remove button.
        ComposerAttachmentTile* tile = w.tray->tiles()[1];
        QEnterEvent enter(QPointF(10, 20), QPointF(10, 20), tile->mapToGlobal(QPointF(10, 20)));
        QApplication::sendEvent(tile, &enter);
        test::frames(1);
        EXPECT_FALSE(test::saveSnapshot(w.window, QStringLiteral("composer_attachment_tray_") + suffix).isEmpty());
    }
    ThemeContext::instance().setTheme(AppTheme::desktopLightTheme());
    setActiveLocale(QLocale(QLocale::English));
}

}  // namespace
}  // namespace ostrel
