/*
 * Shows the items an audit found wrong, the cells of the current one, and lets the operator repair
 * the selected ones. Audits and repairs both go through startWork, which runs them on a second
 * thread, while a timer on the window's thread shows the counts they leave in m_done and
 * m_expected. The work's last act is to queue workFinished, which joins the thread, shows the
 * results and reports an error. The work itself touches no widget, and m_stop is how Esc, a close
 * or the destructor asks it to end. One work runs at a time, so the session needs no lock.
 */
#include "ui/audit/AuditWindow.h"

#include "recalc/ValueText.h"
#include "ui/ErrorDisplay.h"
#include "ui/audit/AuditSession.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QSettings>
#include <QShortcut>
#include <QSplitter>
#include <QStandardItemModel>
#include <QTableView>
#include <QTimer>
#include <QVBoxLayout>

namespace tallyfix::ui {

namespace {

// The order must match the header labels set in createControls and the row built in showItems.
enum ItemColumn { KindColumn, KeyColumn, WrongCellsColumn, LargestColumn, SumColumn, ErrorColumn };
// Sorting goes by this role instead of the shown text, so numbers compare as numbers: 9 comes
// before 10, where text would put "10" first.
constexpr int kSortRole = Qt::UserRole;
// Position of the row's item in m_items, stored in the kind column. Sorting moves the rows but not
// m_items, so a row number cannot be used to find the item.
constexpr int kItemIndexRole = Qt::UserRole + 1;

QString kindText(recalc::ItemKind kind)
{
    return kind == recalc::ItemKind::Supplier ? QStringLiteral("廠商") : QStringLiteral("收貨單");
}

// Fifteen significant digits hide the rounding noise of binary sums: 0.1 + 0.2 is shown as 0.3.
QString numberText(double value)
{
    return QString::number(value, 'g', 15);
}

// The item has no owner until the caller puts it in a row and appends that row to a model, which
// then deletes it.
QStandardItem* textItem(const QString& text)
{
    auto* item = new QStandardItem(text);
    item->setData(text, kSortRole);
    item->setEditable(false);
    return item;
}

QStandardItem* numberItem(double value)
{
    auto* item = new QStandardItem(numberText(value));
    item->setData(value, kSortRole);
    item->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
    item->setEditable(false);
    return item;
}

QTableView* tableView(QStandardItemModel* model, QWidget* parent)
{
    auto* view = new QTableView(parent);
    view->setModel(model);
    view->setSelectionBehavior(QAbstractItemView::SelectRows);
    view->setEditTriggers(QAbstractItemView::NoEditTriggers);
    view->verticalHeader()->hide();
    view->horizontalHeader()->setStretchLastSection(true);
    return view;
}

QVariantList columnWidths(const QTableView& view)
{
    QVariantList widths;
    for (int column = 0; column < view.model()->columnCount(); ++column)
        widths << view.columnWidth(column);
    return widths;
}

void setColumnWidths(QTableView& view, const QVariantList& widths)
{
    // Both limits are checked: with nothing stored the list is empty and the default widths stay,
    // and widths stored for more columns than the view has are passed over.
    for (int column = 0; column < widths.size() && column < view.model()->columnCount(); ++column)
        view.setColumnWidth(column, widths[column].toInt());
}

// QSettings cannot be copied; returning the temporary directly constructs it in the caller's
// variable.
QSettings layoutSettings()
{
    return QSettings(QStringLiteral("Tallyfix"), QStringLiteral("Tallyfix"));
}

} // namespace

// The repair's items as they end, for the progress line; Esc between them.
class AuditWindow::RepairObserver : public run::RunObserver {
public:
    explicit RepairObserver(AuditWindow& window) : m_window(window) {}
    // Called while the repair runs, on the work's thread, so it only counts; the timer brings the
    // count to the screen.
    void itemEnded(const run::ItemResult&) override { ++m_window.m_done; }
    bool stopRequested() override { return m_window.m_stop.load(); }

private:
    AuditWindow& m_window;
};

AuditWindow::AuditWindow(std::string settingsFolder, DataText dataText, QWidget* parent)
    : QWidget(parent, Qt::Window), m_settingsFolder(std::move(settingsFolder)), m_dataText(std::move(dataText))
{
    // Closing deletes the window, and the destructor then stores the layout. A pointer kept to the
    // window does not outlive an accepted close.
    setAttribute(Qt::WA_DeleteOnClose);
    // The program ends when the main window closes, as ever, this one open or not.
    setAttribute(Qt::WA_QuitOnClose, false);
    setWindowTitle(QStringLiteral("稽核"));
    createControls();
    restoreLayout();
}

AuditWindow::~AuditWindow()
{
    // The work uses this window's members, so it is told to stop and waited for before they are
    // destroyed. Destroying a std::thread that is still joinable would also end the program. The
    // wait lasts until the work notices the stop.
    m_stop = true;
    if (m_worker.joinable())
        m_worker.join();
    saveLayout();
}

void AuditWindow::createControls()
{
    m_itemModel = new QStandardItemModel(0, 6, this);
    m_itemModel->setHorizontalHeaderLabels({QStringLiteral("種類"), QStringLiteral("代號"), QStringLiteral("錯誤儲存格"),
                                            QStringLiteral("最大差額"), QStringLiteral("差額合計"),
                                            QStringLiteral("錯誤")});
    m_itemModel->setSortRole(kSortRole);
    m_cellModel = new QStandardItemModel(0, 4, this);
    m_cellModel->setHorizontalHeaderLabels(
        {QStringLiteral("資料表"), QStringLiteral("列鍵"), QStringLiteral("欄位"), QStringLiteral("原值 → 新值")});

    m_itemList = tableView(m_itemModel, this);
    m_itemList->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_itemList->setSortingEnabled(true);
    m_itemList->sortByColumn(LargestColumn, Qt::DescendingOrder);
    m_cellList = tableView(m_cellModel, this);
    m_cellList->setSelectionMode(QAbstractItemView::SingleSelection);
    // The selection model exists only once the view has its model, which tableView has set; giving
    // the view another model later would leave this connection on the old selection model.
    connect(m_itemList->selectionModel(), &QItemSelectionModel::currentRowChanged, this, [this] { showCells(); });

    m_audit = new QPushButton(QStringLiteral("重新稽核"), this);
    m_repair = new QPushButton(QStringLiteral("調整選取"), this);
    connect(m_audit, &QPushButton::clicked, this, [this] { runAudit(); });
    connect(m_repair, &QPushButton::clicked, this, [this] { repairSelected(); });
    m_status = new QLabel(this);
    m_progress = new QProgressBar(this);
    m_progress->hide();

    auto* buttons = new QHBoxLayout;
    buttons->addWidget(m_audit);
    buttons->addWidget(m_repair);
    buttons->addWidget(m_status, 1);
    buttons->addWidget(m_progress);
    auto* splitter = new QSplitter(Qt::Vertical, this);
    splitter->addWidget(m_itemList);
    splitter->addWidget(m_cellList);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(buttons);
    layout->addWidget(splitter, 1);
    setKeyboardOrder();

    auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    // Only sets the flag, and may do so with nothing running; startWork clears it before the next
    // work.
    connect(escape, &QShortcut::activated, this, [this] { m_stop = true; });
    m_progressTimer = new QTimer(this);
    m_progressTimer->setInterval(100);
    connect(m_progressTimer, &QTimer::timeout, this, [this] { showProgress(); });
}

// The keyboard starts in the list, which takes it also while the first
// audit runs with the buttons disabled; Tab leaves the list as it is (no
// move from cell to cell, which would select anew) for "調整選取" next, then
// "重新稽核" and the cells.
void AuditWindow::setKeyboardOrder()
{
    m_itemList->setTabKeyNavigation(false);
    setTabOrder(m_itemList, m_repair);
    setTabOrder(m_repair, m_audit);
    setTabOrder(m_audit, m_cellList);
}

void AuditWindow::restoreLayout()
{
    QSettings settings = layoutSettings();
    settings.beginGroup(QStringLiteral("AuditWindow"));
    // Without a stored geometry the byte array is empty, restoreGeometry returns false and the
    // default size is used.
    if (!restoreGeometry(settings.value(QStringLiteral("geometry")).toByteArray()))
        resize(760, 520);
    setColumnWidths(*m_itemList, settings.value(QStringLiteral("itemColumns")).toList());
    setColumnWidths(*m_cellList, settings.value(QStringLiteral("cellColumns")).toList());
}

void AuditWindow::saveLayout() const
{
    QSettings settings = layoutSettings();
    settings.beginGroup(QStringLiteral("AuditWindow"));
    settings.setValue(QStringLiteral("geometry"), saveGeometry());
    settings.setValue(QStringLiteral("itemColumns"), columnWidths(*m_itemList));
    settings.setValue(QStringLiteral("cellColumns"), columnWidths(*m_cellList));
}

// Gives 0 before the first session exists and while work runs, since the work's thread may then be
// creating the session or changing its run number.
int64_t AuditWindow::lastRepairRun() const noexcept
{
    return m_session && !busy() ? m_session->journalRun() : 0;
}

// Built on the work's thread at the first audit: connecting may take a while.
AuditSession& AuditWindow::session()
{
    // When connecting throws, m_session stays empty and the next work tries again. Once built, the
    // session and its connection serve every later audit and repair.
    if (!m_session)
        m_session = std::make_unique<AuditSession>(m_settingsFolder);
    return *m_session;
}

void AuditWindow::runAudit()
{
    struct Found {
        std::vector<run::ItemSummary> items;
        bool stopped = false;
    };
    // Shared by both functions: the work fills it on its thread, and the second function reads it
    // on the window's thread after the join, so it needs no lock.
    auto found = std::make_shared<Found>();
    startWork(QStringLiteral("稽核"),
              [this, found] {
                  run::AuditSummaries summaries(&m_stop, [this](size_t done, size_t expected) {
                      m_done = done;
                      m_expected = expected;
                  });
                  found->stopped = !session().audit(summaries);
                  found->items = summaries.summaries();
              },
              [this, found] { showItems(std::move(found->items), found->stopped); });
}

// The list is audited again after the repair, also when an item failed (the
// items before it are stored); not after Esc, which stops the work.
void AuditWindow::repairSelected()
{
    // Copied out here because the selection may be read only on the window's thread, and the
    // operator can change it while the repair runs.
    const std::vector<run::Engine::ListedKey> selected = selectedItems();
    if (selected.empty() || busy())
        return;
    struct Repaired {
        std::vector<run::ItemSummary> items;
        bool audited = false;
        bool stopped = false;
    };
    auto repaired = std::make_shared<Repaired>();
    startWork(QStringLiteral("調整"),
              [this, selected, repaired] {
                  // The total is known beforehand. The audit that follows the repair is given no
                  // progress callback, so the line then stays at the repair's counts, such as "3 /
                  // 3".
                  m_expected = selected.size();
                  std::exception_ptr failure;
                  try {
                      RepairObserver observer(*this);
                      repaired->stopped = !session().repair(selected, observer);
                  } catch (...) {
                      // Held back so that the audit below still runs, then raised again for
                      // startWork to catch. stopped is still false here, because repair threw
                      // before the assignment.
                      failure = std::current_exception();
                  }
                  if (!repaired->stopped) {
                      run::AuditSummaries summaries(&m_stop);
                      repaired->stopped = !session().audit(summaries);
                      repaired->items = summaries.summaries();
                      repaired->audited = true;
                  }
                  if (failure)
                      std::rethrow_exception(failure);
              },
              [this, repaired] {
                  if (repaired->audited)
                      showItems(std::move(repaired->items), repaired->stopped);
                  else
                      m_status->setText(QStringLiteral("由操作員停止"));
              });
}

void AuditWindow::startWork(const QString& title, std::function<void()> work, std::function<void()> done)
{
    if (busy())
        return;
    m_title = title;
    m_afterWork = std::move(done);
    m_workError = nullptr;
    // A stop left from earlier, such as Esc pressed while idle, would otherwise end the new work
    // at once. This and the other resets come before the thread starts, so none of them can
    // overwrite what the work reports.
    m_stop = false;
    m_done = 0;
    m_expected = 0;
    m_audit->setEnabled(false);
    m_repair->setEnabled(false);
    showProgress();
    m_progress->show();
    m_progressTimer->start();
    m_worker = std::thread([this, work = std::move(work)] {
        try {
            work();
        } catch (...) {
            m_workError = std::current_exception();
        }
        // Queued to the window's thread, where widgets may be touched. If the window is destroyed
        // first, Qt drops the call.
        QMetaObject::invokeMethod(this, [this] { workFinished(); }, Qt::QueuedConnection);
    });
}

void AuditWindow::workFinished()
{
    // The thread has nothing left to do after queueing this call, so the wait is short. After it,
    // the results and m_workError can be read without a lock.
    m_worker.join();
    m_progressTimer->stop();
    m_progress->hide();
    m_audit->setEnabled(true);
    m_repair->setEnabled(true);
    // Runs also after a failure, so a repair that failed on one item shows its new list before the
    // error. The exchange empties the member first, and the results the function holds are freed
    // as soon as it returns.
    if (m_afterWork)
        std::exchange(m_afterWork, {})();
    if (m_workError)
        handleEvent([error = std::exchange(m_workError, nullptr)] { std::rethrow_exception(error); });
    emit workEnded();
    if (m_closeAfterWork)
        close();
}

void AuditWindow::showProgress()
{
    const size_t done = m_done;
    // The work updates the two counts separately, so done can be ahead of the total: 5 done with 0
    // expected is shown as "5 / 5".
    const size_t expected = std::max(done, m_expected.load());
    // A range of 0 to 0 would turn the bar into Qt's endless busy indicator, so the upper end is
    // at least 1.
    m_progress->setRange(0, static_cast<int>(std::max<size_t>(expected, 1)));
    m_progress->setValue(static_cast<int>(done));
    m_status->setText(QStringLiteral("%1：%2 / %3（Esc 停止）").arg(m_title).arg(done).arg(expected));
}

void AuditWindow::showItems(std::vector<run::ItemSummary> items, bool stopped)
{
    m_items = std::move(items);
    m_cellModel->removeRows(0, m_cellModel->rowCount());
    // Removing the rows leaves no current row, so the showCells call this can trigger returns
    // early and does not look up an old position in the new m_items.
    m_itemModel->removeRows(0, m_itemModel->rowCount());
    m_itemList->setSortingEnabled(false);
    for (size_t i = 0; i < m_items.size(); ++i) {
        const run::ItemSummary& item = m_items[i];
        QList<QStandardItem*> row{textItem(kindText(item.kind)),
                                  textItem(m_dataText.decode(item.key)),
                                  numberItem(static_cast<double>(item.wrongCells.size())),
                                  numberItem(item.largestDifference),
                                  numberItem(item.differenceSum),
                                  textItem(QString::fromLocal8Bit(item.error))};
        row[KindColumn]->setData(static_cast<qulonglong>(i), kItemIndexRole);
        m_itemModel->appendRow(row);
    }
    // Switching sorting on again sorts at once by the column and direction shown in the header, so
    // the operator's choice outlasts a new audit.
    m_itemList->setSortingEnabled(true);
    const QString count = QStringLiteral("%1 項有誤").arg(m_items.size());
    m_status->setText(stopped ? QStringLiteral("由操作員停止，") + count : count);
}

void AuditWindow::showCells()
{
    m_cellModel->removeRows(0, m_cellModel->rowCount());
    const QModelIndex current = m_itemList->currentIndex();
    if (!current.isValid())
        return;
    // The current cell may be in any column, so the position is read from the kind column of the
    // same row.
    const size_t index = m_itemModel->index(current.row(), KindColumn).data(kItemIndexRole).toULongLong();
    const auto valueText = [this](const std::optional<FieldValue>& value) {
        // A missing value and a database null are shown alike, as "空".
        return !value || value->isNull() ? QStringLiteral("空") : m_dataText.decode(recalc::exactText(*value));
    };
    for (const recalc::CellChange& cell : m_items.at(index).wrongCells)
        m_cellModel->appendRow({textItem(QString::fromStdString(cell.table)),
                                textItem(m_dataText.decode(cell.row.text())),
                                textItem(QString::fromStdString(cell.column)),
                                textItem(valueText(cell.before) + QStringLiteral(" → ") + valueText(cell.after))});
}

std::vector<run::Engine::ListedKey> AuditWindow::selectedItems() const
{
    std::vector<run::Engine::ListedKey> selected;
    // Asking for the kind column gives one index per selected row, and the one that carries the
    // item's position. Kind and key are copied, so the result stays valid when showItems replaces
    // m_items.
    for (const QModelIndex& row : m_itemList->selectionModel()->selectedRows(KindColumn)) {
        const run::ItemSummary& item = m_items.at(row.data(kItemIndexRole).toULongLong());
        selected.emplace_back(item.kind, item.key);
    }
    return selected;
}

void AuditWindow::closeEvent(QCloseEvent* event)
{
    if (!busy()) {
        event->accept();
        return;
    }
    // The work ends after its current item; the window closes then.
    m_stop = true;
    // workFinished reads this as its last step and calls close again, which is accepted because
    // the thread has been joined by then.
    m_closeAfterWork = true;
    event->ignore();
}

} // namespace tallyfix::ui
