// Screenshots for a person to look at (build/test-output/glimlet_*.png): the window with the
// tinted mark and with a favicon, and the microphone prompt, light and dark, English and Chinese.
#include "tests/host/glimlet/glimlet_fixture.h"

#include <QBuffer>
#include <QMessageBox>
#include <QToolButton>

namespace ostrel::test {
namespace {

QByteArray markPng() {
    // The shape of a spark: a diamond with a transparent field around it.
    QImage image(64, 64, QImage::Format_ARGB32);
    // A new QImage has undefined pixels, so the field has to be made transparent explicitly.
    image.fill(Qt::transparent);
    // A pixel is in the diamond when its horizontal and vertical distances from (32, 32) add up to
    // less than 28: (32, 5) gives 27 and is black, (32, 4) gives 28 and stays clear.
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x)
            if (std::abs(x - 32) + std::abs(y - 32) < 28) image.setPixelColor(x, y, Qt::black);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

class GlimletScreensTest : public GlimletFixture {
protected:
    // One handler serves the windows of every look and reads the look from the Host header:
    // "fav-dark-zh.glim.localhost" gets the blue icon, a dark background and Chinese text, while
    // "mark-light-en.glim.localhost" gets none of these.
    GlimletScreensTest() {
        page = [](const CannedRequest& request) -> std::optional<CannedReply> {
            const QByteArray host = request.header("Host");
            if (request.target == "/favicon.ico") {
                // Without an icon the window keeps its tinted mark, which is what the "mark"
                // pictures show.
                if (!host.startsWith("fav")) return CannedReply{.status = 404};
                QImage icon(32, 32, QImage::Format_ARGB32);
                icon.fill(QColor(40, 120, 220));
                QByteArray bytes;
                QBuffer buffer(&bytes);
                buffer.open(QIODevice::WriteOnly);
                icon.save(&buffer, "PNG");
                return CannedReply{.status = 200, .headers = {{"Content-Type", "image/png"}}, .body = bytes};
            }
            const bool zh = host.contains("zh");
            const QByteArray title = zh ? "天气小助手" : "Weather helper";
            const QByteArray dark = host.contains("dark") ? "background:#1e1e1e;color:#eee" : "background:#fff;color:#222";
            return CannedReply{.status = 200,
                               .headers = {{"Content-Type", "text/html; charset=utf-8"}},
                               .body = "<title>" + title + "</title><body style='font:16px sans-serif;margin:32px;" + dark +
                                       "'><h1>" + title + "</h1><p>" +
                                       (zh ? QByteArray("明天多云,最高 18°。") : QByteArray("Cloudy tomorrow, up to 18°.")) +
                                       "</p></body>"};
        };
    }
};

TEST_F(GlimletScreensTest, WindowsWithMarkAndFaviconAndTheMicrophonePrompt) {
    struct Look {
        const char* name;
        bool dark;
        bool chinese;
    };
    for (const Look look : {Look{"light_en", false, false}, Look{"dark_en", true, false}, Look{"light_zh", false, true},
                            Look{"dark_zh", true, true}}) {
        QVariantMap labels;
        // The Chinese looks send no labels, which leaves the window's own texts in place.
        if (!look.chinese)
            labels = {{"reloadLabel", "Force refresh"}, {"forwardLabel", "Forward"}, {"discussLabel", "Discuss with Agent"},
                      {"navBackLabel", "Back"}, {"navForwardLabel", "Forward"},
                      {"micLabels", QVariantMap{{"title", "“{name}” wants to use your microphone"},
                                                {"body", "If you allow it, it can use your microphone until you close this "
                                                         "Glimlet — the permission ends there."},
                                                {"allow", "Allow"},
                                                {"deny", "Don't allow"}}}};
        // These entries go in after the block above, whose assignment replaces the whole map.
        labels.insert("dark", look.dark);
        labels.insert("canDiscuss", true);
        labels.insert("mark", markPng());
        // The look's name becomes part of a host name here and is written with dashes, "light-en";
        // the picture files keep the underscore.
        const QString variant = QString::fromLatin1(look.name).replace('_', '-');
        for (const QString& kind : {QStringLiteral("mark"), QStringLiteral("fav")}) {
            const QString label = kind + "-" + variant;
            open(urlOf(label), labels);
            host::GlimletWindow* w = window(label);
            ASSERT_TRUE(waitForPath(w, "/"));
            // The icon is fetched apart from the page, so a page that is completely loaded can
            // still show the mark for a moment.
            if (kind == "fav")
                ASSERT_TRUE(waitUntil([w] { return w->titleButton()->property("titleIcon").toString() == "favicon"; }));
            // The page's content is composited a few frames after its load.
            waitUntil([w] {
                const QImage shot = w->window()->grab().toImage();
                // The lower left corner lies far below the text and stands for the plain
                // background. Content counts as drawn once a sampled pixel in the region of the
                // heading and text differs from it. If that never happens the wait ends after ten
                // seconds and the picture is taken anyway.
                const QColor corner = shot.pixelColor(5, shot.height() - 5);
                for (int y = 80; y < 200; y += 4)
                    for (int x = 20; x < 300; x += 4)
                        if (shot.pixelColor(x, y) != corner) return true;
                return false;
            }, 10s);
            EXPECT_FALSE(saveSnapshot(*static_cast<QWidget*>(w->window()), QStringLiteral("glimlet_window_%1_%2").arg(kind == "fav" ? "favicon" : "mark", look.name))
                             .isEmpty());
            // The prompt does not depend on the title's icon, so one picture per look is enough.
            if (kind == "mark") {
                // Emitting the page's signal by hand raises the prompt without a microphone or a
                // script that asks for one. The prompt exists as soon as the signal returns, so it
                // can be checked on the next line.
                Q_EMIT w->page()->featurePermissionRequested(QUrl(urlOf(label)), QWebEnginePage::MediaAudioCapture);
                ASSERT_NE(w->micPrompt(), nullptr);
                frames(10);
                EXPECT_FALSE(saveSnapshot(*w->micPrompt(), QStringLiteral("glimlet_mic_prompt_%1").arg(look.name)).isEmpty());
                // Ends the prompt before its window is closed below.
                w->micPrompt()->reject();
            }
            // Eight windows are opened in all, more than the six the registry keeps, so each is
            // closed before the next one.
            call("close", QVariantMap{{"host", hostOf(label)}});
        }
    }
}

}  // namespace
}  // namespace ostrel::test
