#include <QApplication>
#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace {

// Whether a test defined in `file` belongs to the test folder `folder` (relative to tests/): the
// file lies in that folder itself, not in one below it.
bool inTestFolder(std::string_view file, std::string_view folder) {
    const std::size_t slash = file.rfind('/');
    if (slash == std::string_view::npos) return false;
    const std::string_view dir = file.substr(0, slash);
    const std::string suffix = "tests/" + std::string(folder);
    if (dir.size() < suffix.size() || dir.substr(dir.size() - suffix.size()) != suffix) return false;
    return dir.size() == suffix.size() || dir[dir.size() - suffix.size() - 1] == '/';
}

// The executable of an area holds the tests of several folders (tests/CMakeLists.txt). The filter
// `@<folder>` selects the tests defined in one of them: CTest lists each folder's tests this way, to
// give them that folder's labels and properties.
void selectTestFolder() {
    const std::string filter = GTEST_FLAG_GET(filter);
    if (filter.empty() || filter.front() != '@') return;
    const std::string folder = filter.substr(1);
    std::string selected;
    const ::testing::UnitTest& unit = *::testing::UnitTest::GetInstance();
    for (int i = 0; i < unit.total_test_suite_count(); ++i) {
        const ::testing::TestSuite& suite = *unit.GetTestSuite(i);
        for (int j = 0; j < suite.total_test_count(); ++j) {
            const ::testing::TestInfo& test = *suite.GetTestInfo(j);
            if (!inTestFolder(test.file(), folder)) continue;
            if (!selected.empty()) selected += ':';
            selected += std::string(suite.name()) + '.' + test.name();
        }
    }
    // No test of that folder here: a filter no test name matches.
    GTEST_FLAG_SET(filter, selected.empty() ? std::string("-*") : selected);
}

} // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    selectTestFolder();
    // Listing tests (CTest discovery) needs no application, and so no display.
    if (::testing::GTEST_FLAG(list_tests)) return RUN_ALL_TESTS();
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
