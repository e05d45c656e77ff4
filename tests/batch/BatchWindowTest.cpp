// The same figures as the window: "Auto" clicked in the real window and
// tallyfix-batch auto (all or nothing per item, and --per-statement) on
// databases made from the same generated data end with the same four
// tables, cell for cell.

#include "BatchSupport.h"

#include "support/WindowFixture.h"

namespace tallyfix::test {
namespace {

class BatchBesideWindow : public WindowFixture {};

TEST_F(BatchBesideWindow, AutoStoresWhatTheWindowsAutoStores)
{
    const std::string data = batchTestData(5, 60, 40);
    openForm(data);
    const Cells before = readCells(database->folder());
    const std::vector<SeenBox> boxes = runAuto();
    EXPECT_TRUE(boxes.empty());
    const Cells window = readCells(database->folder());
    ASSERT_GT(changedCells(before, window).size(), 100u) << "the window's Auto changed little";

    for (const bool perStatement : {false, true}) {
        SCOPED_TRACE(perStatement ? "--per-statement" : "all or nothing");
        TestDatabase copy(data);
        TestDatabase::writeSettings(copy.folder(), copy.path());
        std::vector<std::string> arguments{"auto"};
        if (perStatement)
            arguments.push_back("--per-statement");
        const BatchResult result = runBatch(copy.folder(), arguments);
        EXPECT_EQ(result.exitCode, 0) << result.output;
        const Cells batch = readCells(copy.folder());
        EXPECT_EQ(batch.size(), window.size());
        EXPECT_EQ(changedCells(window, batch), Cells{});
        EXPECT_EQ(changedCells(batch, window), Cells{});
    }
}

} // namespace
} // namespace tallyfix::test
