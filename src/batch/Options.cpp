#include "batch/Options.h"

#include "batch/Commands.h"
#include "recalc/CommandNames.h"

#include <algorithm>
#include <charconv>

namespace tallyfix::batch {

namespace {

constexpr int kMaxLockTimeout = 24 * 3600;

int lockTimeoutFrom(const std::string& text)
{
    int seconds = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), seconds);
    if (text.empty() || error != std::errc() || end != text.data() + text.size() || seconds < 1
        || seconds > kMaxLockTimeout)
        throw EUsage("--lock-timeout needs a whole number of seconds from 1 to "
                     + std::to_string(kMaxLockTimeout) + ", not '" + text + "'");
    return seconds;
}

// The value of an option that takes one: the next argument.
const std::string& valueOf(const std::vector<std::string>& arguments, size_t& index)
{
    if (index + 1 >= arguments.size())
        throw EUsage(arguments[index] + " needs a value");
    return arguments[++index];
}

// Takes the option at `index` (moving past its value); false when it is none.
bool takeOption(Options& options, const std::vector<std::string>& arguments, size_t& index)
{
    const std::string& argument = arguments[index];
    if (argument == "--all")
        options.all = true;
    else if (argument == "--dry-run")
        options.dryRun = true;
    else if (argument == "--keep-going")
        options.keepGoing = true;
    else if (argument == "--per-statement")
        options.perStatement = true;
    else if (argument == "--help" || argument == "-h")
        options.help = true;
    else if (argument == "--report")
        options.reportPath = valueOf(arguments, index);
    else if (argument == "--settings")
        options.settingsFolder = valueOf(arguments, index);
    else if (argument == "--lock-timeout")
        options.lockTimeout = lockTimeoutFrom(valueOf(arguments, index));
    else
        return false;
    return true;
}

// The commands on the journal take only the options that mean something to them.
void checkJournalCommand(const Options& options, const Command& command)
{
    if (command.journal != JournalUse::Reads)
        return;
    const std::string name = options.command;
    if (options.dryRun && name != recalc::command::undo)
        throw EUsage("'" + name + "' does not take --dry-run");
    if (!options.reportPath.empty() && (name != "journal" || options.keys.empty()))
        throw EUsage(name == "journal" ? "--report needs a run: tallyfix-batch journal RUN --report FILE.csv"
                                       : "'" + name + "' does not take --report");
    if (options.keepGoing && name != recalc::command::resume)
        throw EUsage("'" + name + "' does not take --keep-going");
    if (options.perStatement && name != recalc::command::resume)
        throw EUsage("'" + name + "' does not take --per-statement");
}

void checkCombination(const Options& options)
{
    const Command* command = findCommand(options.command);
    if (!command)
        throw EUsage("unknown command '" + options.command + "'");
    if (options.all && !command->takesAll)
        throw EUsage("'" + options.command + "' does not take --all");
    if (options.all && !options.keys.empty())
        throw EUsage("give either --all or " + std::string(command->keyName) + "s, not both");
    if (command->keyName && !command->keysOptional && !options.all && options.keys.empty())
        throw EUsage("'" + options.command + "' needs at least one " + command->keyName
                     + (command->takesAll ? " or --all" : ""));
    if (!command->keyName && !options.keys.empty())
        throw EUsage("'" + options.command + "' takes no arguments, got '" + options.keys.front() + "'");
    if (options.keys.size() > command->maxKeys)
        throw EUsage("'" + options.command + "' takes at most one " + command->keyName + ", got "
                     + std::to_string(options.keys.size()));
    checkJournalCommand(options, *command);
    if (std::find(options.keys.begin(), options.keys.end(), "") != options.keys.end())
        throw EUsage("an empty " + std::string(command->keyName ? command->keyName : "argument"));
}

} // namespace

Options parseOptions(const std::vector<std::string>& arguments)
{
    Options options;
    bool optionsEnded = false;
    for (size_t index = 0; index < arguments.size(); ++index) {
        const std::string& argument = arguments[index];
        if (!optionsEnded && argument == "--") {
            optionsEnded = true;
            continue;
        }
        if (!optionsEnded && argument.size() > 1 && argument[0] == '-') {
            if (!takeOption(options, arguments, index))
                throw EUsage("unknown option '" + argument + "'");
            continue;
        }
        if (options.command.empty() && !optionsEnded)
            options.command = argument;
        else
            options.keys.push_back(argument);
    }
    if (options.help)
        return options;
    if (options.command.empty())
        throw EUsage("no command given");
    checkCombination(options);
    return options;
}

std::string usageText()
{
    std::string text = "Usage:\n";
    for (const Command& command : commands())
        text += "  " + std::string(command.usage) + "\n";
    text += "Options:\n"
            "  --dry-run              compute and show every change; write nothing (goes past failing items)\n"
            "  --report FILE.csv      write every change (planned or made) to a CSV file\n"
            "  --keep-going           a failing bill or supplier is listed and the run goes on\n"
            "  --per-statement        commit exactly as the window does (default: all-or-nothing per item)\n"
            "  --settings DIR         the folder of the two settings files (default: the program's folder)\n"
            "  --lock-timeout SECONDS how long a statement waits for a row another user holds (default 60)\n"
            "  --help                 this text\n"
            "Exit codes: 0 everything done (or previewed), 1 at least one item failed,\n"
            "2 bad arguments or settings; 130 (SIGINT, Ctrl+C) or 143 (SIGTERM): the run\n"
            "ended at the signal after the item under way, which is whole (journal: interrupted).\n";
    return text;
}

} // namespace tallyfix::batch
