#include "batch/Commands.h"

#include "batch/Audit.h"
#include "batch/BatchRun.h"
#include "batch/JournalCommands.h"
#include "recalc/CommandNames.h"
#include "recalc/Recalculator.h"

#include <algorithm>
#include <unordered_set>

namespace tallyfix::batch {

namespace {

using recalc::ItemKind;

// Each key once, in the order first given.
std::vector<std::string> firstOccurrences(const std::vector<std::string>& keys)
{
    std::vector<std::string> once;
    std::unordered_set<std::string> seen;
    for (const std::string& key : keys)
        if (seen.insert(key).second)
            once.push_back(key);
    return once;
}

void runSuppliers(BatchRun& run)
{
    if (run.options().all && run.options().dryRun) {
        auditSuppliers(run.data().reader(), run.reporter());
        return;
    }
    const std::vector<std::string> keys = run.options().all ? allSuppliers(run.data().reader()) : run.keys();
    run.runner().expectItems(keys.size());
    run.runner().runItems(ItemKind::Supplier, keys, run.options().all ? KeySource::Listed : KeySource::Named);
}

void runBills(BatchRun& run)
{
    if (run.options().all && run.options().dryRun) {
        auditReceivingBills(run.data().reader(), run.reporter());
        return;
    }
    const std::vector<std::string> keys =
        run.options().all ? allReceivingBillsWithLines(run.data().reader()) : run.keys();
    run.runner().expectItems(keys.size());
    run.runner().runItems(ItemKind::ReceivingBill, keys,
                          run.options().all ? KeySource::Listed : KeySource::Named);
}

// As the window's "Auto": the list read whole first, then its bills, then
// the supplier of each bill in the same order (a bill without a supplier adds
// none). Statement by statement a supplier of several bills is recalculated
// again each time, as the window does; otherwise once, where it first comes:
// its chain reads nothing the bills' recalculations or its own write, so
// again would store the same figures. A preview shows each once in either
// mode: it writes nothing, so a second plan would count the same changes
// again, where the run's second pass changes nothing.
void runAutomatic(BatchRun& run)
{
    ItemRunner& runner = run.runner();
    recalc::NegativeBills list = runner.recalculator().listNegativeBills();
    std::vector<std::string> suppliers = list.suppliers;
    if (!run.options().perStatement || run.options().dryRun)
        suppliers = firstOccurrences(suppliers);
    std::erase(suppliers, std::string());
    // The journal hears of the items as they will run, so that each listed
    // one is completed in turn.
    runner.listed(ItemKind::ReceivingBill, list.bills);
    runner.listed(ItemKind::Supplier, suppliers);
    runner.expectItems(list.bills.size() + suppliers.size());
    if (runner.runItems(ItemKind::ReceivingBill, list.bills))
        runner.runItems(ItemKind::Supplier, suppliers);
}

// The options of a command that recalculates items (not --all: a command
// with keys of its own names it).
constexpr OptionSet kRunOptions =
    kCommonOptions | Option::DryRun | Option::Report | Option::KeepGoing | Option::PerStatement;

} // namespace

const std::vector<Command>& commands()
{
    static const std::vector<Command> table{
        {.name = recalc::command::supplier,
         .keyPlaceholder = "CODE",
         .keyName = "supplier code",
         .description = "recalculate these suppliers' prepayment chains (--all: every supplier)",
         .run = runSuppliers,
         .accepts = kRunOptions | Option::All},
        {.name = recalc::command::receivingBill,
         .keyPlaceholder = "NUMBER",
         .keyName = "receiving bill number",
         .description = "recalculate these receiving bills' balances (--all: every receiving bill with lines)",
         .run = runBills,
         .accepts = kRunOptions | Option::All},
        {.name = recalc::command::automatic,
         .keyPlaceholder = nullptr,
         .keyName = nullptr,
         .description = "every bill with a negative balance, then their suppliers",
         .run = runAutomatic,
         .accepts = kRunOptions},
        {.name = "journal",
         .keyPlaceholder = "RUN",
         .keyName = "run id",
         .description = "the change journal's runs, the newest last; with RUN its changes "
                        "(--report FILE.csv: as CSV)",
         .run = listJournal,
         .accepts = kCommonOptions | Option::Report,
         .onlyWithKey = Option::Report,
         .journal = JournalUse::Reads,
         .maxKeys = 1,
         .keysOptional = true},
        {.name = recalc::command::undo,
         .keyPlaceholder = "RUN|last",
         .keyName = "run id",
         .description = "put back what run RUN (or the newest) changed, where nothing changed it since "
                        "(--dry-run: only list)",
         .run = undoJournalRun,
         .accepts = kCommonOptions | Option::DryRun,
         .journal = JournalUse::Reads,
         .maxKeys = 1,
         .runAction = "undone"},
        {.name = recalc::command::resume,
         .keyPlaceholder = "RUN",
         .keyName = "run id",
         .description = "run the items an unfinished run never completed (default: the newest unfinished run)",
         .run = resumeJournalRun,
         .accepts = kCommonOptions | Option::KeepGoing | Option::PerStatement,
         .journal = JournalUse::Reads,
         .maxKeys = 1,
         .keysOptional = true,
         .defaultsToUnfinishedRun = true,
         .runAction = "resumed"},
    };
    return table;
}

const Command* findCommand(const std::string& name)
{
    const auto& table = commands();
    const auto found =
        std::find_if(table.begin(), table.end(), [&](const Command& command) { return name == command.name; });
    return found == table.end() ? nullptr : &*found;
}

std::string argumentsSynopsis(const Command& command)
{
    if (!command.keyPlaceholder)
        return {};
    const std::string one = command.keyPlaceholder + std::string(command.maxKeys > 1 ? "..." : "");
    return command.keysOptional ? "[" + one + "]" : one;
}

} // namespace tallyfix::batch
