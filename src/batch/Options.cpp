/*
 * Turns the argument list into checked Options and builds the usage text. One table of options
 * drives both: parsing looks up a row and calls its function, the checks walk the rows in order,
 * and the usage prints them. parseOptions reads the whole line before it judges combinations,
 * since options may come before the command they belong to. Whatever is refused leaves as EUsage,
 * so a caller gets either Options that fit the command's row or, with --help, Options whose
 * command and keys were not checked.
 */
#include "batch/Options.h"

#include "batch/Commands.h"

#include <algorithm>
#include <charconv>

namespace tallyfix::batch {

namespace {

constexpr int kMaxLockTimeout = 24 * 3600;

// The whole text has to be the number. from_chars skips no blanks and stops at the first character
// that does not fit, so "60s" fails on the end pointer, "99999999999" on the error code, and "0"
// or "-5" on the range.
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

// One option of the command line: how it is written, what it sets, its
// line in the usage.
struct OptionDefinition {
    Option option;
    const char* name;
    const char* shortName;  // nullptr: none
    // Non-null also tells takeOption to consume the next argument, so it decides parsing as well
    // as the usage text.
    const char* value;      // its value in the usage ("FILE.csv"); nullptr: it takes none
    const char* help;       // its line in the usage; nullptr: the commands' lines tell it
    // A plain function pointer, which a lambda without captures converts to, so the table can be
    // constexpr. An option that takes no value is passed an empty string.
    void (*take)(Options& options, const std::string& value);
};

// In the order the usage lists them and a command line is checked.
constexpr OptionDefinition kOptionDefinitions[] = {
    {Option::All, "--all", nullptr, nullptr, nullptr, [](Options& o, const std::string&) { o.all = true; }},
    {Option::DryRun, "--dry-run", nullptr, nullptr,
     "compute and show every change; write nothing (goes past failing items)",
     [](Options& o, const std::string&) { o.dryRun = true; }},
    {Option::Report, "--report", nullptr, "FILE.csv", "write every change (planned or made) to a CSV file",
     [](Options& o, const std::string& value) { o.reportPath = value; }},
    {Option::KeepGoing, "--keep-going", nullptr, nullptr, "a failing bill or supplier is listed and the run goes on",
     [](Options& o, const std::string&) { o.keepGoing = true; }},
    {Option::PerStatement, "--per-statement", nullptr, nullptr,
     "commit exactly as the window does (default: all-or-nothing per item)",
     [](Options& o, const std::string&) { o.perStatement = true; }},
    {Option::Settings, "--settings", nullptr, "DIR",
     "the folder of the two settings files (default: the program's folder)",
     [](Options& o, const std::string& value) { o.settingsFolder = value; }},
    {Option::LockTimeout, "--lock-timeout", nullptr, "SECONDS",
     "how long a statement waits for a row another user holds (default 60)",
     [](Options& o, const std::string& value) { o.lockTimeout = lockTimeoutFrom(value); }},
    {Option::Help, "--help", "-h", nullptr, "this text", [](Options& o, const std::string&) { o.help = true; }},
};

// Names match whole and case-sensitively: "--report=x.csv" is no option here, since a value is a
// separate argument. The pointer refers to the static table and stays valid.
const OptionDefinition* findOption(const std::string& argument)
{
    for (const OptionDefinition& definition : kOptionDefinitions)
        if (argument == definition.name || (definition.shortName && argument == definition.shortName))
            return &definition;
    return nullptr;
}

// The value of an option that takes one: the next argument.
const std::string& valueOf(const std::vector<std::string>& arguments, size_t& index)
{
    // The next argument is the value whatever it looks like: after --report, "--dry-run" would be
    // taken as the file's name.
    if (index + 1 >= arguments.size())
        throw EUsage(arguments[index] + " needs a value");
    // Moves the caller's index onto the value, and the loop in parseOptions then steps past it:
    // with the option at 2 and its value at 3, parsing goes on at 4.
    return arguments[++index];
}

// Takes the option at `index` (moving past its value); false when it is none.
// An empty report file names no report, so --report "" counts as not given.
bool takeOption(Options& options, const std::vector<std::string>& arguments, size_t& index)
{
    const OptionDefinition* definition = findOption(arguments[index]);
    if (!definition)
        return false;
    const std::string value = definition->value ? valueOf(arguments, index) : std::string();
    definition->take(options, value);
    // For an empty report file this clears the flag, so in "--report a.csv --report ''" the later
    // one wins and both the path and the flag are back to not given.
    options.given.set(definition->option, definition->option != Option::Report || !value.empty());
    return true;
}

// Changes ASCII letters only, so the result does not depend on the locale; used to put a key's
// placeholder into a sentence.
std::string lowercase(std::string text)
{
    for (char& c : text)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return text;
}

// Refuses the first option of `checked`, in the table's order, that the
// command line gave and the command's row does not take (or takes only
// with an argument it was not given).
void refuseOptionsNotTaken(const Options& options, const Command& command, OptionSet checked)
{
    for (const OptionDefinition& definition : kOptionDefinitions) {
        if (!checked.has(definition.option) || !options.given.has(definition.option))
            continue;
        const std::string name = definition.name;
        if (!command.accepts.has(definition.option))
            throw EUsage("'" + options.command + "' does not take " + name);
        // The message shows the form that would work, built from the row's keyPlaceholder, so a
        // row that lists options in onlyWithKey has to have one.
        if (command.onlyWithKey.has(definition.option) && options.keys.empty())
            throw EUsage(name + " needs a " + lowercase(command.keyPlaceholder) + ": tallyfix-batch "
                         + command.name + " " + command.keyPlaceholder + " " + name
                         + (definition.value ? " " + std::string(definition.value) : ""));
    }
}

void checkKeys(const Options& options, const Command& command)
{
    // --all has already been refused for a command that does not accept it, so from here on a set
    // `all` belongs to this command.
    const bool takesAll = command.accepts.has(Option::All);
    if (options.all && !options.keys.empty())
        throw EUsage("give either --all or " + std::string(command.keyName) + "s, not both");
    // A row without keyName stands for a command that takes no arguments. Keys may be missing only
    // when the row makes them optional or --all replaces them.
    if (command.keyName && !command.keysOptional && !options.all && options.keys.empty())
        throw EUsage("'" + options.command + "' needs at least one " + command.keyName
                     + (takesAll ? " or --all" : ""));
    if (!command.keyName && !options.keys.empty())
        throw EUsage("'" + options.command + "' takes no arguments, got '" + options.keys.front() + "'");
    // With no keyName, any key has been refused just above, so keyName is set whenever this
    // message is built.
    if (options.keys.size() > command.maxKeys)
        throw EUsage("'" + options.command + "' takes at most one " + command.keyName + ", got "
                     + std::to_string(options.keys.size()));
}

// --all stands for the keys, so it is checked with them, before the others.
void checkCombination(const Options& options)
{
    const Command* command = findCommand(options.command);
    if (!command)
        throw EUsage("unknown command '" + options.command + "'");
    // Checked ahead of the keys so that --all on a command without it is reported as an option not
    // taken, rather than as a clash with the keys or a missing one.
    refuseOptionsNotTaken(options, *command, Option::All);
    checkKeys(options, *command);
    refuseOptionsNotTaken(options, *command, OptionSet::allBut(Option::All));
    if (std::find(options.keys.begin(), options.keys.end(), "") != options.keys.end())
        throw EUsage("an empty " + std::string(command->keyName ? command->keyName : "argument"));
}

// "  " and the first column padded to `width`, then the second.
std::string usageLine(const std::string& first, size_t width, const std::string& second)
{
    // `width` must be at least the length of `first`: the subtraction is unsigned and would wrap
    // to a huge count. usageText keeps to this by measuring the same forms it prints.
    return "  " + first + std::string(width - first.size(), ' ') + second + "\n";
}

std::string commandForm(const Command& command)
{
    const std::string arguments = argumentsSynopsis(command);
    return "tallyfix-batch " + std::string(command.name) + (arguments.empty() ? "" : " " + arguments);
}

std::string optionForm(const OptionDefinition& definition)
{
    return std::string(definition.name) + (definition.value ? " " + std::string(definition.value) : "");
}

} // namespace

// One pass sorts the arguments into options, command and keys; the command is the first argument
// that is not an option, and what follows it that is not an option is a key.
Options parseOptions(const std::vector<std::string>& arguments)
{
    Options options;
    bool optionsEnded = false;
    for (size_t index = 0; index < arguments.size(); ++index) {
        const std::string& argument = arguments[index];
        // Only the first "--" is a separator; a second one is an ordinary key.
        if (!optionsEnded && argument == "--") {
            optionsEnded = true;
            continue;
        }
        // The size test lets a lone "-" through as a command or key.
        if (!optionsEnded && argument.size() > 1 && argument[0] == '-') {
            if (!takeOption(options, arguments, index))
                throw EUsage("unknown option '" + argument + "'");
            continue;
        }
        // After "--" everything is a key, even with no command yet, so "-- supplier" ends below
        // with "no command given".
        if (options.command.empty() && !optionsEnded)
            options.command = argument;
        else
            options.keys.push_back(argument);
    }
    // Comes before the command is required, so --help works alone or beside an unknown command. An
    // unknown option or a bad value has already raised its error in the loop.
    if (options.help)
        return options;
    if (options.command.empty())
        throw EUsage("no command given");
    checkCombination(options);
    return options;
}

std::string usageText()
{
    size_t commandWidth = 0;
    // The longest form plus three, so at least three spaces stand before the description; the
    // options get at least one. "--lock-timeout SECONDS" has 22 characters, which makes
    // optionWidth 23.
    for (const Command& command : commands())
        commandWidth = std::max(commandWidth, commandForm(command).size() + 3);
    size_t optionWidth = 0;
    for (const OptionDefinition& definition : kOptionDefinitions)
        optionWidth = std::max(optionWidth, optionForm(definition).size() + 1);

    std::string text = "Usage:\n";
    for (const Command& command : commands())
        text += usageLine(commandForm(command), commandWidth, command.description);
    text += "Options:\n";
    for (const OptionDefinition& definition : kOptionDefinitions)
        if (definition.help)
            text += usageLine(optionForm(definition), optionWidth, definition.help);
    text += "Exit codes: 0 everything done (or previewed), 1 at least one item failed,\n"
            "2 bad arguments or settings; 130 (SIGINT, Ctrl+C) or 143 (SIGTERM): the run\n"
            "ended at the signal after the item under way, which is whole (journal: interrupted).\n";
    return text;
}

} // namespace tallyfix::batch
