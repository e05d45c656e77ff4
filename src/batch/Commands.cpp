/*
 * Maps a command name to its row in one table and holds the functions that the recalculating rows
 * point to. BatchRun finds the row, takes from it how the journal is used, then calls the row's
 * function with itself as the argument. Those functions settle the list of keys first, tell the
 * reporter how many items to expect, and hand the list to the engine. A preview of everything goes
 * another way: the audits read through the run's reader and pass their results to the reporter,
 * bypassing the engine.
 */
#include "batch/Commands.h"

#include "batch/BatchRun.h"
#include "batch/JournalCommands.h"
#include "recalc/CommandNames.h"
#include "run/Audit.h"

#include <algorithm>

namespace tallyfix::batch {

namespace {

using recalc::ItemKind;

// An audit's items go to the report as a preview's do.
class AuditReport : public run::AuditObserver {
public:
    explicit AuditReport(Reporter& reporter) : m_reporter(reporter) {}
    void expectItems(size_t count) override { m_reporter.expectItems(count); }
    void itemAudited(const run::ItemResult& result) override { m_reporter.itemEnded(result); }

private:
    // Borrowed from the run, which outlives the audit: this adapter is a local of the function
    // that starts it.
    Reporter& m_reporter;
};

void runSuppliers(BatchRun& run)
{
    // Takes both options: --all alone writes and so needs the engine, and --dry-run with named
    // codes plans just those codes there.
    if (run.options().all && run.options().dryRun) {
        AuditReport report(run.reporter());
        run::auditSuppliers(run.data().reader(), report);
        return;
    }
    const std::vector<std::string> keys = run.options().all ? run::allSuppliers(run.data().reader()) : run.keys();
    run.reporter().expectItems(keys.size());
    // The source tells keys read from the database from keys the user typed, which may match no
    // row.
    run.engine().runItems(ItemKind::Supplier, keys,
                          run.options().all ? run::KeySource::Listed : run::KeySource::Named);
}

void runBills(BatchRun& run)
{
    if (run.options().all && run.options().dryRun) {
        AuditReport report(run.reporter());
        run::auditReceivingBills(run.data().reader(), report);
        return;
    }
    // With --all, a bill that no payment line names is left out; a number given as an argument is
    // passed on either way.
    const std::vector<std::string> keys =
        run.options().all ? run::allReceivingBillsWithLines(run.data().reader()) : run.keys();
    run.reporter().expectItems(keys.size());
    run.engine().runItems(ItemKind::ReceivingBill, keys,
                          run.options().all ? run::KeySource::Listed : run::KeySource::Named);
}

// As the window's "Auto" (see run::Engine::listAutomatic); the progress
// line counts the items that run, not the bills without a supplier.
void runAutomatic(BatchRun& run)
{
    run::Engine& engine = run.engine();
    // Listed once and used for both the count and the run, so the two agree.
    const run::AutomaticItems items = engine.listAutomatic();
    const auto named = [](const std::vector<std::string>& keys) {
        return static_cast<size_t>(std::count_if(keys.begin(), keys.end(), [](const std::string& key) {
            return !key.empty();
        }));
    };
    // Bills 7 and 9 with suppliers A and an empty key give 2 + 1 = 3 expected items.
    run.reporter().expectItems(named(items.bills) + named(items.suppliers));
    engine.runAutomatic(items);
}

// The options of a command that recalculates items (not --all: a command
// with keys of its own names it).
constexpr OptionSet kRunOptions =
    kCommonOptions | Option::DryRun | Option::Report | Option::KeepGoing | Option::PerStatement;

} // namespace

const std::vector<Command>& commands()
{
    // Built on the first call and constant afterwards, so pointers into it stay valid until the
    // program ends. The initializers must follow the order of Command's fields; a field left out
    // keeps its default, so supplier records its run, needs a key and takes any number of them.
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

// The match is exact, case included. BatchRun dereferences the result unchecked, so a name must be
// known to exist before a run is built from it.
const Command* findCommand(const std::string& name)
{
    const auto& table = commands();
    const auto found =
        std::find_if(table.begin(), table.end(), [&](const Command& command) { return name == command.name; });
    return found == table.end() ? nullptr : &*found;
}

std::string argumentsSynopsis(const Command& command)
{
    // Must come first: the placeholder is a null pointer here, and appending to it below would be
    // undefined.
    if (!command.keyPlaceholder)
        return {};
    // CODE with no limit on keys becomes "CODE...", while journal's RUN, at most one and optional,
    // becomes "[RUN]".
    const std::string one = command.keyPlaceholder + std::string(command.maxKeys > 1 ? "..." : "");
    return command.keysOptional ? "[" + one + "]" : one;
}

} // namespace tallyfix::batch
