// tallyfix-batch: the recalculations without a window, for the scheduler and
// for a preview of every change. Exit codes: 0 everything done (or
// previewed), 1 at least one item failed, 2 bad arguments or settings,
// 130 (SIGINT) or 143 (SIGTERM) a run the signal ended between two items.

#include "batch/BatchRun.h"
#include "batch/Options.h"
#include "data/Exception.h"
#include "data/FieldValue.h"

#include <atomic>
#include <clocale>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#endif

namespace {

constexpr int kFailedItems = 1;
constexpr int kBadArguments = 2;

// The folder of the program file, where the settings files sit by default.
std::string programFolder()
{
#ifdef _WIN32
    wchar_t path[MAX_PATH];
    const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
    return std::filesystem::path(std::wstring(path, length)).parent_path().string();
#else
    std::error_code error;
    const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::string(".") : program.parent_path().string();
#endif
}

// An error on standard error: the message alone, never a setting's value it
// did not name.
void printError(const std::string& message)
{
    std::fprintf(stderr, "tallyfix-batch: %s\n", message.c_str());
}

// Prints the error being handled.
void printCurrentError()
{
    try {
        throw;
    } catch (const tallyfix::Exception& error) {
        printError(error.message());
    } catch (const std::exception& error) {
        printError(error.what());
    } catch (...) {
        printError("unknown error");
    }
}

// The signal that asks the run to end; 0 while none has come. The handler
// only stores it (a lock-free atomic, safe in a handler): the run engine
// reads it between items.
std::atomic<int> g_interruption{0};
static_assert(std::atomic<int>::is_always_lock_free);

extern "C" void noteInterruption(int signal)
{
    g_interruption.store(signal);
}

// Installed before the connection opens: Firebird's client, which puts its
// own handler in front at its first attachment, hands the signals on to it.
void endBetweenItemsOnSignal()
{
    std::signal(SIGINT, noteInterruption);
    std::signal(SIGTERM, noteInterruption);
}

int runBatch(const tallyfix::batch::Options& options)
{
    using namespace tallyfix;
    std::unique_ptr<batch::BatchRun> run;
    try {
        // The connection (the settings files), the change journal, the
        // report file and the keys: nothing has run when one of them fails.
        const std::string folder = programFolder();
        run = std::make_unique<batch::BatchRun>(
            options, options.settingsFolder.empty() ? folder : options.settingsFolder, folder);
    } catch (...) {
        printCurrentError();
        return kBadArguments;
    }
    run->setInterruption(&g_interruption);
    try {
        return run->run();
    } catch (...) {
        // A failure outside any item (the list of negative bills, an audit's
        // read pass, the report's last write): the items done stay done.
        printCurrentError();
        return kFailedItems;
    }
}

} // namespace

int main(int argc, char* argv[])
{
    using namespace tallyfix;
    std::setlocale(LC_ALL, "");
    initFloatingPoint();
    loadDecimalSeparatorFromLocale();

    batch::Options options;
    try {
        options = batch::parseOptions(std::vector<std::string>(argv + 1, argv + argc));
    } catch (const batch::EUsage& error) {
        std::fprintf(stderr, "tallyfix-batch: %s\n\n%s", error.message().c_str(), batch::usageText().c_str());
        return kBadArguments;
    }
    if (options.help) {
        std::fputs(batch::usageText().c_str(), stdout);
        return 0;
    }
    endBetweenItemsOnSignal();
    return runBatch(options);
}
