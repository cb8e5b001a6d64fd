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

class LongMessageTextView final : public QPlainTextEdit {
    Q_OBJECT

public:
    /// The longest paragraph the view lays out in one go.
    static constexpr qsizetype kPieceLength = 2000;
    /// About as many characters go into the view in one turn of the event loop; the rest follow
    /// on the next turns, so a megabyte of text does not hold the loop while the sheet opens.
    static constexpr qsizetype kSliceLength = 100000;

    explicit LongMessageTextView(const QString& text, QWidget* parent = nullptr);

    const QString& wholeText() const { return m_text; }
    /// The selected characters of the text as given: the breaks added between pieces left out.
    QString selectedWholeText() const;
    /// Whether all of the text is in the view.
    bool complete() const { return m_loaded >= m_shown.size(); }

protected:
    QMimeData* createMimeDataFromSelection() const override;

private:
    qsizetype wholePosition(qsizetype shown) const;
    void loadNextSlice();

    QString m_text;
    /// The text in pieces, and how much of it the view holds.
    QString m_shown;
    qsizetype m_loaded = 0;
    QList<qsizetype> m_breaks;
};

}  // namespace ostrel
