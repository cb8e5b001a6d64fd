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
    AliveFlag m_alive;
};

}  // namespace ostrel
