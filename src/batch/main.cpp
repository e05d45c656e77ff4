// tallyfix-batch: the recalculations without a window, for the scheduler and
// for a preview of every change. Exit codes: 0 everything done (or
// previewed), 1 at least one item failed, 2 bad arguments or settings.

#include "batch/BatchRun.h"
#include "batch/Options.h"
#include "data/Exception.h"
#include "data/FieldValue.h"

#include <clocale>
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

// The start-up error as the window's start-up prints it on standard error:
// the kind of error and the message, never a setting's value it did not name.
void printError(const char* kind, const std::string& message)
{
    std::fprintf(stderr, "tallyfix-batch: %s: %s\n", kind, message.c_str());
}

// Prints the error being handled: the kind and its message.
void printCurrentError()
{
    try {
        throw;
    } catch (const tallyfix::Exception& error) {
        printError(error.kindName(), error.message());
    } catch (const std::exception& error) {
        printError("Exception", error.what());
    } catch (...) {
        printError("Exception", "unknown error");
    }
}

int runBatch(const tallyfix::batch::Options& options)
{
    using namespace tallyfix;
    std::unique_ptr<batch::BatchRun> run;
    try {
        // The connection (the settings files), the change journal, the
        // report file and the keys: nothing has run when one of them fails.
        run = std::make_unique<batch::BatchRun>(
            options, options.settingsFolder.empty() ? programFolder() : options.settingsFolder);
    } catch (...) {
        printCurrentError();
        return kBadArguments;
    }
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
    return runBatch(options);
}
