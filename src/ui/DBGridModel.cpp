/*
 * Serves the cells straight from the cache and turns the cache's events into model signals. Reads
 * pass through openDataSet(), which gives nullptr while the cache is closed or the model
 * suspended, so cells then come out blank and the row and column counts have fallbacks. setData()
 * writes to the cache; dataSetEvent() answers changes of shape with a full reset, and others with
 * signals for the one or two rows concerned. columnsRebuilt and currentRowMoved tell the grid to
 * catch up.
 */
#include "ui/DBGridModel.h"

#include "data/Exception.h"
#include "ui/ErrorDisplay.h"

#include "ui/DataText.h"

namespace tallyfix::ui {

namespace {

bool isNumberField(const TField& field)
{
    return isNumber(field.DataType());
}

// The indicator marks of the current row: browsing, editing, inserting.
QString indicatorMark(DataSetState state)
{
    switch (state) {
    case DataSetState::Edit:
        return QStringLiteral("I");
    case DataSetState::Insert:
        return QStringLiteral("*");
    default:
        return QStringLiteral("\u25B6");
    }
}

} // namespace

DBGridModel::DBGridModel(QObject* parent) : QAbstractTableModel(parent) {}

DBGridModel::~DBGridModel()
{
    // The stored pointer is used here, so the data set must still exist when the model is
    // destroyed.
    if (m_dataSet)
        m_dataSet->removeObserver(this);
}

void DBGridModel::setDataSource(TDataSource* source)
{
    if (m_dataSet)
        m_dataSet->removeObserver(this);
    m_dataSet = source ? source->DataSet() : nullptr;
    // A data set of another class is observed too, but leaves m_cache null and the grid closed.
    m_cache = dynamic_cast<TClientDataSet*>(m_dataSet);
    if (m_dataSet)
        m_dataSet->addObserver(this);
    rebuild();
}

// While suspended the cache belongs to the running command (on a thread of
// its own): nothing here reads it then.
TClientDataSet* DBGridModel::openDataSet() const
{
    if (m_suspended)
        return nullptr;
    return (m_cache && m_cache->Active()) ? m_cache : nullptr;
}

TField* DBGridModel::fieldAt(int column) const
{
    const TClientDataSet* cache = openDataSet();
    if (!cache || column < 0 || column >= cache->FieldCount())
        return nullptr;
    return cache->Fields()[static_cast<size_t>(column)];
}

int DBGridModel::currentRow() const
{
    const TClientDataSet* cache = openDataSet();
    return cache ? cache->RecNo() : -1;
}

int DBGridModel::rowCount(const QModelIndex& parent) const
{
    if (parent.isValid())
        return 0;
    if (m_suspended)
        return m_shownRows;
    const TClientDataSet* cache = openDataSet();
    // A closed or empty cache still shows one blank row.
    return cache ? std::max(1, cache->RecordCount()) : 1;
}

int DBGridModel::columnCount(const QModelIndex& parent) const
{
    if (parent.isValid())
        return 0;
    if (m_suspended)
        return m_shownColumns;
    const TClientDataSet* cache = openDataSet();
    // A closed cache shows one blank column.
    return cache ? std::max(1, cache->FieldCount()) : 1;
}

FieldValue DBGridModel::cellValue(const TClientDataSet& cache, int row, const TField& field) const
{
    // The field holds the pending value, valueAt() the stored one: with row 3 in editing, row 3 is
    // read from the field and row 4 from the cache.
    if (row == cache.RecNo() && cache.State() != DataSetState::Browse)
        return field.value();
    return cache.valueAt(row, field);
}

QVariant DBGridModel::data(const QModelIndex& index, int role) const
{
    const TClientDataSet* cache = openDataSet();
    const TField* field = fieldAt(index.column());
    // An empty cache can still have fields, so its blank row 0 is caught by the row test.
    if (!cache || !field || index.row() >= cache->RecordCount())
        return {};
    switch (role) {
    case Qt::DisplayRole:
    case Qt::EditRole:
        try {
            return m_dataText->decode(valueText(cellValue(*cache, index.row(), *field)));
        } catch (const std::exception&) {
            return {};  // painting never raises; a bad row shows as blank
        }
    case Qt::TextAlignmentRole:
        return QVariant::fromValue(Qt::AlignVCenter
                                   | (isNumberField(*field) ? Qt::AlignRight : Qt::AlignLeft));
    default:
        return {};
    }
}

QVariant DBGridModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation == Qt::Vertical) {
        if (role == Qt::DisplayRole && openDataSet() && section == currentRow())
            return indicatorMark(m_cache->State());
        if (role == Qt::TextAlignmentRole)
            return QVariant::fromValue(Qt::AlignCenter);
        return {};
    }
    const TField* field = fieldAt(section);
    if (role == Qt::DisplayRole)
        return field ? QString::fromStdString(field->displayName()) : QString();
    if (role == Qt::TextAlignmentRole)
        return QVariant::fromValue(Qt::AlignVCenter | Qt::AlignLeft);
    return {};
}

Qt::ItemFlags DBGridModel::flags(const QModelIndex& index) const
{
    Qt::ItemFlags flags = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    const TField* field = fieldAt(index.column());
    if (field && !field->ReadOnly)
        flags |= Qt::ItemIsEditable;
    return flags;
}

bool DBGridModel::setData(const QModelIndex& index, const QVariant& value, int role)
{
    TClientDataSet* cache = openDataSet();
    TField* field = fieldAt(index.column());
    if (role != Qt::EditRole || !cache || !field)
        return false;
    bool stored = false;
    // The text is encoded before the cache is touched: one that cannot be encoded throws while the
    // current row and its state are as they were. stored is set last, since handleEvent() swallows
    // the error and false is then the caller's only sign of it.
    handleEvent([&] {
        const std::string text =
            m_dataText->encode(value.toString(), QString::fromStdString(field->displayName()));
        if (index.row() < cache->RecordCount() && index.row() != cache->RecNo())
            cache->moveTo(index.row());
        cache->Edit();
        field->setText(text);
        stored = true;
    });
    return stored;
}

void DBGridModel::setDataText(const DataText* dataText)
{
    // Never null: data() and setData() dereference it unchecked.
    m_dataText = dataText ? dataText : &m_defaultDataText;
    rebuild();
}

void DBGridModel::suspendFollowing()
{
    if (m_suspended)
        return;
    // Counted before the flag is set; afterwards rowCount() and columnCount() return these very
    // members.
    m_shownRows = rowCount();
    m_shownColumns = columnCount();
    m_suspended = true;
}

void DBGridModel::resumeFollowing()
{
    if (!m_suspended)
        return;
    // Cleared before rebuild(), whose currentRow() would otherwise be -1. The reset makes up for
    // the events dropped meanwhile.
    m_suspended = false;
    rebuild();
}

void DBGridModel::dataSetEvent(DataEvent event)
{
    // Events caused by the running command arrive on its thread, where the view must not be
    // signalled.
    if (m_suspended)
        return;
    switch (event) {
    case DataEvent::Opened:
    case DataEvent::Closed:
    case DataEvent::RowsChanged:
    case DataEvent::FieldsMoved:
        rebuild();
        break;
    case DataEvent::RecordChanged:
        rowChanged(currentRow());
        break;
    case DataEvent::StateChanged:
        // A cancelled edit shows the row's stored values again.
        rowChanged(currentRow());
        [[fallthrough]];
    case DataEvent::Scrolled: {
        // Both the row losing the mark and the row gaining it are repainted: a move from 2 to 5
        // signals headers 2 and 5, then currentRowMoved(5). The old row may lie past the end by
        // now, hence the check against rowCount().
        const int previous = m_indicatorRow;
        m_indicatorRow = currentRow();
        if (previous >= 0 && previous != m_indicatorRow && previous < rowCount())
            emit headerDataChanged(Qt::Vertical, previous, previous);
        if (m_indicatorRow >= 0)
            emit headerDataChanged(Qt::Vertical, m_indicatorRow, m_indicatorRow);
        if (event == DataEvent::Scrolled && m_indicatorRow >= 0)
            emit currentRowMoved(m_indicatorRow);
        break;
    }
    }
}

void DBGridModel::rebuild()
{
    beginResetModel();
    m_indicatorRow = currentRow();
    endResetModel();
    // Only after the reset do the header's sections match the new columns, and the grid resizes
    // them in answer to this signal.
    emit columnsRebuilt();
}

void DBGridModel::rowChanged(int row)
{
    if (row < 0 || row >= rowCount())
        return;
    emit dataChanged(index(row, 0), index(row, columnCount() - 1));
}

} // namespace tallyfix::ui
