/*
 * Lists the journal's runs that match a query as a read-only Qt table. A reload counts the
 * matching runs and empties the page cache; after that, runAt() brings in pages as the view, or a
 * search by id, reaches their rows. The query is shared state: the count and every page read use
 * it, so changing it has to be followed by a reload.
 */
#include "ui/history/RunListModel.h"

#include "ui/history/HistoryText.h"

#include <limits>

namespace tallyfix::ui {

namespace {

// Up to 16 pages of 200 rows are kept, 3200 runs. Row 450 is on page 2, read from offset 400.
constexpr int64_t kPageSize = 200;
constexpr size_t kPagesKept = 16;

} // namespace

RunListModel::RunListModel(journal::Journal& journal, const DataText& text, journal::RunQuery query,
                           QObject* parent)
    : QAbstractTableModel(parent), m_journal(journal), m_text(text), m_query(std::move(query)),
      m_pages(kPageSize, kPagesKept)
{
    reload();
}

void RunListModel::setFilter(const std::string& command, const std::string& outcome)
{
    // Only these two fields are replaced; the rest of the query stays as the constructor got it.
    // Both are set before the single reload, so no page is read with half a filter.
    m_query.command = command;
    m_query.outcome = outcome;
    reload();
}

void RunListModel::reload()
{
    beginResetModel();
    m_count = m_journal.runCount(m_query);
    // The reader looks at m_query when a page is wanted, not when it is set. A query changed
    // without a reload would mix new pages with the old count.
    m_pages.setReader([this](int64_t offset, int64_t limit) { return m_journal.runPage(m_query, offset, limit); });
    endResetModel();
}

const journal::RunSummary* RunListModel::runAt(int row) const
{
    // Points into a cached page, so it is valid only until that page is dropped or the list
    // reloaded; another runAt() call can be enough.
    return row >= 0 && row < m_count ? m_pages.row(row) : nullptr;
}

// Newest first: run `id` sits after every listed run newer than it.
int RunListModel::rowOf(int64_t id) const
{
    // Walks from the newest run and reads pages on the way, so an old run costs a read for each
    // page not yet cached. With ids 9, 7, 4 listed, 7 gives row 1, while 5 stops at 4 with -1,
    // since nothing further down can match. A row that can't be read ends the search too.
    for (int row = 0; row < rowCount(); ++row) {
        const journal::RunSummary* run = runAt(row);
        if (!run || run->id < id)
            return -1;
        if (run->id == id)
            return row;
    }
    return -1;
}

int RunListModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(std::min<int64_t>(m_count, std::numeric_limits<int>::max()));
}

int RunListModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant RunListModel::data(const QModelIndex& index, int role) const
{
    // Other roles return before the run is looked up, so they cause no page read.
    if (role != Qt::DisplayRole && role != Qt::TextAlignmentRole)
        return {};
    const journal::RunSummary* run = runAt(index.row());
    if (!run)
        return {};
    if (role == Qt::TextAlignmentRole)
        return index.column() == Id || index.column() == Cells ? QVariant(Qt::AlignRight | Qt::AlignVCenter)
                                                               : QVariant();
    return cellText(*run, index.column());
}

QString RunListModel::cellText(const journal::RunSummary& run, int column) const
{
    switch (column) {
    case Id: return QString::number(run.id);
    case Started: return localTime(run.started);
    case Ended: return localTime(run.ended);
    case Account: return QString::fromStdString(run.info.account);
    case Program: return QString::fromStdString(run.info.program);
    case Command: return commandCaption(run.info.command);
    case Item: return m_text.decode(run.info.item);
    case Cells: return QString::number(run.valuesChanged);
    case Outcome: return outcomeCaption(run);
    }
    return {};
}

QVariant RunListModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (role != Qt::DisplayRole || orientation != Qt::Horizontal)
        return QAbstractTableModel::headerData(section, orientation, role);
    static const char* const titles[ColumnCount] = {"編號", "開始", "結束", "帳號", "程式", "指令", "項目", "儲存格", "結果"};
    return section >= 0 && section < ColumnCount ? QString::fromUtf8(titles[section]) : QVariant();
}

} // namespace tallyfix::ui
