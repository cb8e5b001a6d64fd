#pragma once

// The rows that draw search results, shared by the chat list's search and the search inside one
// chat: a section header, and a hit row whose snippet shows the query highlighted.
#include "app/core/theme/app_palette.h"
#include "app/core/theme/app_text_styles.h"
#include "app/core/widgets/app_icon_names.h"

#include <QList>
#include <QString>
#include <QWidget>
#include <functional>
#include <memory>

class QLabel;

namespace ostrel {

class Clock;
class DesktopRowInk;
class ElidedLabel;
class ProviderContainer;

/// A run of text in one style.
struct TextSpan {
    QString text;
    AppTextStyle style;
    friend bool operator==(const TextSpan&, const TextSpan&) = default;
};

/// `text` cut into runs: every occurrence of the trimmed `query`, compared without regard to case,
/// left to right and without overlaps, in `highlight`; the text around them in `base`. The runs are
/// cut from `text` itself, so they keep its case. An empty or blank query gives one base run.
QList<TextSpan> highlightSpans(const QString& text, const QString& query, const AppTextStyle& base,
                               const AppTextStyle& highlight);

/// Runs of text wrapped to the widget's width in at most `maxLines` lines, the last one cut with
/// an ellipsis when the text goes on. Line breaks in the text are drawn as spaces.
class SpannedText final : public QWidget {
    Q_OBJECT

public:
    explicit SpannedText(int maxLines, QWidget* parent = nullptr);

    void setSpans(QList<TextSpan> spans);
    const QList<TextSpan>& spans() const { return m_spans; }
    /// The text as drawn at the current width, one entry per line.
    QStringList shownLines() const;

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    struct Line {
        QString text;
        /// Where each span of `text` starts and ends, with its style.
        QList<std::pair<int, int>> ranges;
        QList<AppTextStyle> styles;
    };
    QList<Line> layoutLines(int width) const;
    qreal lineHeight() const;

    int m_maxLines;
    QList<TextSpan> m_spans;
};

/// A section title over search hits; the chat list draws the section of the open chat in the
/// accent colour.
class ChatSearchSectionHeader final : public QWidget {
    Q_OBJECT

public:
    explicit ChatSearchSectionHeader(const QString& title, QColor AppPalette::*colour = &AppPalette::textSecondary,
                                     QWidget* parent = nullptr);
    QString title() const;
    /// Shows another section, as a recycled row of a long list does.
    void setSection(const QString& title, QColor AppPalette::*colour);

private:
    void applyTheme();

    QColor AppPalette::*m_colour;
    QLabel* m_label;
};

/// What one hit row shows.
struct ChatSearchRowData {
    QString title;
    /// Milliseconds since the epoch; 0 when unknown (no time is shown).
    qint64 timeMs = 0;
    bool isFile = false;
    QString snippet;
    QString query;
    /// The fill behind the row's icon.
    QColor AppPalette::*iconBackground = &AppPalette::surfaceMuted;
};

/// One search hit on the card surface: an icon for a text or a file hit, the title with the time
/// of the message, and the snippet in at most two lines with the query highlighted.
class ChatSearchMessageRow final : public QWidget {
    Q_OBJECT

public:
    static constexpr int kFileIcon = icons::kInsertDriveFile;
    static constexpr int kTextIcon = icons::kChatBubbleOutlineAlt;

    ChatSearchMessageRow(ProviderContainer& container, ChatSearchRowData data, std::function<void()> onTap,
                         QWidget* parent = nullptr);

    const ChatSearchRowData& data() const { return m_data; }
    /// Shows another hit, as a recycled row of a long list does.
    void setData(ChatSearchRowData data);
    /// For titles that arrive later (a sender's name once the profile is loaded).
    void setTitle(const QString& title);
    QString title() const { return m_data.title; }
    QString timeText() const;
    SpannedText* snippet() const { return m_snippet; }
    DesktopRowInk* ink() const { return m_ink; }

private:
    void applyTheme();

    ChatSearchRowData m_data;
    std::shared_ptr<const Clock> m_clock;
    DesktopRowInk* m_ink;
    QWidget* m_icon;
    ElidedLabel* m_title;
    QLabel* m_time;
    SpannedText* m_snippet;
};

}  // namespace ostrel
