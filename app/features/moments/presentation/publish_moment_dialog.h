#pragma once

// The body of the post dialog, for the dialog itself and for tests that look inside it.
#include "app/framework/async/alive.h"

#include <QStringList>
#include <QWidget>

class QPlainTextEdit;

namespace ostrel {

class AppButton;
class ProviderContainer;
class WrapLayout;

class PublishMomentForm final : public QWidget {
    Q_OBJECT

public:
    explicit PublishMomentForm(ProviderContainer& container, QWidget* parent = nullptr);

    QPlainTextEdit* textField() const { return m_text; }
    AppButton* postButton() const { return m_post; }
    AppButton* addImageButton() const { return m_addImage; }
    const QStringList& imageUrls() const { return m_images; }
    /// Whether there is something to post.
    bool canPost() const;

    void addImage();
    void removeImage(int index);
    void post();
    /// Whether the sheet may go away without asking: nothing typed or added, or a post under way.
    /// Otherwise asks whether to discard the draft, closes the sheet when the user agrees, and
    /// answers false.
    bool mayLeave();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void rebuildImages();
    void updatePostButton();

    ProviderContainer& m_container;
    QPlainTextEdit* m_text;
    QWidget* m_imagesCard;
    WrapLayout* m_imagesWrap;
    AppButton* m_addImage;
    AppButton* m_post;
    QStringList m_images;
    bool m_posting = false;
    bool m_asking = false;
    bool m_guarded = false;
    AliveFlag m_alive;
};

}  // namespace ostrel
