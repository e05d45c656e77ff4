#pragma once
// The table model behind the data grid: the rows and fields of the cache a
// data source links to, read in place (rows are never copied), following the
// cache's opens, closes, edits, posts and moves by itself.

#include "data/ClientDataSet.h"
#include "data/DataSet.h"
#include "data/DataSource.h"
#include "ui/DataText.h"

#include <QAbstractTableModel>

#include <string>

namespace tallyfix::ui {

class DBGridModel : public QAbstractTableModel, private DataSetObserver {
    Q_OBJECT

public:
    explicit DBGridModel(QObject* parent = nullptr);
    ~DBGridModel() override;

    // Shows the data set of source; a source without a cache shows the closed grid.
    void setDataSource(TDataSource* source);

    // The encoding cells are shown and typed in; the locale's until set. The
    // model keeps the pointer: the object must outlive it.
    void setDataText(const DataText* dataText);

    // While a command runs the grid stays as it was, whatever the command
    // does to the cache (it keeps its row and column counts, and no row
    // repaints); resuming shows the cache as it is then.
    void suspendFollowing();
    void resumeFollowing();

    // The cache while it is open, else nullptr.
    TClientDataSet* openDataSet() const;
    // The field shown in a column of the open cache, else nullptr.
    TField* fieldAt(int column) const;
    // The cache's current row, -1 when closed or without rows.
    int currentRow() const;

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    // Editing a cell edits the cache only: the row becomes current, is put
    // into editing and the field takes the typed text. Errors are shown by
    // the error display of the event loop.
    bool setData(const QModelIndex& index, const QVariant& value, int role) override;

signals:
    // The columns were built again (open, close, a field moved, rows added or removed).
    void columnsRebuilt();
    // Another row of the cache became current.
    void currentRowMoved(int row);

private:
    void dataSetEvent(DataEvent event) override;
    void rebuild();
    void rowChanged(int row);
    // The value a cell shows: the row being edited shows its pending values.
    FieldValue cellValue(const TClientDataSet& cache, int row, const TField& field) const;

    TDataSet* m_dataSet = nullptr;
    TClientDataSet* m_cache = nullptr;
    int m_indicatorRow = -1;
    DataText m_defaultDataText;
    const DataText* m_dataText = &m_defaultDataText;
    bool m_suspended = false;
    int m_shownRows = 0;
    int m_shownColumns = 0;
};

} // namespace tallyfix::ui
