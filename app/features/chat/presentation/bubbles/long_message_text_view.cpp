#include "app/features/chat/presentation/bubbles/long_message_text_view.h"

#include "app/core/theme/app_text_styles.h"
#include "app/core/theme/theme_context.h"
#include "app/framework/async/event_loop.h"

#include <QMimeData>
#include <QTextCursor>
#include <algorithm>

namespace ostrel {

QString longTextInPieces(const QString& text, qsizetype piece, QList<qsizetype>* breaks) {
    QString shown;
    shown.reserve(text.size() + text.size() / std::max<qsizetype>(piece, 1) + 1);
    qsizetype run = 0;
    qsizetype lastSpace = -1;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c == QLatin1Char('\n')) {
            shown += c;
            run = 0;
            lastSpace = -1;
            continue;
        }
        if (run >= piece && !c.isLowSurrogate()) {
            // Break after the last space of the piece when it has one in its second half.
            qsizetype at = shown.size();
            if (lastSpace >= 0 && run - (shown.size() - lastSpace) >= piece / 2) at = lastSpace;
            shown.insert(at, QLatin1Char('\n'));
            if (breaks) breaks->append(at);
            run = shown.size() - at - 1;
            lastSpace = -1;
        }
        shown += c;
        ++run;
        if (c == QLatin1Char(' ')) lastSpace = shown.size();
    }
    return shown;
}

LongMessageTextView::LongMessageTextView(const QString& text, QWidget* parent) : QPlainTextEdit(parent), m_text(text) {
    setReadOnly(true);
    setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    setFrameShape(QFrame::NoFrame);
    setLineWrapMode(QPlainTextEdit::WidgetWidth);
    setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    document()->setUndoRedoEnabled(false);
    // The look of a text sheet's read-only field.
    const AppPalette palette = ThemeContext::instance().palette();
    setFont(ThemeContext::instance().font(AppTextStyles::bodyMedium().copyWith({.height = 1.6})));
    viewport()->setAutoFillBackground(false);
    QPalette colours = this->palette();
    colours.setColor(QPalette::Base, Qt::transparent);
    colours.setColor(QPalette::Text, palette.textPrimary);
    setPalette(colours);
    setViewportMargins(16, 8, 16, 8);
    m_shown = longTextInPieces(text, kPieceLength, &m_breaks);
    loadNextSlice();
}

void LongMessageTextView::loadNextSlice() {
    if (complete()) return;
    // A slice ends before a line break, so the next one starts a paragraph of its own.
    qsizetype end = m_shown.indexOf(QLatin1Char('\n'), std::min(m_loaded + kSliceLength, m_shown.size()));
    if (end < 0) end = m_shown.size();
    const QString slice = m_shown.sliced(m_loaded, end - m_loaded);
    if (m_loaded == 0) {
        setPlainText(slice);
    } else {
        QTextCursor atEnd(document());
        atEnd.movePosition(QTextCursor::End);
        atEnd.insertText(slice);
    }
    m_loaded = end;
    if (!complete()) postMicrotask(this, [this] { loadNextSlice(); });
}

qsizetype LongMessageTextView::wholePosition(qsizetype shown) const {
    // Each break added before `shown` moved it one further.
    return shown - (std::lower_bound(m_breaks.cbegin(), m_breaks.cend(), shown) - m_breaks.cbegin());
}

QString LongMessageTextView::selectedWholeText() const {
    const QTextCursor cursor = textCursor();
    if (!cursor.hasSelection()) return {};
    const qsizetype from = wholePosition(cursor.selectionStart());
    const qsizetype to = wholePosition(cursor.selectionEnd());
    return m_text.mid(from, to - from);
}

QMimeData* LongMessageTextView::createMimeDataFromSelection() const {
    auto* data = new QMimeData;
    data->setText(selectedWholeText());
    return data;
}

}  // namespace ostrel
