#pragma once

// A column whose height for a width is taken at no more than a cap its owner gives.
#include <QVBoxLayout>
#include <algorithm>
#include <functional>
#include <utility>

namespace ostrel {

/// Qt measures an item at the width its layout offers, not at the maximum width the item will be
/// held to, so a wrapping text wider than its cap would be measured on fewer lines than it shows.
/// This column measures itself at no more than `cap()`.
class CappedColumn final : public QVBoxLayout {
public:
    CappedColumn(QWidget* owner, std::function<int()> cap) : QVBoxLayout(owner), m_cap(std::move(cap)) {}
    int heightForWidth(int width) const override { return QVBoxLayout::heightForWidth(std::min(width, m_cap())); }

private:
    std::function<int()> m_cap;
};

}  // namespace ostrel
