/*
 * Serves one run's journaled cells to a Qt view as a read-only table. Choosing a run or a sort
 * order resets the model: the cells are counted at once, while their rows stay unread. When the
 * view asks data() for a cell, cellAt() takes the row from the page cache, which queries the
 * journal only if that row's page is not held. Count, run and order change together in read(), so
 * the rows the view sees belong to one query.
 */
#include "ui/history/RunCellsModel.h"

#include "recalc/ValueText.h"
#include "ui/history/HistoryText.h"

#include <limits>

namespace tallyfix::ui {

namespace {

// Up to 16 pages of 500 rows stay in memory, 8000 cells. Row 1234 lies on page 2, read from offset
// 1000, at position 234.
constexpr int64_t kPageSize = 500;
constexpr size_t kPagesKept = 16;

// Values has no case here, so it falls through to the order written, as does a column outside the
// enum such as -1.
journal::CellOrder orderOf(int column)
{
    switch (column) {
    case RunCellsModel::Table: return journal::CellOrder::Table;
    case RunCellsModel::Row: return journal::CellOrder::Row;
    case RunCellsModel::Field: return journal::CellOrder::Column;
    case RunCellsModel::State: return journal::CellOrder::State;
    }
    return journal::CellOrder::Written;
}

} // namespace

RunCellsModel::RunCellsModel(journal::Journal& journal, const DataText& text, QObject* parent)
    : QAbstractTableModel(parent), m_journal(journal), m_text(text), m_pages(kPageSize, kPagesKept)
{
}

void RunCellsModel::setRun(int64_t run)
{
    m_run = run;
    read();
}

void RunCellsModel::sort(int column, Qt::SortOrder order)
{
    m_sort = {orderOf(column), order == Qt::DescendingOrder};
    read();
}

void RunCellsModel::read()
{
    beginResetModel();
    m_count = m_run ? m_journal.cellCount(m_run) : 0;
    // Run and sort are captured by value, so each page is read with the settings the count was
    // taken for. Setting the reader also empties the cache; without that, rows of the previous run
    // or order would still be shown.
    m_pages.setReader([this, run = m_run, sort = m_sort](int64_t offset, int64_t limit) {
        return m_journal.cellPage(run, sort, offset, limit);
    });
    endResetModel();
}

const journal::JournalCell* RunCellsModel::cellAt(int row) const
{
    // A row outside the count returns before any page is read. The pointer is into a cached page:
    // it holds until that page is dropped for newer ones or read() runs again, so don't keep it.
    return row >= 0 && row < m_count ? m_pages.row(row) : nullptr;
}

int RunCellsModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(std::min<int64_t>(m_count, std::numeric_limits<int>::max()));
}

int RunCellsModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant RunCellsModel::data(const QModelIndex& index, int role) const
{
    if (role != Qt::DisplayRole)
        return {};
    const journal::JournalCell* cell = cellAt(index.row());
    return cell ? QVariant(cellText(*cell, index.column())) : QVariant();
}

// A value the run wrote without reading it first shows its value before as "?".
QString RunCellsModel::cellText(const journal::JournalCell& cell, int column) const
{
    const recalc::CellChange& change = cell.change;
    switch (column) {
    case Table: return QString::fromStdString(change.table);
    case Row: return m_text.decode(change.row.text());
    case Field: return QString::fromStdString(change.column);
    case Values:
        return m_text.decode(change.before ? recalc::exactText(*change.before) : std::string("?"))
               + QStringLiteral(" → ") + m_text.decode(recalc::exactText(change.after));
    case State: return cellStateCaption(cell);
    }
    return {};
}

QVariant RunCellsModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (role != Qt::DisplayRole || orientation != Qt::Horizontal)
        return QAbstractTableModel::headerData(section, orientation, role);
    // In the order of the Column enum, which also sizes the array: a column added without a title
    // here would leave a null pointer.
    static const char* const titles[ColumnCount] = {"資料表", "列鍵", "欄位", "原值 → 新值", "狀態"};
    return section >= 0 && section < ColumnCount ? QString::fromUtf8(titles[section]) : QVariant();
}

} // namespace tallyfix::ui
