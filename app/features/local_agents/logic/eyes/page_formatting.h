#pragma once

// How pages are laid out for the model: a share of the characters for each page and each page's
// block with its untrusted-content marker and truncation note.
#include <QList>
#include <QString>
#include <QUrl>

namespace ostrel {

/// What is finally shown for one page.
struct PageContent {
    QString title;
    /// The final address of the fetch or of the render.
    QUrl url;
    /// After link denoising.
    QString text;
    /// The fetch stopped early (size cap or reading bound).
    bool truncated = false;
};

inline constexpr int kPageBudget = 8000;
inline constexpr int kPagesBudget = 16000;

/// Max-min fair division of `total` characters: short pages keep their whole demand, the rest share
/// what remains equally. Same length and order as `demands`.
QList<int> allocateBudget(const QList<int>& demands, int total = kPagesBudget);

/// The page's block, its text cut to `budget` characters at a line boundary.
QString formatPageContent(const PageContent& page, int budget);

}  // namespace ostrel
