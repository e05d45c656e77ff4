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
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QPushButton>
#include <QSettings>
#include <QSplitter>
#include <QTableView>
#include <QVBoxLayout>

namespace tallyfix::ui {

namespace {

// The filters' choices: the journal's names, shown as the window words them.
const char* const kCommands[] = {"", recalc::command::supplier, recalc::command::receivingBill,
                                 recalc::command::automatic, recalc::command::undo, recalc::command::resume};
const char* const kOutcomes[] = {"", "done", "stopped", "failed", "interrupted", "running"};

QComboBox* makeFilter(QWidget* parent, const char* name, const char* const (&choices)[6],
                      QString (*caption)(const std::string&))
{
    auto* box = new QComboBox(parent);
    box->setObjectName(QLatin1String(name));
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
    return view;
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
        beginGroup(QStringLiteral("HistoryWindow"));
    }
};

} // namespace

HistoryWindow::HistoryWindow(const std::string& journalPath, journal::RunQuery query, const DataText& text,
                             QWidget* parent)
    : QWidget(parent, Qt::Window), m_journal(std::make_unique<journal::Journal>(journalPath)), m_text(text)
{
    setObjectName(QStringLiteral("HistoryWindow"));
    setWindowTitle(QStringLiteral("記錄"));
    m_runs = new RunListModel(*m_journal, m_text, std::move(query), this);
    m_cells = new RunCellsModel(*m_journal, m_text, this);
    createControls();
    resize(780, 520);
    restoreLayout();
}

// Closed, it is hidden, to be shown again; closed or destroyed with the
// main window, it keeps its size and columns.
HistoryWindow::~HistoryWindow()
{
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
    m_cellView->horizontalHeader()->setSortIndicator(RunCellsModel::Values, Qt::AscendingOrder);
    m_export = makeButton(this, "ExportCsv", QStringLiteral("匯出 CSV…"));
    m_audit = makeButton(this, "Audit", QStringLiteral("檢查…"));

    auto* filters = new QHBoxLayout;
    filters->addWidget(new QLabel(QStringLiteral("指令"), this));
    filters->addWidget(m_command);
    filters->addWidget(new QLabel(QStringLiteral("結果"), this));
    filters->addWidget(m_outcome);
    filters->addStretch();
    filters->addWidget(m_export);
    filters->addWidget(m_audit);
    auto* splitter = new QSplitter(Qt::Vertical, this);
    splitter->setObjectName(QStringLiteral("Splitter"));
    splitter->addWidget(m_runView);
    splitter->addWidget(m_cellView);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(filters);
    layout->addWidget(splitter);

    const auto filterChanged = [this] { handleEvent([this] { applyFilter(); }); };
    connect(m_command, &QComboBox::currentIndexChanged, this, filterChanged);
    connect(m_outcome, &QComboBox::currentIndexChanged, this, filterChanged);
    connect(m_runView->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            [this] { handleEvent([this] { runSelected(); }); });
    connect(m_export, &QPushButton::clicked, this, [this] { handleEvent([this] { chooseCsvFile(); }); });
    connect(m_audit, &QPushButton::clicked, this, &HistoryWindow::auditRequested);
}

void HistoryWindow::applyFilter()
{
    m_runs->setFilter(m_command->currentData().toString().toStdString(),
                      m_outcome->currentData().toString().toStdString());
    if (m_runs->rowCount() > 0)
        m_runView->selectRow(0);
    else
        m_cells->setRun(0);
}

void HistoryWindow::showRun(int64_t run)
{
    m_runs->reload();
    int row = run ? m_runs->rowOf(run) : 0;
    if (row < 0 && (m_command->currentIndex() != 0 || m_outcome->currentIndex() != 0)) {
        const QSignalBlocker commandQuiet(m_command), outcomeQuiet(m_outcome);
        m_command->setCurrentIndex(0);
        m_outcome->setCurrentIndex(0);
        m_runs->setFilter({}, {});
        row = m_runs->rowOf(run);
    }
    if (row >= 0 && row < m_runs->rowCount()) {
        m_runView->selectRow(row);
        m_runView->scrollTo(m_runs->index(row, 0));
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
    if (m_cells->run() != selectedRun())
        m_cells->setRun(selectedRun());
}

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
    const std::string csv = journal::cellsCsv(m_journal->cells(selectedRun()));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)
        || file.write(csv.data(), qint64(csv.size())) != qint64(csv.size()) || !file.flush())
        throw EFCreateError("Cannot create file \"" + QFile::encodeName(path).toStdString() + "\". "
                            + file.errorString().toStdString());
}

void HistoryWindow::restoreLayout()
{
    LayoutSettings settings;
    if (const QByteArray geometry = settings.value(QStringLiteral("geometry")).toByteArray(); !geometry.isEmpty())
        restoreGeometry(geometry);
    m_runView->horizontalHeader()->restoreState(settings.value(QStringLiteral("runColumns")).toByteArray());
    m_cellView->horizontalHeader()->restoreState(settings.value(QStringLiteral("cellColumns")).toByteArray());
}

void HistoryWindow::saveLayout() const
{
    LayoutSettings settings;
    settings.setValue(QStringLiteral("geometry"), saveGeometry());
    settings.setValue(QStringLiteral("runColumns"), m_runView->horizontalHeader()->saveState());
    settings.setValue(QStringLiteral("cellColumns"), m_cellView->horizontalHeader()->saveState());
}

} // namespace tallyfix::ui
