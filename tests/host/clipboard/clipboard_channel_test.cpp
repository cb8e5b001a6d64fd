/*
 * Checks the clipboard channel against the real application clipboard. The fixture tests call
 * ClipboardHandler over a MethodChannelBus and compare its answers with what QGuiApplication's
 * clipboard holds before and after. The ClipboardBridge tests cover the App side, first over that
 * same handler, then with made-up host answers or no host at all. The clipboard is shared by the
 * whole process, so each test sets the state it needs before it reads.
 */
#include "app/core/services/platform/clipboard_bridge.h"
#include "app/framework/async/run_task.h"
#include "app/framework/channels/method_channel.h"
#include "host/channels/clipboard_handler.h"

#include <QBuffer>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QMimeData>
#include <QTemporaryDir>
#include <QUrl>
#include <gtest/gtest.h>

namespace ostrel {
namespace {

// Encodes in memory. The buffer writes straight into bytes, so there is no file to clean up.
QByteArray encoded(const QImage& image, const char* format) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return bytes;
}

QImage sampleImage() {
    QImage image(8, 6, QImage::Format_RGB32);
    image.fill(QColor(10, 200, 30));
    // One red pixel away from the centre makes a flipped or shifted picture differ from the
    // original, which a plain fill would not show.
    image.setPixelColor(1, 2, QColor(250, 0, 0));
    return image;
}

// Gives each test an empty clipboard, one existing file, one existing folder and a live handler on
// its own bus.
class ClipboardChannelTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        QGuiApplication::clipboard()->clear();
        file = dir.filePath("note.txt");
        QFile out(file);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write("hello");
        // Closing writes out the buffered text, so the file is complete before a test uses it.
        out.close();
        folder = dir.filePath("folder");
        ASSERT_TRUE(QDir().mkpath(folder));
    }

    QVariant call(const QString& method, const QVariant& arguments = {}) {
        return runTask(bus.invoke(ChannelSide::App, QStringLiteral("clipboard"), method, arguments));
    }

    // The paths are not checked, so a test can put files on the clipboard that do not exist.
    void putUrls(const QStringList& paths) {
        auto* data = new QMimeData;
        QList<QUrl> urls;
        for (const QString& path : paths) urls.append(QUrl::fromLocalFile(path));
        data->setUrls(urls);
        // The clipboard takes ownership of data, so it must not be deleted here.
        QGuiApplication::clipboard()->setMimeData(data);
    }

    QTemporaryDir dir;
    QString file;
    QString folder;
    MethodChannelBus bus;
    // Declared after bus because it is built from it; it is also destroyed first, while the bus
    // still exists.
    host::ClipboardHandler handler{bus};
};

TEST_F(ClipboardChannelTest, BadWritesAnswerFalseAndLeaveTheClipboardAlone) {
    const QString missing = dir.filePath("missing.png");
    struct Case {
        const char* name;
        QString method;
        QVariant arguments;
    };
    // Two cases show where the line is drawn. A valid PNG sent as Base64 text is refused because
    // the type is wrong, and a list holding one existing file and the number 5 is refused as a
    // whole. Paths that are merely missing fail only when none of the list exists.
    const std::vector<Case> cases = {
        {"image without arguments", "writeImage", QVariant()},
        {"image with a list", "writeImage", QVariantList{QByteArray("x")}},
        {"image without bytes", "writeImage", QVariantMap{}},
        {"image bytes as a string", "writeImage", QVariantMap{{"bytes", encoded(sampleImage(), "PNG").toBase64()}}},
        {"image bytes that are no image", "writeImage", QVariantMap{{"bytes", QByteArray("not an image")}}},
        {"files without arguments", "writeFiles", QVariant()},
        {"files as one string", "writeFiles", QVariantMap{{"paths", file}}},
        {"files with a number inside", "writeFiles", QVariantMap{{"paths", QVariantList{file, 5}}}},
        {"files none existing", "writeFiles", QVariantMap{{"paths", QStringList{"", missing}}}},
        {"files empty list", "writeFiles", QVariantMap{{"paths", QVariantList{}}}},
    };
    for (const Case& c : cases) {
        // Set anew for each case, so a write that wrongly got through cannot affect the next one.
        QGuiApplication::clipboard()->setText(QStringLiteral("keep me"));
        const QVariant answer = call(c.method, c.arguments);
        // Bad arguments answer false here; they do not raise a channel error.
        EXPECT_EQ(answer, QVariant(false)) << c.name;
        EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("keep me")) << c.name;
        EXPECT_FALSE(QGuiApplication::clipboard()->mimeData()->hasUrls()) << c.name;
    }
}

TEST_F(ClipboardChannelTest, UnknownMethodIsNotImplemented) {
    EXPECT_THROW(call(QStringLiteral("readHtml")), NotImplementedException);
}

TEST_F(ClipboardChannelTest, TextIsReadAndNothingElse) {
    QGuiApplication::clipboard()->setText(QStringLiteral("Grüße 你好"));
    EXPECT_EQ(call("readText"), QVariant(QStringLiteral("Grüße 你好")));
    // With text on the clipboard, the file and image reads answer with nothing, not with an empty
    // list or map.
    EXPECT_FALSE(call("readFiles").isValid());
    EXPECT_FALSE(call("readImage").isValid());

    QGuiApplication::clipboard()->clear();
    EXPECT_FALSE(call("readText").isValid());
}

TEST_F(ClipboardChannelTest, ImagesRoundTripAsPng) {
    struct Case {
        const char* format;
    };
    // PNG covers bytes that need no conversion, and BMP covers an image that has to be converted
    // before it is read back as png.
    for (const Case& c : std::vector<Case>{{"PNG"}, {"BMP"}}) {
        const QByteArray bytes = encoded(sampleImage(), c.format);
        ASSERT_EQ(call("writeImage", QVariantMap{{"bytes", bytes}}), QVariant(true)) << c.format;

        const QVariantMap image = call("readImage").toMap();
        ASSERT_EQ(image.value("ext"), QVariant(QStringLiteral("png"))) << c.format;
        const QByteArray png = image.value("bytes").toByteArray();
        // Checks the signature at the start of the data, since the ext value alone would not prove
        // the format.
        ASSERT_TRUE(png.startsWith("\x89PNG")) << c.format;
        if (QByteArray(c.format) == "PNG") EXPECT_EQ(png, bytes) << "PNG bytes pass unchanged";
        // QImage comparison also looks at the pixel format, and the decoder may choose another
        // one, so the result is brought to RGB32 first.
        EXPECT_EQ(QImage::fromData(png).convertToFormat(QImage::Format_RGB32), sampleImage()) << c.format;
    }
}

TEST_F(ClipboardChannelTest, ImageWithoutPngDataIsConvertedToPng) {
    // setImage places a picture without any encoded PNG bytes, so the handler has to encode it
    // itself.
    QGuiApplication::clipboard()->setImage(sampleImage());
    const QVariantMap image = call("readImage").toMap();
    EXPECT_EQ(image.value("ext"), QVariant(QStringLiteral("png")));
    EXPECT_EQ(QImage::fromData(image.value("bytes").toByteArray()).convertToFormat(QImage::Format_RGB32), sampleImage());
}

TEST_F(ClipboardChannelTest, FilesAnswerOnlyExistingFilesAndHideImages) {
    putUrls({folder, file, dir.filePath("gone.txt")});
    // Of the folder, the file and the missing path, only the file is answered.
    EXPECT_EQ(call("readFiles"), QVariant(QStringList{file}));
    EXPECT_FALSE(call("readImage").isValid()) << "files on the clipboard are never read as an image";
}

TEST_F(ClipboardChannelTest, WrittenFilesKeepOnlyThoseThatExist) {
    const QVariant answer = call("writeFiles", QVariantMap{{"paths", QVariantList{dir.filePath("missing"), file, folder}}});
    ASSERT_EQ(answer, QVariant(true));
    const QList<QUrl> urls = QGuiApplication::clipboard()->mimeData()->urls();
    // Writing keeps the folder and drops just the missing path, while reading back leaves the
    // folder out too. The two directions filter differently.
    EXPECT_EQ(urls, (QList<QUrl>{QUrl::fromLocalFile(file), QUrl::fromLocalFile(folder)}));
    EXPECT_EQ(call("readFiles"), QVariant(QStringList{file}));
}

TEST_F(ClipboardChannelTest, ANewClipboardStateIsReadAgain) {
    putUrls({file});
    // This first read matters: it gives the handler a file list that it could wrongly answer with
    // after the change.
    EXPECT_EQ(call("readFiles"), QVariant(QStringList{file}));
    QGuiApplication::clipboard()->setText(QStringLiteral("plain"));
    EXPECT_FALSE(call("readFiles").isValid()) << "the cached file list must not outlive the clipboard change";
}

// App's side over the real host handler.
TEST_F(ClipboardChannelTest, BridgeRoundTripsThroughTheHost) {
    ClipboardBridge bridge(&bus);
    EXPECT_TRUE(runTask(bridge.writeClipboardFiles({file})));
    EXPECT_EQ(runTask(bridge.readClipboardFiles()), QStringList{file});

    const QByteArray png = encoded(sampleImage(), "PNG");
    EXPECT_TRUE(runTask(bridge.writeClipboardImage(png)));
    const auto image = runTask(bridge.readClipboardImage());
    ASSERT_TRUE(image.has_value());
    // The bytes come back exactly as written, so neither the bridge nor the host encodes a PNG
    // again.
    EXPECT_EQ(image->bytes, png);
    EXPECT_EQ(image->ext, QStringLiteral("png"));

    QGuiApplication::clipboard()->setText(QStringLiteral("typed"));
    EXPECT_EQ(runTask(bridge.readClipboardText()), std::optional<QString>(QStringLiteral("typed")));
    // The host's false for bytes that are no image comes through the bridge as a plain false.
    EXPECT_FALSE(runTask(bridge.writeClipboardImage(QByteArray("junk"))));
}

TEST(ClipboardBridge, EmptyFileListSendsNothing) {
    MethodChannelBus bus;
    int calls = 0;
    bus.setHandler(ChannelSide::Host, QStringLiteral("clipboard"), [&calls](MethodCall) -> QCoro::Task<QVariant> {
        ++calls;
        co_return QVariant(true);
    });
    ClipboardBridge bridge(&bus);
    EXPECT_FALSE(runTask(bridge.writeClipboardFiles({})));
    // The false above comes from the bridge itself: the handler would have answered true and
    // raised the count.
    EXPECT_EQ(calls, 0);
}

TEST(ClipboardBridge, OddAnswersBecomeNeutralResults) {
    MethodChannelBus bus;
    // Answers each method in an odd way: a list with a number in it, image bytes given as text, a
    // number instead of a boolean, and an exception for every other method.
    bus.setHandler(ChannelSide::Host, QStringLiteral("clipboard"), [](MethodCall call) -> QCoro::Task<QVariant> {
        if (call.method == QLatin1String("readFiles")) co_return QVariantList{QStringLiteral("/a"), 7, QStringLiteral("/b")};
        if (call.method == QLatin1String("readImage")) co_return QVariantMap{{"bytes", QStringLiteral("text")}, {"ext", "png"}};
        if (call.method == QLatin1String("writeImage")) co_return QVariant(qint64(1));
        throw PlatformException(QStringLiteral("BROKEN"), QStringLiteral("broken"));
    });
    ClipboardBridge bridge(&bus);
    // The number is skipped and the two paths around it are kept, in order.
    EXPECT_EQ(runTask(bridge.readClipboardFiles()), (QStringList{"/a", "/b"}));
    EXPECT_FALSE(runTask(bridge.readClipboardImage()).has_value());
    // The host answered 1, which would convert to true, so the bridge must check the type and not
    // just the converted value.
    EXPECT_FALSE(runTask(bridge.writeClipboardImage(QByteArray("x")))) << "only a true answer counts";
    // This method and the native text read both meet the exception, and the bridge turns it into
    // false and an empty optional.
    EXPECT_FALSE(runTask(bridge.writeClipboardFiles({"/a"})));
    EXPECT_FALSE(runTask(bridge.readClipboardTextNative()).has_value());
}

TEST(ClipboardBridge, TextFallsBackToTheApplicationClipboardWithoutAHost) {
    MethodChannelBus bus;
    ClipboardBridge bridge(&bus);
    QGuiApplication::clipboard()->setText(QStringLiteral("local"));
    EXPECT_EQ(runTask(bridge.readClipboardText()), std::optional<QString>(QStringLiteral("local")));
    // Only readClipboardText falls back to the application clipboard. The native read reports that
    // there was no answer, even though text is there.
    EXPECT_FALSE(runTask(bridge.readClipboardTextNative()).has_value());
    EXPECT_TRUE(runTask(bridge.readClipboardFiles()).isEmpty());
}

}  // namespace
}  // namespace ostrel
