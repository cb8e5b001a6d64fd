#pragma once

// The storage section: the sizes of the cache and the downloads folder, clearing the whole cache,
// and the custom clean-up by age and kind. Scanning, measuring and deleting happen on a worker
// thread, so a large cache never stalls the window.
#include "app/features/settings/data/cache_cleanup_service.h"
#include "app/framework/async/alive.h"
#include "app/framework/widgets/consumer_widget.h"

#include <QList>
#include <QPointer>
#include <optional>
#include <qcoro/qcorotask.h>

class QLabel;

namespace ostrel {

class AppButton;
class ProviderContainer;
class TriStateSegmented;

/// The page's size text: bytes below 1 KB, else KB to TB with one decimal below 100.
QString storageSizeLabel(qint64 bytes);

class StorageManagementDesktop final : public ConsumerWidget {
    Q_OBJECT

public:
    explicit StorageManagementDesktop(ProviderContainer& container, QWidget* parent = nullptr);
    ~StorageManagementDesktop() override;

    std::optional<qint64> cacheBytes() const { return m_cacheBytes; }
    std::optional<qint64> downloadsBytes() const { return m_downloadsBytes; }
    bool clearing() const { return m_clearing; }

    /// Measures both sizes again.
    QCoro::Task<void> measure();
    /// Clears the whole cache after the user confirms.
    QCoro::Task<void> clearCache();
    /// Clears without asking: what the confirmed dialog runs.
    QCoro::Task<void> clearConfirmed();

Q_SIGNALS:
    void measured();

protected:
    void render() override;

private:
    std::optional<qint64> m_cacheBytes;
    std::optional<qint64> m_downloadsBytes;
    bool m_clearing = false;
    QPointer<QWidget> m_body;
    AliveFlag m_alive;
};

/// The custom clean-up: a time range, a kind, and the size they would free.
class CacheCleanupView final : public QWidget {
    Q_OBJECT

public:
    explicit CacheCleanupView(ProviderContainer& container, QWidget* parent = nullptr);
    ~CacheCleanupView() override;

    CacheAge age() const { return m_age; }
    CacheCategory category() const { return m_category; }
    void setAge(CacheAge age);
    void setCategory(CacheCategory category);
    bool scanning() const { return m_scanning; }
    qint64 previewBytes() const;
    AppButton* clearButton() const { return m_clear; }

    QCoro::Task<void> rescan();
    /// Clears the current choice after the user confirms.
    QCoro::Task<void> clearSelected();
    /// Clears without asking; the bytes freed, or nothing on failure.
    QCoro::Task<std::optional<qint64>> clearConfirmed();

Q_SIGNALS:
    void cleared(qint64 bytes);
    void scanned();

protected:
    void changeEvent(QEvent* event) override;

private:
    /// The choices, the button and the tip, in the current language.
    void build();
    void refreshButton();

    ProviderContainer& m_container;
    QList<CacheFileEntry> m_entries;
    CacheAge m_age = CacheAge::month;
    CacheCategory m_category = CacheCategory::all;
    bool m_scanning = false;
    bool m_clearing = false;
    TriStateSegmented* m_ageChoice = nullptr;
    TriStateSegmented* m_categoryChoice = nullptr;
    AppButton* m_clear = nullptr;
    AliveFlag m_alive;
};

/// Opens the custom clean-up in a compact sheet over `context`; `onCleared` runs after each clear.
QCoro::Task<void> showCacheCleanupDialog(ProviderContainer& container, QWidget* context,
                                         std::function<void()> onCleared = {});

}  // namespace ostrel
