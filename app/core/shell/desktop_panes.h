#pragma once

// The two-column body of the chat and contacts tabs: the tab page as a list column of the stored
// width under its header, the detail pane beside it, and the handle that resizes the column.
#include "app/framework/state/provider_subscription.h"
#include "app/framework/widgets/consumer_widget.h"

#include <QList>
#include <QPointer>
#include <QString>

class QLabel;
class QVBoxLayout;

namespace ostrel {

class DesktopColumnHeader;
class VerticalResizeHandle;
struct ChatSelection;

class ListDetailSplit final : public QWidget {
    Q_OBJECT

public:
    static constexpr int kHandleWidth = 14;

    /// `trailing`: the header's widgets after the title. Takes ownership of every widget given.
    ListDetailSplit(ProviderContainer& container, const QString& title, const QList<QWidget*>& trailing,
                    QWidget* detail, QWidget* parent = nullptr);

    void setTitle(const QString& title);
    /// Shows `page` (the tab page) under the header; the split does not own it.
    void setListPage(QWidget* page);
    QWidget* listColumn() const { return m_list; }
    QWidget* detail() const { return m_detail; }
    VerticalResizeHandle* handle() const { return m_handle; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void place();

    ProviderContainer& m_container;
    QWidget* m_list = nullptr;
    QVBoxLayout* m_listLayout = nullptr;
    DesktopColumnHeader* m_header = nullptr;
    QWidget* m_detail = nullptr;
    VerticalResizeHandle* m_handle = nullptr;
    double m_dragStart = 0;
    double m_dragDelta = 0;
    ProviderSubscription m_width;
};

/// A centred text in the secondary colour on the detail panes' background: what a pane shows
/// while nothing is selected.
class DetailPanePlaceholder final : public QWidget {
    Q_OBJECT

public:
    explicit DetailPanePlaceholder(const QString& text, QWidget* parent = nullptr);
    QLabel* label() const { return m_label; }

private:
    void applyTheme();
    QLabel* m_label;
};

/// The open chat of the wide layout: the placeholder while nothing is selected, else the chat's
/// page, built afresh for each chat id.
class ChatDetailPane final : public ConsumerWidget {
    Q_OBJECT

public:
    explicit ChatDetailPane(ProviderContainer& container, QWidget* parent = nullptr);

    /// The shown page, or the placeholder.
    QWidget* current() const { return m_current; }
    QString shownSessionId() const { return m_sessionId; }

protected:
    void render() override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void showContent(QWidget* widget);

    QPointer<QWidget> m_current;
    QString m_sessionId;
};

}  // namespace ostrel
