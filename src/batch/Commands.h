#pragma once
// The subcommands of tallyfix-batch, dispatched from one table: a new one is
// an entry here and a function in Commands.cpp.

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
    const char* usage;       // its line in the usage text
    const char* keyName;     // what its arguments are ("supplier code"); nullptr: it takes none
    bool takesAll;           // whether --all stands for every key
    void (*run)(BatchRun& run);
    JournalUse journal = JournalUse::Records;
    size_t maxKeys = SIZE_MAX;  // how many arguments it takes at most
    bool keysOptional = false;  // whether it may be given none
};

const std::vector<Command>& commands();
// nullptr when there is no command of that name.
const Command* findCommand(const std::string& name);

} // namespace tallyfix::batch
