#pragma once
// The subcommands of tallyfix-batch, dispatched from one table: a new one is
// an entry here and a function in Commands.cpp. A command's row is all that
// decides what it takes: its arguments, its options, the run it names.

#include "batch/Options.h"

#include <cstdint>
#include <string>
#include <vector>

namespace tallyfix::batch {

class BatchRun;

// How a command uses the change journal.
enum class JournalUse {
    Records,  // a writing run (not --dry-run) is recorded as a run of its own
    Reads,    // it reads, undoes or resumes runs: it cannot work without the journal
};

struct Command {
    const char* name;
    const char* keyPlaceholder;  // its arguments in the usage ("CODE", "RUN|last"); nullptr: it takes none
    const char* keyName;         // what its arguments are ("supplier code"); nullptr: it takes none
    const char* description;     // its line in the usage, after the arguments
    void (*run)(BatchRun& run);
    OptionSet accepts;           // the options it takes; any other is refused
    OptionSet onlyWithKey = {};  // of those, the ones it takes only with an argument
    JournalUse journal = JournalUse::Records;
    size_t maxKeys = SIZE_MAX;   // how many arguments it takes at most
    bool keysOptional = false;   // whether it may be given none
    // Its run without an argument: the newest unfinished one (else none).
    bool defaultsToUnfinishedRun = false;
    // What it does to the run it names ("undone"): that run is checked to be
    // one it may take (ended, of this database) before anything is written.
    // nullptr: it only reads it.
    const char* runAction = nullptr;
};

const std::vector<Command>& commands();
// nullptr when there is no command of that name.
const Command* findCommand(const std::string& name);

// Its arguments as the usage shows them ("CODE...", "[RUN]"); empty for none.
std::string argumentsSynopsis(const Command& command);

} // namespace tallyfix::batch
