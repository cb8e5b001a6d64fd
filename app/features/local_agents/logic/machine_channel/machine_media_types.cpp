/*
 * Picks a MIME type for a file name by looking up its extension in a fixed table, without opening
 * the file.
 */
#include "app/features/local_agents/logic/machine_channel/machine_media_types.h"

#include <QHash>

namespace ostrel {

QString machineChannelMimeType(const QString& fileName) {
    // Built once, on the first call. Keys must be lower case, because the lookup lowers the
    // extension before it searches.
    static const QHash<QString, QString> types = {
        {QStringLiteral("png"), QStringLiteral("image/png")},       {QStringLiteral("jpg"), QStringLiteral("image/jpeg")},
        {QStringLiteral("jpeg"), QStringLiteral("image/jpeg")},     {QStringLiteral("gif"), QStringLiteral("image/gif")},
        {QStringLiteral("webp"), QStringLiteral("image/webp")},     {QStringLiteral("svg"), QStringLiteral("image/svg+xml")},
        {QStringLiteral("md"), QStringLiteral("text/markdown")},    {QStringLiteral("txt"), QStringLiteral("text/plain")},
        {QStringLiteral("csv"), QStringLiteral("text/csv")},        {QStringLiteral("json"), QStringLiteral("application/json")},
        {QStringLiteral("html"), QStringLiteral("text/html")},      {QStringLiteral("pdf"), QStringLiteral("application/pdf")},
        {QStringLiteral("zip"), QStringLiteral("application/zip")}, {QStringLiteral("mp3"), QStringLiteral("audio/mpeg")},
        {QStringLiteral("m4a"), QStringLiteral("audio/mp4")},       {QStringLiteral("wav"), QStringLiteral("audio/wav")},
        {QStringLiteral("mp4"), QStringLiteral("video/mp4")},       {QStringLiteral("mov"), QStringLiteral("video/quicktime")},
    };
    const qsizetype dot = fileName.lastIndexOf(QLatin1Char('.'));
    if (dot < 0) return QStringLiteral("application/octet-stream");
    // "photo.final.PNG" is looked up as "png" and gives image/png. A name ending in "." gives an
    // empty key, which is not in the table, so it gets the fallback like an unknown extension.
    return types.value(fileName.mid(dot + 1).toLower(), QStringLiteral("application/octet-stream"));
}

}  // namespace ostrel
