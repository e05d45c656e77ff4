#pragma once
// The command line of tallyfix-batch, parsed into one set of options. Which
// subcommands exist is the business of the command table (Commands.h); the
// parser only checks the options every subcommand shares.

#include "data/Exception.h"

#include <string>
#include <vector>

namespace tallyfix::batch {

// Bad arguments or settings: the program ends with exit code 2.
class EUsage : public Exception {
public:
    using Exception::Exception;
    const char* kindName() const noexcept override { return "EUsage"; }
};

struct Options {
    std::string command;            // the subcommand's name ("supplier", "bill", "auto")
    std::vector<std::string> keys;  // codes or numbers as given, bytes of the locale's encoding
    bool all = false;               // --all: every supplier, every receiving bill with lines
    bool dryRun = false;            // --dry-run: plans only, nothing written
    bool keepGoing = false;         // --keep-going: a failed item is listed and the run goes on
    bool perStatement = false;      // --per-statement: each statement committed as it returns
    bool help = false;              // --help: the usage, nothing else
    std::string reportPath;         // --report FILE.csv; empty for none
    std::string settingsFolder;     // --settings DIR; empty for the program's folder
    int lockTimeout = 60;           // --lock-timeout SECONDS
};

// Options and keys in any order; "--" ends the options (a key may then start
// with "-"). Raises EUsage with a message for whatever it cannot take.
Options parseOptions(const std::vector<std::string>& arguments);

// The usage text printed by --help and after a bad argument.
std::string usageText();

} // namespace tallyfix::batch
