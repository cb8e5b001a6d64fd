// The page render script on a JavaScript engine, over a small stand-in for the page: the timers,
// the scrolling, what the HTML keeps and drops, and where the answer is left.
#include "app/features/local_agents/logic/eyes/mini_browser_page_renderer.h"

#include <QJSEngine>
#include <gtest/gtest.h>

namespace ostrel {
namespace {

// Elements with the few DOM operations the script uses; the body's height grows by the next
// entry of `growth` on each scroll, and timers run only when the test fires them.
const char* const kRenderPageStandIn = R"JS(
var timers = [];
var scrolls = [];
var growth = [];
function setTimeout(callback, delay) { timers.push({ callback: callback, delay: delay }); }
function fireNextTimer() { var timer = timers.shift(); timer.callback(); return timer.delay; }
function Element(tag, children, text) {
  this.tagName = tag;
  this.children = children || [];
  this.text = text || '';
  this.parentNode = null;
  for (var i = 0; i < this.children.length; i++) this.children[i].parentNode = this;
}
Object.defineProperty(Element.prototype, 'textContent', {
  get: function () { return this.text; },
  set: function (value) { this.text = value; this.children = []; }
});
Object.defineProperty(Element.prototype, 'innerHTML', {
  get: function () { return this.text + this.children.map(function (c) { return c.outerHTML; }).join(''); }
});
Object.defineProperty(Element.prototype, 'outerHTML', {
  get: function () { return '<' + this.tagName + '>' + this.innerHTML + '</' + this.tagName + '>'; }
});
Element.prototype.cloneNode = function () {
  return new Element(this.tagName, this.children.map(function (c) { return c.cloneNode(true); }), this.text);
};
Element.prototype.querySelectorAll = function (selectors) {
  var tags = selectors.split(',').map(function (s) { return s.trim(); });
  var found = [];
  (function walk(node) {
    node.children.forEach(function (child) {
      if (tags.indexOf(child.tagName) >= 0) found.push(child);
      walk(child);
    });
  })(this);
  return found;
};
Element.prototype.removeChild = function (child) { this.children.splice(this.children.indexOf(child), 1); };
var body = new Element('body', [
  new Element('p', [], 'Hello'),
  new Element('script', [], 'track()'),
  new Element('div', [new Element('svg', [new Element('path')]), new Element('canvas')]),
  new Element('noscript', [], 'enable scripts'),
]);
body.scrollHeight = 900;
var document = {
  body: body,
  documentElement: new Element('html', [new Element('head', [new Element('style', [], 'p{}')]), body]),
};
var window = this;
window.scrollTo = function (x, y) { scrolls.push(y); body.scrollHeight += growth.length ? growth.shift() : 0; };
)JS";

const QString kRenderedStandIn = QStringLiteral(
    "<html><head><style></style></head><body><p>Hello</p><script></script><div></div><noscript></noscript></body></html>");

// One page with its own engine. The timers, scroll list and window globals live in that engine, so
// a test that needs a fresh page makes a new ScriptPage.
struct ScriptPage {
    ScriptPage() {
        engine.evaluate(QString::fromUtf8(kRenderPageStandIn));
    }
    // evaluate() hands a script error back as a value instead of throwing, so without this check a
    // broken snippet would pass on as an odd result. The failure is noted and the value still
    // returned.
    QJSValue run(const QString& code) {
        QJSValue value = engine.evaluate(code);
        EXPECT_FALSE(value.isError()) << value.toString().toStdString();
        return value;
    }
    QJSEngine engine;
};

TEST(PageRenderScript, scrolls_at_most_twice_then_leaves_the_lightened_html_for_the_host) {
    struct Case {
        const char* name;
        QString growth;
        QString scrolls;
    };
    // The body starts 900 high. With growth the first scroll goes to 900 and lifts the height to
    // 1500, the second goes to 1500, and the third entry is left over to show that the script
    // stops by its own limit. Without growth the height stays at 900 and no second scroll follows.
    const Case cases[] = {
        {"the page keeps growing", QStringLiteral("[600, 600, 600]"), QStringLiteral("900,1500")},
        {"the page stops growing after one scroll", QStringLiteral("[]"), QStringLiteral("900")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptPage page;
        // The growth list must be in place before the script runs, as each scroll takes its next
        // entry.
        page.run(QStringLiteral("growth = ") + c.growth);
        page.run(kPageRenderScript());
        // Running again on the same page while the first run works does nothing.
        page.run(kPageRenderScript());
        // One timer after two runs means that the second run queued nothing, and the answer must
        // not exist until the timers have fired.
        EXPECT_EQ(page.run(QStringLiteral("timers.length")).toInt(), 1);
        EXPECT_TRUE(page.run(QStringLiteral("window.__ostrelEyes === undefined")).toBool());

        int fired = 0;
        // Firing a timer may queue the next one, so the queue is looked at again after each. The
        // limit of ten ends the test if the script never stops waiting.
        while (page.run(QStringLiteral("timers.length")).toInt() > 0) {
            EXPECT_EQ(page.run(QStringLiteral("fireNextTimer()")).toInt(), 450);
            ASSERT_LT(++fired, 10);
        }
        EXPECT_EQ(page.run(QStringLiteral("scrolls.join(',')")).toString(), c.scrolls);
        EXPECT_EQ(page.run(QStringLiteral("window.__ostrelEyes")).toString(), kRenderedStandIn);
        // toBool() accepts both a flag set to false and one that was removed; either way a later
        // run is no longer held back.
        EXPECT_FALSE(page.run(QStringLiteral("window.__ostrelEyesRunning")).toBool());
        // The live page is left as it was.
        EXPECT_TRUE(page.run(QStringLiteral("document.documentElement.outerHTML")).toString().contains(
            QStringLiteral("<script>track()</script>")));
    }
}

TEST(PageRenderScript, a_host_bridge_takes_the_answer_and_a_huge_page_is_cut) {
    ScriptPage page;
    // Joining an array of 3,000,001 empty slots puts an x in each gap, which gives 3,000,000
    // letters. The text alone fills the limit, so the tags around it push the page over. The
    // bridge is set up before the script runs and collects each post, so a second one would be
    // seen.
    page.run(QStringLiteral("var posted = []; window.webkit = { messageHandlers: { ostrelEyes: { postMessage: "
                            "function (html) { posted.push(html); } } } };"
                            "body.children[0].text = new Array(3000001).join('x');"));
    page.run(kPageRenderScript());
    page.run(QStringLiteral("while (timers.length) fireNextTimer();"));
    EXPECT_EQ(page.run(QStringLiteral("posted.length")).toInt(), 1);
    // The cut counts the whole HTML, tags included, so some of the letters are lost along with the
    // closing tags. The next check shows that the start is what is kept.
    EXPECT_EQ(page.run(QStringLiteral("posted[0].length")).toInt(), 3000000);
    EXPECT_TRUE(page.run(QStringLiteral("posted[0].indexOf('<html><head><style></style></head><body><p>xxx') === 0")).toBool());
    // The answer goes to one place: once the bridge has taken it, the window global that the other
    // test reads stays unset.
    EXPECT_TRUE(page.run(QStringLiteral("window.__ostrelEyes === undefined")).toBool());
}

}  // namespace
}  // namespace ostrel
