#pragma once
// The history window: the change journal's runs of the window's database,
// newest first and filtered by command and outcome, above the cells of the
// run selected; a run's cells exported as CSV as `tallyfix-batch journal N
// --report` writes them; a run undone or resumed. A top-level window of its
// own, not modal; its size and column widths are kept between sessions.

#include "journal/Journal.h"
#include "journal/Undo.h"
#include "run/Resume.h"
#include "ui/DataText.h"

#include <QWidget>

#include <functional>
#include <memory>
#include <string>

class QComboBox;
class QPlainTextEdit;
class QPushButton;
class QTableView;

namespace tallyfix::ui {

class RunCellsModel;
class RunListModel;

// What the history asks of the main window, which runs it on its own
// connection: an undo of a run (its preview when dryRun), a resume of one.
struct HistoryCommands {
    std::function<journal::UndoResult(int64_t run, bool dryRun)> undo;
    std::function<run::ResumeResult(int64_t run)> resume;
};

class HistoryWindow : public QWidget {
    Q_OBJECT

public:
    // Opens the journal file `journalPath` (EJournalError when it cannot be
    // read); `query` names the database whose runs are listed; `text`
    // outlives the window.
    HistoryWindow(const std::string& journalPath, journal::RunQuery query, const DataText& text,
                  HistoryCommands commands, QWidget* parent = nullptr);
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

    // "復原…": the undo's preview, a confirmation, then the undo; its result
    // stays in the window (resultText) and the list shows the undo's run.
    void undoSelected();
    // "繼續": the resume of the selected unfinished run, the same way.
    void resumeSelected();
    QString resultText() const;

    RunListModel& runList() const noexcept { return *m_runs; }
    RunCellsModel& runCells() const noexcept { return *m_cells; }

signals:
    // "檢查…" was clicked: an audit of the database against the journal is asked for.
    void auditRequested();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void createControls();
    void setKeyboardOrder();
    void applyFilter();
    void runSelected();
    void chooseCsvFile();
    void updateButtons();
    void showResult(const QString& summary, const std::vector<std::string>& lines, int64_t run);
    void setDefaultLayout();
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
    QPushButton* m_undo = nullptr;
    QPushButton* m_resume = nullptr;
    QPlainTextEdit* m_result = nullptr;
    HistoryCommands m_commands;
};

} // namespace tallyfix::ui
