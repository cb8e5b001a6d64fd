/*
 * Shows one code block as highlighted text in a rounded box, with a copy button that fades in
 * while the pointer is over it. The builder at the end wraps the block in a Hoverable, whose
 * callback drives setHovered(). Pressing the button runs copy(), which copies asynchronously and
 * triggers the acknowledgement in the AckSwap once that has succeeded. Height depends on width
 * throughout, because the code wraps, so wrapper and block both announce this in their size
 * policy.
 */
#include "app/features/chat/presentation/desktop_code_block.h"

#include "app/core/theme/theme_context.h"
#include "app/core/widgets/copy_ack.h"
#include "app/core/widgets/hoverable.h"
#include "app/features/chat/presentation/highlighted_code_text.h"
#include "app/framework/async/fire_and_forget.h"
#include "app/framework/state/provider_container.h"
#include "app/framework/time/time_providers.h"
#include "app/framework/widgets/motion.h"
#include "app/l10n/app_localizations.h"

#include <QAbstractButton>
#include <QHBoxLayout>
#include <QPaintEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

namespace ostrel {
namespace {

constexpr int kCodeBlockFontSize = 13;
constexpr qreal kCodeBlockLineHeight = 1.5;
const QMargins kCodeBlockPadding{12, 8, 12, 8};
constexpr int kCodeBlockCopyInset = 8;
constexpr int kCodeBlockCopyGlyph = 16;

QFont codeBlockFont() {
    QFont font(QStringLiteral("JetBrains Mono"));
    // Tried in order, so characters that the monospaced families lack, such as Chinese text or
    // emoji, can come from the last two.
    font.setFamilies({QStringLiteral("JetBrains Mono"), QStringLiteral("DejaVu Sans Mono"), QStringLiteral("monospace"),
                      QStringLiteral("Noto Sans CJK SC"), QStringLiteral("Noto Color Emoji")});
    font.setStyleHint(QFont::Monospace);
    font.setFixedPitch(true);
    // The size is in pixels and Qt wants points here: 13 × 0.75 = 9.75 pt, which is 13 pixels at
    // 96 dpi.
    font.setPointSizeF(ThemeContext::instance().textScaler().scale(kCodeBlockFontSize) * 0.75);
    return font;
}

/// The compact copy button: the glyph with 4 of padding.
class CodeCopyButton final : public QAbstractButton {
public:
    CodeCopyButton(bool copied, std::function<void()> onPressed) {
        auto* layout = new QHBoxLayout(this);
        layout->setContentsMargins(4, 4, 4, 4);
        layout->addWidget(
            new CopyAckGlyph(copied, kCodeBlockCopyGlyph, ThemeContext::instance().palette().textSecondary));
        setCursor(Qt::PointingHandCursor);
        connect(this, &QAbstractButton::clicked, this, std::move(onPressed));
    }
    // The glyph plus the margin of 4 on both sides, 16 + 8 = 24. A change to the layout margins
    // above has to be repeated here.
    QSize sizeHint() const override { return {kCodeBlockCopyGlyph + 8, kCodeBlockCopyGlyph + 8}; }

protected:
    // QAbstractButton leaves this pure virtual, so it must be defined. There is nothing to draw,
    // since the glyph is a child widget that paints itself.
    void paintEvent(QPaintEvent*) override {}
};

/// The copy button's frame: the card fill, a hairline border and rounded corners.
class CodeCopyFrame final : public QWidget {
protected:
    void paintEvent(QPaintEvent*) override {
        const AppPalette palette = ThemeContext::instance().palette();
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath path;
        // The half-pixel inset centres the 1-wide stroke on the edge pixels, so the border stays
        // sharp and is not cut off by the widget's bounds.
        path.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
        painter.fillPath(path, palette.surface);
        painter.setPen(QPen(palette.border, 1));
        painter.drawPath(path);
    }
};

}  // namespace

DesktopCodeBlock::DesktopCodeBlock(ProviderContainer& container, const MarkdownBlock& block, QWidget* parent)
    : QWidget(parent), m_container(container), m_code(withoutFinalLineBreak(block.code)) {
    const AppPalette palette = ThemeContext::instance().palette();
    m_text = new HighlightedCodeText(m_code, block.language, codeHighlightThemeFor(ThemeContext::instance().brightness()),
                                     codeBlockFont(),
                                     ThemeContext::instance().textScaler().scale(kCodeBlockFontSize) * kCodeBlockLineHeight,
                                     palette.textPrimary, this);
    // The padding around the code belongs to this widget: resizeEvent() leaves it free and
    // heightForWidth() adds it. Padding in the text as well would count it twice.
    m_text->setPadding({});

    const std::shared_ptr<Scheduler> scheduler = *m_container.read(schedulerProvider);
    m_copyFrame = new CodeCopyFrame;
    m_copyFrame->setParent(this);
    auto* frameLayout = new QHBoxLayout(m_copyFrame);
    frameLayout->setContentsMargins(1, 1, 1, 1);
    // The callback that the swap offers is ignored on purpose: a press goes to copy(), which
    // triggers the swap itself after the copy has worked, so a failed copy shows no
    // acknowledgement.
    m_swap = new AckSwap(*scheduler, [this](bool copied, std::function<void()>) -> QWidget* {
        return new CodeCopyButton(copied, [this] { copy(); });
    });
    m_swap->setToolTip(activeAppLocalizations().chatCopyCode());
    m_swap->setAccessibleName(activeAppLocalizations().chatCopyCode());
    frameLayout->addWidget(m_swap);
    m_copyFrame->adjustSize();
    // Matches the initial m_hovered of false. setHovered() returns early when nothing changes, so
    // it would not set up this hidden state by itself.
    m_copyFrame->setAttribute(Qt::WA_TransparentForMouseEvents, true);
    m_opacity = new motion::OpacityMotion(m_copyFrame, 0.0, motion::kShort, motion::linear());
    m_opacity->setParent(this);
    setCursor(Qt::ArrowCursor);
    setAttribute(Qt::WA_Hover);
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

void DesktopCodeBlock::setHovered(bool hovered) {
    if (hovered == m_hovered) return;
    m_hovered = hovered;
    // While hidden the button lets the pointer through to the code.
    m_copyFrame->setAttribute(Qt::WA_TransparentForMouseEvents, !hovered);
    m_opacity->fadeTo(hovered ? 1.0 : 0.0);
}

void DesktopCodeBlock::copy() {
    QPointer<DesktopCodeBlock> self(this);
    // The lambda captures nothing and gets its data as parameters, because the lambda object is
    // gone after this statement while parameters live on in the coroutine frame. The QPointer
    // tells after the wait whether the block still exists.
    fireAndForget(
        [](QPointer<DesktopCodeBlock> block, ProviderContainer* container, QString code) -> QCoro::Task<void> {
            auto copying = copyTextResiliently(*container, block.data(), std::move(code));
            const bool copied = co_await std::move(copying);
            if (copied && block) block->m_swap->trigger();
        }(self, &m_container, m_code),
        QStringLiteral("copy code block"));
}

// The text is measured at the width left inside the padding. For a width of 324 it gets 300, and
// if it needs 60 there the result is 60 + 16 = 76.
int DesktopCodeBlock::heightForWidth(int width) const {
    return m_text->heightForWidth(width - kCodeBlockPadding.left() - kCodeBlockPadding.right()) + kCodeBlockPadding.top() +
           kCodeBlockPadding.bottom();
}

QSize DesktopCodeBlock::sizeHint() const {
    const int width = m_text->sizeHint().width() + kCodeBlockPadding.left() + kCodeBlockPadding.right();
    return {width, heightForWidth(width)};
}

void DesktopCodeBlock::resizeEvent(QResizeEvent*) {
    m_text->setGeometry(rect().marginsRemoved(kCodeBlockPadding));
    m_copyFrame->adjustSize();
    // Places the frame 8 from the top and right edges: in a block 400 wide, a frame of 26 starts
    // at x = 366. Raising it keeps it above the code.
    m_copyFrame->move(width() - kCodeBlockCopyInset - m_copyFrame->width(), kCodeBlockCopyInset);
    m_copyFrame->raise();
}

void DesktopCodeBlock::paintEvent(QPaintEvent* event) {
    const AppPalette palette = ThemeContext::instance().palette();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Long code is drawn only around what is exposed (edges further out fall outside anyway).
    QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    // The margin of 16 exceeds the corner radius of 8, so the rounded ends of the shortened box
    // stay outside the exposed part. Exposing rows 1000 to 1099 of a tall block draws from 984 to
    // 1115.
    box.setTop(std::max(box.top(), event->rect().top() - 16.0));
    box.setBottom(std::min(box.bottom(), event->rect().bottom() + 16.0));
    QPainterPath path;
    path.addRoundedRect(box, 8, 8);
    painter.fillPath(path, palette.hoverFill);
    painter.setPen(QPen(palette.border, 1));
    painter.drawPath(path);
}

// The returned builder keeps a reference to the container, which therefore has to outlive it.
MarkdownBlockBuilder desktopCodeBlockBuilder(ProviderContainer& container) {
    return [&container](const MarkdownBlock& block) -> QWidget* {
        auto* code = new DesktopCodeBlock(container, block);
        // Returns the same block on every hover change and merely updates its state, so the code
        // is not highlighted again.
        auto* region = new Hoverable(Qt::ArrowCursor, [code](Hoverable&, bool hovered) -> QWidget* {
            code->setHovered(hovered);
            return code;
        });
        // Repeats the block's policy, because the surrounding layout deals with the region and not
        // with the block inside it.
        QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
        policy.setHeightForWidth(true);
        region->setSizePolicy(policy);
        return region;
    };
}

}  // namespace ostrel
