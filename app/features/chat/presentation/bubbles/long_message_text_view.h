#pragma once

// The whole text of a message too long for its bubble: read-only and selectable, in a plain text
// view that lays out only the paragraphs it shows.
#include <QList>
#include <QPlainTextEdit>
#include <QString>

namespace ostrel {

/// `text` as the view holds it: every paragraph longer than `piece` characters is broken into
/// pieces at a space (anywhere when a piece has none), so no paragraph costs more to lay out than
/// a short one. `breaks` receives the positions of the line breaks added.
QString longTextInPieces(const QString& text, qsizetype piece, QList<qsizetype>* breaks = nullptr);

/// longTextInPieces a stretch at a time.
class TextPieces {
public:
    TextPieces(const QString& text, qsizetype piece);
    /// Appends the next stretch of the text in pieces to `out`: lines until at least `length`
    /// characters went in or the text ended; each line after the text's first starts with the
    /// line break before it. Returns how many characters went in.
    qsizetype appendNext(QString& out, qsizetype length, QList<qsizetype>* breaks);
    bool done() const { return m_done; }

private:
    QStringView nextLine(bool* breakAdded);

    QString m_text;
    qsizetype m_piece;
    /// Where the next line starts, the end of its paragraph, and the earliest end of its piece.
    qsizetype m_pos = 0;
    qsizetype m_end = -1;
    qsizetype m_earliest = 0;
    /// Characters written so far, line breaks included.
    qsizetype m_written = 0;
    bool m_started = false;
    bool m_lastBreakAdded = false;
    bool m_done = false;
};

class LongMessageTextView final : public QPlainTextEdit {
    Q_OBJECT

public:
    /// The longest paragraph the view lays out in one go.
    static constexpr qsizetype kPieceLength = 2000;
    /// About as many characters go into the view in one turn of the event loop; the rest follow
    /// on the next turns, so a megabyte of text does not hold the loop while the sheet opens.
    static constexpr qsizetype kSliceLength = 100000;
    /// The first slice goes in with the sheet's own build and first frame, so it holds a few
    /// screens only.
    static constexpr qsizetype kFirstSliceLength = 10000;

    explicit LongMessageTextView(const QString& text, QWidget* parent = nullptr);

    const QString& wholeText() const { return m_text; }
    /// The selected characters of the text as given: the breaks added between pieces left out.
    QString selectedWholeText() const;
    /// Whether all of the text is in the view.
    bool complete() const { return m_pieces.done(); }

protected:
    QMimeData* createMimeDataFromSelection() const override;

private:
    qsizetype wholePosition(qsizetype shown) const;
    void loadNextSlice();

    QString m_text;
    /// The text in pieces as it goes into the view, and how much of that the view holds.
    TextPieces m_pieces;
    qsizetype m_loaded = 0;
    QList<qsizetype> m_breaks;
};

}  // namespace ostrel
