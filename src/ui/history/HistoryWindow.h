#pragma once
// The history window: the change journal's runs of the window's database,
// newest first and filtered by command and outcome, above the cells of the
// run selected; a run's cells exported as CSV as `tallyfix-batch journal N
// --report` writes them. A top-level window of its own, not modal; its
// size and column widths are kept between sessions.

#include "journal/Journal.h"
#include "ui/DataText.h"

#include <QWidget>

#include <memory>
#include <string>

class QComboBox;
class QPushButton;
class QTableView;

namespace tallyfix::ui {

class RunCellsModel;
class RunListModel;

class HistoryWindow : public QWidget {
    Q_OBJECT

public:
    // Opens the journal file `journalPath` (EJournalError when it cannot be
    // read); `query` names the database whose runs are listed; `text`
    // outlives the window.
    HistoryWindow(const std::string& journalPath, journal::RunQuery query, const DataText& text,
                  QWidget* parent = nullptr);
    ~HistoryWindow() override;

    const std::string& journalPath() const noexcept { return m_journal->path(); }

    // Reads the journal again and selects run `run` (0: the newest; a run
    // the filters hide clears them).
    void showRun(int64_t run);
    // The run selected, 0 when none.
    int64_t selectedRun() const;
    // Writes the selected run's cells as CSV to `path` (journal::cellsCsv);
    // EFCreateError naming the file when it cannot be written.
    void exportCsv(const QString& path);

    RunListModel& runList() const noexcept { return *m_runs; }
    RunCellsModel& runCells() const noexcept { return *m_cells; }

signals:
    // "檢查…" was clicked: an audit of the database against the journal is asked for.
    void auditRequested();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void createControls();
    void applyFilter();
    void runSelected();
    void chooseCsvFile();
    void restoreLayout();
    void saveLayout() const;

    std::unique_ptr<journal::Journal> m_journal;
    const DataText& m_text;
    RunListModel* m_runs = nullptr;
    RunCellsModel* m_cells = nullptr;
    QComboBox* m_command = nullptr;
    QComboBox* m_outcome = nullptr;
    QTableView* m_runView = nullptr;
    QTableView* m_cellView = nullptr;
    QPushButton* m_export = nullptr;
    QPushButton* m_audit = nullptr;
};

} // namespace tallyfix::ui
