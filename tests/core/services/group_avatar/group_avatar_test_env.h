#pragma once

// A group avatar cache against canned member profiles and local picture files, with the written
// PNGs read back as pixels.
#include "app/core/services/group_avatar/folder_group_avatar_cache.h"
#include "app/core/services/group_avatar/group_avatar_composer.h"
#include "app/framework/json/json.h"
#include "tests/core/network/rest/rest_test_env.h"
#include "tests/support/canned_http_server.h"
#include "tests/support/fakes/fake_platform_services.h"

#include <QDir>
#include <QHash>
#include <QImage>
#include <QImageReader>

namespace ostrel::test {

/// Profiles by member id ("data" of "/v1/users/{id}"); an unknown id is answered with the
/// service's "user not found" envelope.
class GroupAvatarTestEnv {
public:
    GroupAvatarTestEnv()
        : server([this](const CannedRequest& request) {
              const QString target = QString::fromUtf8(request.target);
              const QString id = target.section(u'/', 3);
              if (!profiles.contains(id))
                  return std::optional<CannedReply>(CannedReply{200, {}, dumpJson(Json{{"code", 404}, {"msg", "user not found"}})});
              return std::optional<CannedReply>(
                  CannedReply{200, {}, dumpJson(Json{{"code", 0}, {"msg", "ok"}, {"data", profiles.value(id)}})});
          }),
          files(std::make_shared<fakes::FakeFileCache>()) {}

    std::shared_ptr<FolderGroupAvatarCache> newCache() {
        return std::make_shared<FolderGroupAvatarCache>(env.makeClient(server.origin()), files);
    }

    /// A member whose picture is `image`, served from a local file.
    void memberWithPicture(const QString& id, const QImage& image, const QString& name = QStringLiteral("Pic")) {
        const QString path = env.roots.path() + u'/' + id + QStringLiteral(".png");
        image.save(path, "PNG");
        memberWithPictureFile(id, path, name);
    }
    void memberWithPictureFile(const QString& id, const QString& path, const QString& name = QStringLiteral("Pic")) {
        const QString url = QStringLiteral("/files/") + id;
        profiles.insert(id, Json{{"nickname", name}, {"avatar_url", url}});
        files->files.insert(server.origin() + url, path);
    }

    int profileRequests() const {
        int count = 0;
        for (const CannedRequest& request : server.requests()) count += request.target.startsWith("/v1/users/") ? 1 : 0;
        return count;
    }

    template <typename T>
    T run(QCoro::Task<T> task) {
        return env.run(std::move(task));
    }

    RestTestEnv env;
    QHash<QString, Json> profiles;
    CannedHttpServer server;
    std::shared_ptr<fakes::FakeFileCache> files;
};

/// A written PNG as straight ARGB pixels.
inline QImage readTile(const QString& path) {
    return QImage(path).convertToFormat(QImage::Format_ARGB32);
}

inline QImage solidPicture(const QColor& color, QSize size = QSize(64, 64)) {
    QImage image(size, QImage::Format_ARGB32);
    image.fill(color);
    return image;
}

/// Within one step per channel: PNG keeps 8-bit straight alpha of premultiplied pixels.
inline bool sameColor(QRgb a, const QColor& b) {
    const QRgb c = b.rgba();
    return std::abs(qRed(a) - qRed(c)) <= 1 && std::abs(qGreen(a) - qGreen(c)) <= 1 &&
           std::abs(qBlue(a) - qBlue(c)) <= 1 && std::abs(qAlpha(a) - qAlpha(c)) <= 1;
}

/// Sets QImageReader's process-wide allocation limit for one scope.
class ScopedAllocationLimit {
public:
    explicit ScopedAllocationLimit(int megabytes) : m_previous(QImageReader::allocationLimit()) {
        QImageReader::setAllocationLimit(megabytes);
    }
    ~ScopedAllocationLimit() { QImageReader::setAllocationLimit(m_previous); }

private:
    int m_previous;
};

}  // namespace ostrel::test
