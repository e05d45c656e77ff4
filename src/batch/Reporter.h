#pragma once
// What a batch run shows and writes: the preview of a dry run (standard
// output), the failed items (standard error), the CSV report, the progress
// line (standard error, on a terminal only) and the one summary line.

#include "batch/Progress.h"
#include "run/Engine.h"

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>

namespace tallyfix::batch {

struct Options;

class Reporter : public run::RunObserver {
public:
    // Opens the report file (EUsage when it cannot be created).
    explicit Reporter(const Options& options);
    ~Reporter() override;
    Reporter(const Reporter&) = delete;
    Reporter& operator=(const Reporter&) = delete;

    // More items to come (the progress line's total).
    void expectItems(size_t count);
    void itemEnded(const run::ItemResult& result) override;
    // The summary line, `note` at its end; raises EStreamError when the
    // report could not be written whole.
    void finish(const std::string& command, bool stopped, const std::string& note = {});

    size_t failedItems() const { return m_failed; }

private:
    void preview(const run::ItemResult& result);
    void reportRows(const run::ItemResult& result);
    void count(const run::ItemResult& result);
    void listFailure(const run::ItemResult& result);

    bool m_dryRun;
    bool m_knowsValuesBefore;
    std::ofstream m_report;
    std::string m_reportPath;
    Progress m_progress;
    std::chrono::steady_clock::time_point m_start;
    size_t m_valuesChanged = 0;
    size_t m_valuesRight = 0;
    size_t m_billsChanged = 0;
    size_t m_suppliersChanged = 0;
    size_t m_billsDone = 0;
    size_t m_suppliersDone = 0;
    size_t m_failed = 0;
    std::string m_lastFailure;
};

// "1,204".
std::string groupedNumber(size_t number);

} // namespace tallyfix::batch
