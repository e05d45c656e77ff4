#pragma once
// The command line of tallyfix-batch, parsed into one set of options. Which
// subcommands exist, and which options each takes, is the business of the
// command table (Commands.h); the parser checks what it was given against
// the command's row.

#include "data/Exception.h"

#include <cstdint>
#include <string>
#include <vector>

namespace tallyfix::batch {

// Bad arguments or settings: the program ends with exit code 2.
class EUsage : public Exception {
public:
    using Exception::Exception;
    const char* kindName() const noexcept override { return "EUsage"; }
};

// The options of the command line, as flags a command's row lists.
enum class Option : uint32_t {
    All = 1u << 0,
    DryRun = 1u << 1,
    Report = 1u << 2,
    KeepGoing = 1u << 3,
    PerStatement = 1u << 4,
    Settings = 1u << 5,
    LockTimeout = 1u << 6,
    Help = 1u << 7,
};

// A set of options: those a command takes, or those a command line gave.
class OptionSet {
public:
    constexpr OptionSet() = default;
    constexpr OptionSet(Option option) : m_bits(static_cast<uint32_t>(option)) {}

    constexpr bool has(Option option) const { return (m_bits & static_cast<uint32_t>(option)) != 0; }
    constexpr void set(Option option, bool on)
    {
        m_bits = on ? m_bits | static_cast<uint32_t>(option) : m_bits & ~static_cast<uint32_t>(option);
    }
    // Every option there is, but `option`.
    static constexpr OptionSet allBut(Option option) { return OptionSet(~static_cast<uint32_t>(option)); }
    friend constexpr OptionSet operator|(OptionSet a, OptionSet b) { return OptionSet(a.m_bits | b.m_bits); }

private:
    constexpr explicit OptionSet(uint32_t bits) : m_bits(bits) {}
    uint32_t m_bits = 0;
};

constexpr OptionSet operator|(Option a, Option b)
{
    return OptionSet(a) | OptionSet(b);
}

// What every command takes: where the settings are, how long to wait, the usage.
inline constexpr OptionSet kCommonOptions = Option::Settings | Option::LockTimeout | Option::Help;

struct Options {
    std::string command;            // the subcommand's name ("supplier", "bill", "auto")
    std::vector<std::string> keys;  // codes or numbers as given, bytes of the locale's encoding
    OptionSet given;                // the options given (--report only with a file named)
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
// with "-"). Raises EUsage with a message for whatever it cannot take,
// including an option the command's row does not list.
Options parseOptions(const std::vector<std::string>& arguments);

// The usage text printed by --help and after a bad argument, from the
// command table and the table of options.
std::string usageText();

} // namespace tallyfix::batch
