#pragma once
// Runs the items of a batch run one by one: plans each, then (unless it is a
// dry run) applies the plan, all or nothing in one transaction per item or
// statement by statement as the window does, and hands each result to the
// reporter.

#include "batch/ItemResult.h"
#include "recalc/ChangeRecorder.h"
#include "recalc/Recalculator.h"

#include <string>
#include <vector>

namespace tallyfix::batch {

class Reporter;

struct RunMode {
    bool dryRun = false;
    bool perStatement = false;
    bool keepGoing = false;
    bool readsStoredValues = false;  // every cell's value before (a preview, a report)
};

class ItemRunner {
public:
    // recorder: told of each item's plan and of how its apply ended; may be null.
    ItemRunner(recalc::DataComponents data, RunMode mode, Reporter& reporter, recalc::ChangeRecorder* recorder);

    recalc::Recalculator& recalculator() { return m_recalculator; }
    void expectItems(size_t count);
    // The automatic run has listed its items (for the recorder).
    void listed(recalc::ItemKind kind, const std::vector<std::string>& keys);
    // Returns false when the run stopped at a failed item (without keep-going).
    bool runItems(recalc::ItemKind kind, const std::vector<std::string>& keys);
    bool stopped() const { return m_stopped; }

private:
    ItemResult runItem(recalc::ItemKind kind, const std::string& key);
    recalc::ChangeSet plan(recalc::ItemKind kind, const std::string& key);
    void apply(recalc::ItemKind kind, const std::string& key, const recalc::ChangeSet& plan);
    void recordedApply(recalc::ItemKind kind, const std::string& key, const recalc::ChangeSet& plan);

    recalc::RecalcObserver m_observer;  // shows nothing: the reporter shows each item
    recalc::DataComponents m_data;
    recalc::Recalculator m_recalculator;
    RunMode m_mode;
    Reporter& m_reporter;
    recalc::ChangeRecorder* m_recorder;
    bool m_stopped = false;
};

} // namespace tallyfix::batch
