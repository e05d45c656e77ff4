#pragma once
// The commands on the change journal: list its runs or a run's changes,
// undo a run, resume an unfinished one.

namespace tallyfix::batch {

class BatchRun;

void listJournal(BatchRun& run);
void undoJournalRun(BatchRun& run);
void resumeJournalRun(BatchRun& run);

} // namespace tallyfix::batch
