#pragma once

// Small helpers for the zip tests: files on disk, and archives read or crafted with libzip itself.
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QString>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <zip.h>

namespace ostrel::test {

inline void writeFile(const QString& path, const QByteArray& content) {
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
    file.write(content);
}

/// A file of `size` bytes that reads as zeros and takes no disk space.
inline void writeSparseFile(const QString& path, qint64 size) {
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    ASSERT_TRUE(file.resize(size));
}

inline QByteArray readFile(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

/// Bytes that deflate cannot shrink.
inline QByteArray noise(qsizetype size, quint32 seed = 7) {
    QByteArray bytes(size, Qt::Uninitialized);
    quint32 state = seed;
    for (qsizetype i = 0; i < size; ++i) {
        state = state * 1664525u + 1013904223u;
        bytes[i] = char(state >> 24);
    }
    return bytes;
}

/// Every entry of an archive: name → content ("name/" for folder entries, content empty).
inline QMap<QString, QByteArray> archiveEntries(const QString& path) {
    QMap<QString, QByteArray> entries;
    int error = 0;
    zip_t* archive = zip_open(QFile::encodeName(path).constData(), ZIP_RDONLY | ZIP_CHECKCONS, &error);
    EXPECT_NE(archive, nullptr) << "libzip error " << error;
    if (!archive) return entries;
    const zip_int64_t count = zip_get_num_entries(archive, 0);
    for (zip_int64_t i = 0; i < count; ++i) {
        const QString name = QString::fromUtf8(zip_get_name(archive, zip_uint64_t(i), 0));
        QByteArray content;
        if (zip_file_t* entry = zip_fopen_index(archive, zip_uint64_t(i), 0)) {
            char buffer[8192];
            zip_int64_t got = 0;
            while ((got = zip_fread(entry, buffer, sizeof buffer)) > 0) content.append(buffer, qsizetype(got));
            EXPECT_EQ(got, 0) << "reading " << name.toStdString();
            zip_fclose(entry);
        }
        entries.insert(name, content);
    }
    zip_discard(archive);
    return entries;
}

/// An entry of a crafted archive; `link` makes it a symbolic link whose target is the content.
struct CraftedEntry {
    QByteArray name;
    QByteArray content;
    bool link = false;
};

/// Writes an archive holding exactly these entries, names taken as given.
inline void craftArchive(const QString& path, const QList<CraftedEntry>& entries) {
    int error = 0;
    zip_t* archive = zip_open(QFile::encodeName(path).constData(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    ASSERT_NE(archive, nullptr);
    for (const CraftedEntry& e : entries) {
        zip_source_t* source = zip_source_buffer(archive, e.content.constData(), zip_uint64_t(e.content.size()), 0);
        ASSERT_NE(source, nullptr);
        const zip_int64_t index = zip_file_add(archive, e.name.constData(), source, ZIP_FL_ENC_UTF_8);
        ASSERT_GE(index, 0) << e.name.constData() << ": " << zip_strerror(archive);
        if (e.link)
            zip_file_set_external_attributes(archive, zip_uint64_t(index), 0, ZIP_OPSYS_UNIX,
                                             zip_uint32_t(S_IFLNK | 0777) << 16);
    }
    // The buffers above must live until the archive is written.
    ASSERT_EQ(zip_close(archive), 0) << zip_strerror(archive);
}

/// Every file and folder below `root`, relative, sorted; links are listed, not followed.
inline QStringList treeOf(const QString& root) {
    QStringList found;
    const QDir base(root);
    std::function<void(const QString&)> walk = [&](const QString& folder) {
        const QFileInfoList children =
            QDir(folder).entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
        for (const QFileInfo& child : children) {
            found << base.relativeFilePath(child.filePath()) + (child.isDir() && !child.isSymLink() ? "/" : "");
            if (child.isDir() && !child.isSymLink()) walk(child.filePath());
        }
    };
    walk(root);
    return found;
}

}  // namespace ostrel::test
