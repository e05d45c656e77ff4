#pragma once
// The subcommands of tallyfix-batch, dispatched from one table: a new one is
// an entry here and a function in Commands.cpp.

#include <string>
#include <vector>

namespace tallyfix::batch {

class BatchRun;

struct Command {
    const char* name;
    const char* usage;       // its line in the usage text
    const char* keyName;     // what its arguments are ("supplier code"); nullptr: it takes none
    bool takesAll;           // whether --all stands for every key
    void (*run)(BatchRun& run);
};

const std::vector<Command>& commands();
// nullptr when there is no command of that name.
const Command* findCommand(const std::string& name);

} // namespace tallyfix::batch
