#include "app/features/chat/presentation/bubbles/long_message_text_view.h"

#include "app/core/theme/app_text_styles.h"
#include "app/core/theme/theme_context.h"
#include "app/framework/async/event_loop.h"

#include <QMimeData>
#include <QTextCursor>
#include <algorithm>
#include <limits>

namespace ostrel {

TextPieces::TextPieces(const QString& text, qsizetype piece) : m_text(text), m_piece(std::max<qsizetype>(piece, 1)) {}

QStringView TextPieces::nextLine(bool* breakAdded) {
    const QStringView whole(m_text);
    // The end of the paragraph is looked for once, not at each of its pieces.
    if (m_end < m_pos) {
        m_end = whole.indexOf(QLatin1Char('\n'), m_pos);
        if (m_end < 0) m_end = whole.size();
        m_earliest = m_pos;
    }
    // A piece ends once it holds `piece` characters and another follows that is not the low half
    // of a surrogate pair: after its last space when that space is in its second half, else
    // there. The character that ended it goes to the next piece, which can end no earlier than
    // the character after that one.
    qsizetype at = std::max(m_pos + m_piece, m_earliest);
    while (at < m_end && whole.at(at).isLowSurrogate()) ++at;
    const qsizetype from = m_pos;
    if (at >= m_end) {
        *breakAdded = false;
        m_done = m_end >= whole.size();
        m_pos = m_end + 1;
        return whole.sliced(from, m_end - from);
    }
    const qsizetype space = whole.sliced(m_pos, at - m_pos).lastIndexOf(QLatin1Char(' '));
    const qsizetype cut = space >= 0 && space + 1 >= m_piece / 2 ? m_pos + space + 1 : at;
    *breakAdded = true;
    m_pos = cut;
    m_earliest = at + 1;
    return whole.sliced(from, cut - from);
}

qsizetype TextPieces::appendNext(QString& out, qsizetype length, QList<qsizetype>* breaks) {
    const qsizetype before = out.size();
    while (!m_done && out.size() - before < length) {
        // Each line after the text's first starts with the break before it, so a stretch ends
        // where a line does and the next stretch starts a paragraph of its own.
        if (m_started) {
            if (m_lastBreakAdded && breaks) breaks->append(m_written);
            out += QLatin1Char('\n');
            ++m_written;
        }
        const QStringView line = nextLine(&m_lastBreakAdded);
        out += line;
        m_written += line.size();
        m_started = true;
    }
    return out.size() - before;
}

QString longTextInPieces(const QString& text, qsizetype piece, QList<qsizetype>* breaks) {
    TextPieces pieces(text, piece);
    QString shown;
    shown.reserve(text.size() + text.size() / std::max<qsizetype>(piece, 1) + 1);
    pieces.appendNext(shown, std::numeric_limits<qsizetype>::max(), breaks);
    return shown;
}

LongMessageTextView::LongMessageTextView(const QString& text, QWidget* parent)
    : QPlainTextEdit(parent), m_text(text), m_pieces(text, kPieceLength) {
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
    loadNextSlice();
}

void LongMessageTextView::loadNextSlice() {
    if (complete()) return;
    // The text is broken into pieces a slice at a time too: all at once, a megabyte's copy cost
    // more than the sheet's first frame.
    const bool first = m_loaded == 0;
    QString slice;
    m_loaded += m_pieces.appendNext(slice, first ? kFirstSliceLength : kSliceLength, &m_breaks);
    if (first) {
        setPlainText(slice);
    } else {
        QTextCursor atEnd(document());
        atEnd.movePosition(QTextCursor::End);
        atEnd.insertText(slice);
    }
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
