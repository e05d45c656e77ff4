#pragma once
// The cells one run of the change journal wrote, read a page at a time as
// the view shows them: 資料表, 列鍵, 欄位, 原值 → 新值, 狀態; in the order
// written, or sorted by a column (the values are not sorted by).

#include "journal/Journal.h"
#include "ui/DataText.h"
#include "ui/history/PageCache.h"

#include <QAbstractTableModel>

namespace tallyfix::ui {

class RunCellsModel : public QAbstractTableModel {
public:
    enum Column { Table, Row, Field, Values, State, ColumnCount };

    // `journal` and `text` outlive the model; run 0 shows no cells.
    RunCellsModel(journal::Journal& journal, const DataText& text, QObject* parent = nullptr);

    void setRun(int64_t run);
    int64_t run() const noexcept { return m_run; }
    // The cell shown at `row`, or nullptr.
    const journal::JournalCell* cellAt(int row) const;

    int64_t pagesRead() const noexcept { return m_pages.pagesRead(); }

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    // The Values column sorts back to the order written.
    void sort(int column, Qt::SortOrder order = Qt::AscendingOrder) override;

private:
    void read();
    QString cellText(const journal::JournalCell& cell, int column) const;

    journal::Journal& m_journal;
    const DataText& m_text;
    int64_t m_run = 0;
    int64_t m_count = 0;
    journal::CellSort m_sort;
    mutable PageCache<journal::JournalCell> m_pages;
};

} // namespace tallyfix::ui
