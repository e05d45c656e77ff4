// The embedded engine's lock folder: an account that cannot write Firebird's
// default folder gets one of its own, and two processes that open one
// database file with different lock folders are kept apart by the engine
// with a clear error instead of corrupting it.

#include "Reliability.h"

#include "data/Exception.h"
#include "support/Failure.h"
#include "support/Process.h"
#include "support/TestDatabase.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <thread>

namespace tallyfix::test {
namespace {

constexpr const char* kIncompatible =
    "Database already opened with engine instance, incompatible with current";

int64_t negativeBillCount(TSQLConnection& connection)
{
    return negativeBills(connection).size();
}

// isql-fb on `database` with a lock folder of its own: it reports that it is
// attached, then holds the attachment until it is let go (its script waits
// for a file lock this object holds).
class OtherEngine {
public:
    OtherEngine(const TestDatabase& database, const std::string& lockFolder)
        : log_(database.folder() + "/other.log")
    {
        const std::string gate = database.folder() + "/gate";
        // Close-on-exec: the lock is ours alone, never the child's.
        gate_ = ::open(gate.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (gate_ < 0 || ::flock(gate_, LOCK_EX) != 0)
            throw std::runtime_error("cannot lock " + gate);
        const std::string script = database.folder() + "/hold.sql";
        writeTextFile(script, "SELECT 'ATTACHED' FROM RDB$DATABASE;\nSHELL flock '" + gate + "' true;\n");
        process_ = std::make_unique<ChildProcess>(
            std::vector<std::string>{"isql-fb", "-q", database.path(), "-i", script}, log_,
            std::vector<std::string>{"ISC_USER=SYSDBA", "FIREBIRD_LOCK=" + lockFolder});
    }
    ~OtherEngine() { letGo(); }
    OtherEngine(const OtherEngine&) = delete;
    OtherEngine& operator=(const OtherEngine&) = delete;

    // Waits until it has attached, or has been refused or ended without
    // attaching.
    bool attached()
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < deadline) {
            const std::string log = readTextFile(log_);
            if (log.find("ATTACHED") != std::string::npos)
                return true;
            if (log.find(kIncompatible) != std::string::npos || !process_->running())
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }
    // Lets it go on past its hold, then waits for its end.
    int exitCode()
    {
        letGo();
        return process_->waitForExit(std::chrono::seconds(20));
    }
    std::string output() const { return readTextFile(log_); }

private:
    void letGo()
    {
        if (gate_ >= 0)
            ::close(gate_);
        gate_ = -1;
    }

    std::string log_;
    int gate_ = -1;
    std::unique_ptr<ChildProcess> process_;
};

TEST(LockFolders, TwoEnginesOnOneFileRefuseEachOtherAndLeaveItWhole)
{
    TestDatabase database(demoData(5, 2));
    TestDatabase::writeSettings(database.folder(), database.path());
    const std::string otherLock = database.folder() + "/other-lock";
    std::filesystem::create_directory(otherLock);

    // Ours first: the other engine is refused.
    {
        auto ours = openConnection(database.folder());
        const int64_t before = negativeBillCount(*ours);
        OtherEngine other(database, otherLock);
        EXPECT_FALSE(other.attached());
        EXPECT_NE(other.exitCode(), 0);
        EXPECT_NE(other.output().find(kIncompatible), std::string::npos) << other.output();
        EXPECT_EQ(negativeBillCount(*ours), before);
    }

    // The other first: ours is refused, in the server's words.
    {
        OtherEngine other(database, otherLock);
        ASSERT_TRUE(other.attached()) << other.output();
        TSQLConnection refused("Refused", database.folder());
        refused.ConnectionName = "Vantrel";
        const std::string message = failure<EDatabaseError>([&] { refused.setConnected(true); });
        EXPECT_NE(message.find(kIncompatible), std::string::npos) << message;
        EXPECT_EQ(other.exitCode(), 0) << other.output();
    }

    // Once the other has gone, the file opens and reads whole.
    auto again = openConnection(database.folder());
    EXPECT_EQ(negativeBillCount(*again), 5);
}

// Run by an account that cannot write Firebird's default lock folder (as
// scripts/test runs part of the suite) with FIREBIRD_LOCK unset, the driver
// opens the database with a folder of the account's own.
TEST(LockFolders, AnOrdinaryAccountGetsAFolderOfItsOwn)
{
    const std::string folder = "/tmp/firebird-" + std::to_string(::geteuid());
    if (::access("/tmp/firebird", W_OK | X_OK) == 0)
        GTEST_SKIP() << "this account can write the engine's lock folder";
    // An earlier open in this process may have chosen it already.
    const char* chosen = std::getenv("FIREBIRD_LOCK");
    if (chosen && *chosen && chosen != folder)
        GTEST_SKIP() << "FIREBIRD_LOCK is set to " << chosen;

    TestDatabase database(demoData(2, 1));
    TestDatabase::writeSettings(database.folder(), database.path());
    auto connection = openConnection(database.folder());
    EXPECT_EQ(negativeBillCount(*connection), 2);

    ASSERT_NE(std::getenv("FIREBIRD_LOCK"), nullptr);
    EXPECT_EQ(std::string(std::getenv("FIREBIRD_LOCK")), folder);
    struct stat info {};
    ASSERT_EQ(::lstat(folder.c_str(), &info), 0);
    EXPECT_TRUE(S_ISDIR(info.st_mode));
    EXPECT_EQ(info.st_uid, ::geteuid());
    EXPECT_EQ(info.st_mode & 0777, 0700u);
}

} // namespace
} // namespace tallyfix::test
