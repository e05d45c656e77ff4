/*
 * Builds the history window and carries a selection through it: the filters set what the run list
 * holds, the current run decides which cells are shown and which buttons are enabled, and the
 * buttons act on that run. The window reads through its own Journal, while an undo or a resume
 * goes out through the HistoryCommands callbacks. Their results come back through showResult,
 * which writes the text and then has showRun reload the list and select the run concerned. Slots
 * that do work here run inside handleEvent. The layout is restored once at construction and saved
 * on closing and on destruction.
 */
#include "ui/history/HistoryWindow.h"

#include "journal/JournalText.h"
#include "recalc/CommandNames.h"
#include "ui/ErrorDisplay.h"
#include "ui/history/HistoryText.h"
#include "ui/history/RunCellsModel.h"
#include "ui/history/RunListModel.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QFile>
#include <QFileDialog>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSettings>
#include <QSplitter>
#include <QStyle>
#include <QTableView>
#include <QVBoxLayout>

#include <algorithm>
#include <vector>

namespace tallyfix::ui {

namespace {

// The filters' choices: the journal's names, shown as the window words them.
const char* const kCommands[] = {"", recalc::command::supplier, recalc::command::receivingBill,
                                 recalc::command::automatic, recalc::command::undo, recalc::command::resume};
// Index 0 is the empty choice, meaning no filter; showRun relies on it when it clears the filters.
const char* const kOutcomes[] = {"", "done", "stopped", "failed", "interrupted", "running"};

// The array parameter takes exactly six choices, so adding one to either list means changing this
// type as well. The type of `caption` picks the string overload of outcomeCaption.
QComboBox* makeFilter(QWidget* parent, const char* name, const char* const (&choices)[6],
                      QString (*caption)(const std::string&))
{
    auto* box = new QComboBox(parent);
    box->setObjectName(QLatin1String(name));
    // The journal's own name travels as the item's data and applyFilter reads it back from there,
    // so captions can be reworded without touching the filtering.
    for (const char* choice : choices)
        box->addItem(*choice ? caption(choice) : QStringLiteral("全部"), QString::fromLatin1(choice));
    return box;
}

QTableView* makeView(QWidget* parent, const char* name, QAbstractItemModel* model)
{
    auto* view = new QTableView(parent);
    view->setObjectName(QLatin1String(name));
    view->setModel(model);
    view->setSelectionBehavior(QAbstractItemView::SelectRows);
    view->setSelectionMode(QAbstractItemView::SingleSelection);
    view->setEditTriggers(QAbstractItemView::NoEditTriggers);
    view->verticalHeader()->hide();
    // One height for every row: the view never asks for rows it does not show.
    view->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    view->horizontalHeader()->setStretchLastSection(true);
    // A time, a key or a value on one line, whole: the columns are made wide enough.
    view->setWordWrap(false);
    return view;
}

// Each column as wide as its sample text (a long value of the kind it
// shows) or its header, whichever is wider; returns the widths' sum.
int setDefaultWidths(QTableView& view, const std::vector<QString>& samples)
{
    const QFontMetrics metrics(view.font());
    const int padding = 2 * metrics.horizontalAdvance(QLatin1Char('M'));
    int sum = 0;
    // Samples are matched to columns by position, so their order has to follow the model's
    // columns. A column past the last sample keeps its width and is missing from the sum.
    for (int column = 0; column < static_cast<int>(samples.size()); ++column) {
        const QString header = view.model()->headerData(column, Qt::Horizontal).toString();
        const int width = std::max(metrics.horizontalAdvance(samples[static_cast<size_t>(column)]),
                                   metrics.horizontalAdvance(header))
                          + padding;
        view.setColumnWidth(column, width);
        sum += width;
    }
    return sum;
}

QPushButton* makeButton(QWidget* parent, const char* name, const QString& text)
{
    auto* button = new QPushButton(text, parent);
    button->setObjectName(QLatin1String(name));
    return button;
}

// Where the size and the column widths are kept: the account's settings
// of the program, apart from the connections files.
struct LayoutSettings : QSettings {
    LayoutSettings() : QSettings(QStringLiteral("tallyfix"), QStringLiteral("tallyfix"))
    {
        // The group stays open for the object's lifetime, so the keys used in restoreLayout and
        // saveLayout all fall under HistoryWindow.
        beginGroup(QStringLiteral("HistoryWindow"));
    }
};

} // namespace

// The journal is opened in the initialiser list, before a model or control exists, as both models
// are built on it. The order of the body matters too: the views need the models, and the kept
// layout has to come after the default one to replace it.
HistoryWindow::HistoryWindow(const std::string& journalPath, journal::RunQuery query, const DataText& text,
                             HistoryCommands commands, QWidget* parent)
    : QWidget(parent, Qt::Window), m_journal(std::make_unique<journal::Journal>(journalPath)), m_text(text),
      m_commands(std::move(commands))
{
    setObjectName(QStringLiteral("HistoryWindow"));
    setWindowTitle(QStringLiteral("記錄"));
    m_runs = new RunListModel(*m_journal, m_text, std::move(query), this);
    m_cells = new RunCellsModel(*m_journal, m_text, this);
    createControls();
    setDefaultLayout();
    restoreLayout();
}

// Closed, it is hidden, to be shown again; closed or destroyed with the
// main window, it keeps its size and columns.
HistoryWindow::~HistoryWindow()
{
    // The views are child widgets, deleted by the base class only after this body, so their
    // headers can still be read here.
    saveLayout();
}

void HistoryWindow::closeEvent(QCloseEvent* event)
{
    saveLayout();
    QWidget::closeEvent(event);
}

void HistoryWindow::createControls()
{
    m_command = makeFilter(this, "CommandFilter", kCommands, commandCaption);
    m_outcome = makeFilter(this, "OutcomeFilter", kOutcomes, outcomeCaption);
    m_runView = makeView(this, "RunList", m_runs);
    m_cellView = makeView(this, "RunCells", m_cells);
    m_cellView->setSortingEnabled(true);
    // With sorting already enabled, moving the indicator also sorts the list by that column.
    m_cellView->horizontalHeader()->setSortIndicator(RunCellsModel::Values, Qt::AscendingOrder);
    m_export = makeButton(this, "ExportCsv", QStringLiteral("匯出 CSV…"));
    m_audit = makeButton(this, "Audit", QStringLiteral("檢查…"));
    m_undo = makeButton(this, "Undo", QStringLiteral("復原…"));
    m_resume = makeButton(this, "Resume", QStringLiteral("繼續"));
    m_result = new QPlainTextEdit(this);
    m_result->setObjectName(QStringLiteral("ResultText"));
    m_result->setReadOnly(true);
    m_result->setMaximumHeight(80);

    auto* filters = new QHBoxLayout;
    filters->addWidget(new QLabel(QStringLiteral("指令"), this));
    filters->addWidget(m_command);
    filters->addWidget(new QLabel(QStringLiteral("結果"), this));
    filters->addWidget(m_outcome);
    filters->addStretch();
    filters->addWidget(m_undo);
    filters->addWidget(m_resume);
    filters->addWidget(m_export);
    filters->addWidget(m_audit);
    auto* splitter = new QSplitter(Qt::Vertical, this);
    splitter->setObjectName(QStringLiteral("Splitter"));
    splitter->addWidget(m_runView);
    splitter->addWidget(m_cellView);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(filters);
    layout->addWidget(splitter);
    layout->addWidget(m_result);
    // Needs every control in its list to exist already.
    setKeyboardOrder();

    // Connected only after the filters are filled: the first item added to an empty combo box
    // changes its current index and would run applyFilter too early.
    const auto filterChanged = [this] { handleEvent([this] { applyFilter(); }); };
    connect(m_command, &QComboBox::currentIndexChanged, this, filterChanged);
    connect(m_outcome, &QComboBox::currentIndexChanged, this, filterChanged);
    // The selection model is created by setModel in makeView; setting another model on the view
    // later would replace it and lose this connection.
    connect(m_runView->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            [this] { handleEvent([this] { runSelected(); }); });
    connect(m_export, &QPushButton::clicked, this, [this] { handleEvent([this] { chooseCsvFile(); }); });
    connect(m_audit, &QPushButton::clicked, this, &HistoryWindow::auditRequested);
    connect(m_undo, &QPushButton::clicked, this, [this] { handleEvent([this] { undoSelected(); }); });
    connect(m_resume, &QPushButton::clicked, this, [this] { handleEvent([this] { resumeSelected(); }); });
    // No row is current yet, so this gives the buttons their state before showRun or a filter
    // selects one.
    updateButtons();
}

// Tab follows the top row from left to right, then the lists and the
// result; the command filter holds the keyboard when the window opens. The
// order the controls are made in would put the lists before the row's
// buttons, and "匯出 CSV…" before "復原…".
void HistoryWindow::setKeyboardOrder()
{
    QWidget* const order[] = {m_command, m_outcome, m_undo,    m_resume,  m_export,
                              m_audit,   m_runView, m_cellView, m_result};
    // Each call places one control right after its predecessor, so the chain has to be built from
    // front to back.
    for (size_t i = 1; i < std::size(order); ++i)
        setTabOrder(order[i - 1], order[i]);
}

void HistoryWindow::applyFilter()
{
    m_runs->setFilter(m_command->currentData().toString().toStdString(),
                      m_outcome->currentData().toString().toStdString());
    // Selecting the first row loads its cells by way of currentRowChanged; with no row to select,
    // the cells are emptied here by setting run 0.
    if (m_runs->rowCount() > 0)
        m_runView->selectRow(0);
    else
        m_cells->setRun(0);
}

// The reload comes first, so that a run just written by an undo or a resume can be found. Run 0
// maps to row 0, the top of the list, under the filters as they stand.
void HistoryWindow::showRun(int64_t run)
{
    m_runs->reload();
    int row = run ? m_runs->rowOf(run) : 0;
    if (row < 0 && (m_command->currentIndex() != 0 || m_outcome->currentIndex() != 0)) {
        // Without the blockers each index change would run applyFilter, which selects a row of its
        // own; the filter is cleared once below instead.
        const QSignalBlocker commandQuiet(m_command), outcomeQuiet(m_outcome);
        m_command->setCurrentIndex(0);
        m_outcome->setCurrentIndex(0);
        m_runs->setFilter({}, {});
        row = m_runs->rowOf(run);
    }
    // The upper bound matters for run 0 on an empty list: row is 0 and rowCount() is 0, so the
    // cells are cleared instead.
    if (row >= 0 && row < m_runs->rowCount()) {
        m_runView->selectRow(row);
        m_runView->scrollTo(m_runs->index(row, 0));
        // Called directly because selecting the row that is already current sends no
        // currentRowChanged.
        runSelected();
    } else {
        m_cells->setRun(0);
    }
}

int64_t HistoryWindow::selectedRun() const
{
    const journal::RunSummary* run = m_runs->runAt(m_runView->currentIndex().row());
    return run ? run->id : 0;
}

void HistoryWindow::runSelected()
{
    // showRun can arrive here twice for one selection, through the signal and by its own call; the
    // comparison keeps the second from setting the same run again.
    if (m_cells->run() != selectedRun())
        m_cells->setRun(selectedRun());
    updateButtons();
}

// Resume is for a run that left listed items undone and has ended.
void HistoryWindow::updateButtons()
{
    // A command callback left empty by the main window keeps its button disabled, whichever run is
    // selected.
    const journal::RunSummary* run = m_runs->runAt(m_runView->currentIndex().row());
    m_undo->setEnabled(run && m_commands.undo);
    m_resume->setEnabled(run && m_commands.resume && run->unfinished && !journal::stillRunning(*run));
    m_export->setEnabled(run != nullptr);
}

namespace {

// The last line gets its line end as well, so two joined lists can be put one after the other
// without running together.
std::string joined(const std::vector<std::string>& lines)
{
    std::string text;
    for (const std::string& line : lines)
        text += line + "\n";
    return text;
}

} // namespace

void HistoryWindow::undoSelected()
{
    // The id is taken once, so the run previewed, confirmed and undone is the same one even though
    // two dialogs run in between.
    const int64_t run = selectedRun();
    if (!run || !m_commands.undo)
        return;
    // The dry run returns what would be put back and what would be left; the summary counts both
    // and the box's details list them.
    const journal::UndoResult preview = m_commands.undo(run, true);
    QString summary = QStringLiteral("復原 run %1：將放回 %2 個值").arg(run).arg(preview.restored.size());
    if (preview.leftCells())
        summary += QStringLiteral("，留下 %1 個").arg(preview.left.size());
    QMessageBox box(QMessageBox::Information, QStringLiteral("復原"), summary, QMessageBox::Ok | QMessageBox::Cancel,
                    this);
    box.setObjectName(QStringLiteral("UndoPreview"));
    box.setDetailedText(m_text.decode(joined(preview.restored) + joined(preview.left)));
    if (box.exec() != QMessageBox::Ok)
        return;
    // Cancel is the default button, so pressing Enter through both boxes does not start the undo.
    if (QMessageBox::question(this, QStringLiteral("復原"), QStringLiteral("確定復原 run %1？").arg(run),
                              QMessageBox::Ok | QMessageBox::Cancel, QMessageBox::Cancel)
        != QMessageBox::Ok)
        return;
    journal::UndoResult result;
    try {
        result = m_commands.undo(run, false);
    } catch (const EAbort&) {
        // Run 0 adds no run number to the text and selects the top of the list. The exception goes
        // on to the caller after the text is shown.
        showResult(QStringLiteral("復原 run %1 已停止：未寫入").arg(run), {}, 0);
        throw;
    }
    QString done = QStringLiteral("復原 run %1：已放回 %2 個值").arg(run).arg(result.restored.size());
    if (result.leftCells())
        done += QStringLiteral("，留下 %1 個").arg(result.left.size());
    // Restored cells come first, then those left, the same order as in the preview's details.
    std::vector<std::string> lines = result.restored;
    lines.insert(lines.end(), result.left.begin(), result.left.end());
    showResult(done, lines, result.undoRun);
}

void HistoryWindow::resumeSelected()
{
    const int64_t run = selectedRun();
    if (!run || !m_commands.resume)
        return;
    // Starts without a preview or a question. For run 12 stopped after 5 items the text reads "繼續
    // run 12 由操作員停止：5 項已調整".
    const run::ResumeResult result = m_commands.resume(run);
    showResult(QStringLiteral("繼續 run %1%2：%3 項已調整")
                   .arg(run)
                   .arg(result.stopped ? QStringLiteral(" 由操作員停止") : QString())
                   .arg(result.itemsRun),
               {}, result.resumeRun);
}

// The text is set before the journal is read again, so it stays visible if showRun throws. With
// run 42 the first line ends in "  [run 42]". The lines are in the data's encoding and are decoded
// for display, while the summary is already a QString.
void HistoryWindow::showResult(const QString& summary, const std::vector<std::string>& lines, int64_t run)
{
    m_result->setPlainText(summary + (run ? QStringLiteral("  [run %1]").arg(run) : QString()) + QLatin1Char('\n')
                           + m_text.decode(joined(lines)));
    showRun(run);
}

QString HistoryWindow::resultText() const
{
    return m_result->toPlainText();
}

// The run id serves the guard and the suggested name, "run-42.csv" for run 42; exportCsv reads the
// selection itself. The default suffix completes a name typed without one.
void HistoryWindow::chooseCsvFile()
{
    const int64_t run = selectedRun();
    if (!run)
        return;
    QFileDialog dialog(this, QStringLiteral("匯出 CSV"), QString(), QStringLiteral("CSV (*.csv)"));
    dialog.setObjectName(QStringLiteral("CsvFileDialog"));
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setDefaultSuffix(QStringLiteral("csv"));
    dialog.selectFile(QStringLiteral("run-%1.csv").arg(run));
    if (dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty())
        exportCsv(dialog.selectedFiles().first());
}

void HistoryWindow::exportCsv(const QString& path)
{
    // The CSV is complete in memory before the file is opened, so a failing journal read does not
    // truncate an existing file.
    const std::string csv = journal::cellsCsv(m_journal->cells(selectedRun()));
    QFile file(path);
    // The file is opened without the Text flag, so the bytes are written as cellsCsv made them.
    // The write is buffered, and the flush brings out errors such as a full disk while they can
    // still be reported.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)
        || file.write(csv.data(), qint64(csv.size())) != qint64(csv.size()) || !file.flush())
        throw EFCreateError("Cannot create file \"" + QFile::encodeName(path).toStdString() + "\". "
                            + file.errorString().toStdString());
}

// Wide enough for every column with its longest usual text, at once, before
// a size kept from an earlier time is put back over it.
void HistoryWindow::setDefaultLayout()
{
    const QString time = QStringLiteral("2026-12-18 03:28:07");
    const int runs = setDefaultWidths(*m_runView, {QStringLiteral("99999"), time, time, QStringLiteral("tallyfix-test"),
                                                   QStringLiteral("tallyfix-batch"), QStringLiteral("單一廠商調整"),
                                                   QStringLiteral("I2024030011"), QStringLiteral("999,999"),
                                                   QStringLiteral("中斷（未完成）")});
    // One sample for each column, in the model's order; a column added in between needs its sample
    // at the same place.
    const int cells = setDefaultWidths(*m_cellView, {QStringLiteral("INSTORAGE_MASTER"),
                                                     QStringLiteral("P2024030001/12/I2024020002"),
                                                     QStringLiteral("NEW_SURPLUS"),
                                                     QStringLiteral("-381.9100000000001 → -381.9100000000001"),
                                                     QStringLiteral("已寫入（依交易）")});
    const int margins = 4 * style()->pixelMetric(QStyle::PM_ScrollBarExtent);
    // The lists lie one above the other, so the wider one decides: widths of 1000 and 900 with a
    // 17 pixel scroll bar give 1000 + 68 = 1068.
    resize(std::max(runs, cells) + margins, 620);
}

void HistoryWindow::restoreLayout()
{
    LayoutSettings settings;
    // Nothing is stored before the first save, and the default size then stays.
    if (const QByteArray geometry = settings.value(QStringLiteral("geometry")).toByteArray(); !geometry.isEmpty())
        restoreGeometry(geometry);
    // An empty state is refused and leaves the default widths alone. The state also carries the
    // sort indicator, so the kept sort column replaces the one set in createControls.
    m_runView->horizontalHeader()->restoreState(settings.value(QStringLiteral("runColumns")).toByteArray());
    m_cellView->horizontalHeader()->restoreState(settings.value(QStringLiteral("cellColumns")).toByteArray());
}

void HistoryWindow::saveLayout() const
{
    // The keys have to match those in restoreLayout. QSettings writes pending changes when this
    // object is destroyed, at the end of the function.
    LayoutSettings settings;
    settings.setValue(QStringLiteral("geometry"), saveGeometry());
    settings.setValue(QStringLiteral("runColumns"), m_runView->horizontalHeader()->saveState());
    settings.setValue(QStringLiteral("cellColumns"), m_cellView->horizontalHeader()->saveState());
}

} // namespace tallyfix::ui
