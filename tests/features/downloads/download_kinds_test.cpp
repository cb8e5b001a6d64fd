// What a file name denotes, the row texts of the file lists, and the locate request of the
// downloads page.
#include "app/features/downloads/logic/download_kinds.h"
#include "app/features/downloads/logic/download_locate.h"
#include "app/framework/state/provider_container.h"

#include <gtest/gtest.h>

namespace ostrel::test {
namespace {

// The names pin the edge cases: upper case does not matter, a double ending such as .tar.gz is an
// archive, a name without a dot is other, and a bare ".png" still counts as an image.
TEST(DownloadKinds, names_sizes_and_categories) {
    const std::pair<const char*, DownloadKind> kinds[] = {
        {"Photo.JPG", DownloadKind::image}, {"backup.tar.gz", DownloadKind::archive}, {"slides.key", DownloadKind::slides},
        {"README", DownloadKind::other},    {"notes.md", DownloadKind::doc},          {".png", DownloadKind::image},
    };
    for (const auto& [name, kind] : kinds) EXPECT_EQ(downloadKindFromName(name), kind) << name;
    EXPECT_TRUE(categoryMatchesName(DownloadCategory::document, "notes.md"));
    EXPECT_TRUE(categoryMatchesName(DownloadCategory::all, "README"));
    EXPECT_FALSE(categoryMatchesName(DownloadCategory::sticker, "cat.png")) << "no name alone makes a sticker";
    EXPECT_EQ(downloadsPageCategories().size(), 7);
    EXPECT_EQ(downloadsPageCategories().back(), DownloadCategory::sticker);
    EXPECT_FALSE(fileListCategories().contains(DownloadCategory::sticker));

    // Units step by 1024: 1536 bytes are 1.5 KB, while 102400 lose the decimal as 100 KB. One byte
    // below a megabyte, 1048575 rounds to 1024 KB and does not move up a unit. 2LL << 40 is 2048
    // times 2^30, so it shows that sizes stay in GB. Zero gives an empty text.
    const std::pair<qint64, const char*> sizes[] = {
        {0, ""},          {1023, "1023 B"},      {1024, "1.0 KB"},     {1536, "1.5 KB"},
        {102400, "100 KB"}, {1048575, "1024 KB"}, {2LL << 40, "2048 GB"},
    };
    for (const auto& [bytes, text] : sizes) EXPECT_EQ(humanFileSize(bytes), QString(text)) << bytes;
}

// The seq value tells two requests for one path apart. Here it stays 0 after the empty path, then
// goes to 1 for b.png, 2 for shot.png and 3 for the repeat.
TEST(DownloadLocate, a_request_matches_its_path_with_either_slash_and_counts_up) {
    ProviderContainer container;
    DownloadLocateNotifier& locate = container.read(downloadLocateProvider);
    EXPECT_FALSE(locate.state().matches("")) << "nothing matches before the first request";
    EXPECT_FALSE(locate.state().matches("/a/b.png"));
    locate.locate("");
    EXPECT_EQ(locate.state().seq, 0) << "an empty path is ignored";

    locate.locate("/a/b.png");
    EXPECT_TRUE(locate.state().matches("/a/b.png"));
    EXPECT_TRUE(locate.state().matches("\\a\\b.png"));
    EXPECT_FALSE(locate.state().matches("/a/c.png"));
    locate.locate("C:\\dl\\shot.png");
    EXPECT_TRUE(locate.state().matches("C:/dl/shot.png"));
    locate.locate("C:\\dl\\shot.png");
    EXPECT_EQ(locate.state().seq, 3) << "the same file again is a new request";
}

}  // namespace
}  // namespace ostrel::test
