#include "data/ClientDataSet.h"

#include "data/Exception.h"

#include <algorithm>
#include <cstring>
#include <strings.h>

namespace tallyfix {

TClientDataSet::TClientDataSet(std::string name, const TComponentList* owner)
    : TDataSet(std::move(name)), m_owner(owner)
{
}

TClientDataSet::~TClientDataSet() = default;

void TClientDataSet::setCommandText(const std::string& text)
{
    if (text == m_commandText)
        return;
    m_commandText = text;
    if (text.empty())
        m_params.clear();
    else
        m_params.rebuild(parseParameterMarkers(text).names);
}

TParam& TClientDataSet::ParamByName(const std::string& name)
{
    if (TParam* param = m_params.FindParam(name))
        return *param;
    throw EDatabaseError(prefixed(Name(), format("Parameter '%s' not found", name.c_str())));
}

// ---- open and close ----------------------------------------------------------

void TClientDataSet::doOpen()
{
    TComponent* component = m_owner ? m_owner->find(ProviderName) : nullptr;
    auto* provider = dynamic_cast<TDataSetProvider*>(component);
    if (!provider)
        throw EDatabaseError(prefixed(Name(), "Missing data provider or data packet"));

    DataPacket packet = provider->getRecords(m_commandText, m_params);
    m_provider = provider;
    try {
        if (hasPersistentFields())
            bindPersistentFields(packet);
        else
            buildFields(packet);
    } catch (...) {
        for (const auto& field : persistentFields())
            field->FieldNo = -1;
        dropBuiltFields();
        throw;
    }
    m_columns = std::move(packet.columns);
    m_rows.clear();
    m_rows.reserve(packet.rows.size());
    for (auto& values : packet.rows)
        m_rows.push_back(Row{std::move(values), {}, {}, false});
    sortRows(packet.order);
    m_current = m_rows.empty() ? -1 : 0;
    m_modified = false;
    setEof(m_rows.empty());
}

void TClientDataSet::bindPersistentFields(const DataPacket& packet)
{
    for (const auto& field : persistentFields()) {
        int index = -1;
        for (size_t i = 0; i < packet.columns.size(); ++i)
            if (strcasecmp(packet.columns[i].name.c_str(), field->FieldName().c_str()) == 0) {
                index = static_cast<int>(i);
                break;
            }
        if (index < 0)
            throw EDatabaseError(prefixed(
                Name(), format("Field '%s' not found", field->displayName().c_str())));
        const PacketColumn& column = packet.columns[static_cast<size_t>(index)];
        if (!sameTypeClass(field->DataType(), column.type))
            throw EDatabaseError(prefixed(
                Name(), format("Type mismatch for field '%s', expecting: %s actual: %s",
                               field->displayName().c_str(), fieldTypeName(field->DataType()),
                               fieldTypeName(column.type))));
        if (field->DataType() == FieldType::String && !field->ReadOnly && column.size > 0
            && column.size < field->Size)
            field->Size = column.size;
        field->FieldNo = index;
    }
}

void TClientDataSet::buildFields(const DataPacket& packet)
{
    dropBuiltFields();
    for (size_t i = 0; i < packet.columns.size(); ++i) {
        const PacketColumn& column = packet.columns[i];
        TField& field = addBuiltField(makeField(column.name, column.type, column.size));
        field.FieldNo = static_cast<int>(i);
        field.Required = column.required;
        field.ReadOnly = column.readOnly;
    }
}

namespace {

// Nulls first, numbers by value, texts by their bytes.
int compareValues(const FieldValue& a, const FieldValue& b)
{
    if (a.isNull() || b.isNull())
        return a.isNull() == b.isNull() ? 0 : (a.isNull() ? -1 : 1);
    if (a.isNumber() && b.isNumber()) {
        const double x = a.toDouble();
        const double y = b.toDouble();
        return x < y ? -1 : (y < x ? 1 : 0);
    }
    if (a.kind() == ValueKind::String && b.kind() == ValueKind::String)
        return a.text().compare(b.text()) < 0 ? -1 : (a.text() == b.text() ? 0 : 1);
    return 0;
}

} // namespace

void TClientDataSet::sortRows(const std::vector<std::pair<int, bool>>& order)
{
    if (order.empty())
        return;
    // Stable: rows with equal keys keep the order the database returned.
    std::stable_sort(m_rows.begin(), m_rows.end(), [&order](const Row& a, const Row& b) {
        for (const auto& [column, descending] : order) {
            const int c = compareValues(a.values[static_cast<size_t>(column)],
                                        b.values[static_cast<size_t>(column)]);
            if (c != 0)
                return descending ? c > 0 : c < 0;
        }
        return false;
    });
}

void TClientDataSet::doClose()
{
    m_rows.clear();
    m_columns.clear();
    m_current = -1;
    m_editBuffer = Row{};
    m_modified = false;
    m_inserting = false;
    for (const auto& field : persistentFields())
        field->FieldNo = -1;
    dropBuiltFields();
    if (m_provider)
        m_provider->reset();
    m_provider = nullptr;
}

// ---- reading and moving ------------------------------------------------------

void TClientDataSet::checkActive() const
{
    if (!Active())
        throw EDatabaseError(prefixed(Name(), "Cannot perform this operation on a closed dataset"));
}

int TClientDataSet::RecordCount() const
{
    checkActive();
    return static_cast<int>(m_rows.size());
}

void TClientDataSet::Next()
{
    checkActive();
    endPendingEdit();
    if (Eof())
        return;
    if (m_current + 1 < static_cast<int>(m_rows.size())) {
        ++m_current;
        notify(DataEvent::Scrolled);
    } else {
        setEof(true);
    }
}

void TClientDataSet::moveTo(int row)
{
    checkActive();
    if (row < 0 || row >= static_cast<int>(m_rows.size()) || row == m_current)
        return;
    endPendingEdit();
    m_current = row;
    setEof(false);
    notify(DataEvent::Scrolled);
}

FieldValue TClientDataSet::valueAt(int row, const TField& field) const
{
    if (row < 0 || row >= static_cast<int>(m_rows.size()) || field.FieldNo < 0)
        return {};
    const Row& source = (row == m_current && State() != DataSetState::Browse) ? m_editBuffer
                                                                              : m_rows[static_cast<size_t>(row)];
    return source.values[static_cast<size_t>(field.FieldNo)];
}

FieldValue TClientDataSet::fieldData(const TField& field) const
{
    return valueAt(m_current, field);
}

// ---- editing -----------------------------------------------------------------

void TClientDataSet::Edit()
{
    checkActive();
    if (State() == DataSetState::Edit || State() == DataSetState::Insert)
        return;
    if (m_rows.empty()) {
        Insert();
        return;
    }
    m_editBuffer = m_rows[static_cast<size_t>(m_current)];
    m_editBuffer.changed.assign(m_columns.size(), false);
    m_modified = false;
    setState(DataSetState::Edit);
}

void TClientDataSet::Insert()
{
    checkActive();
    endPendingEdit();
    const int position = m_current < 0 ? 0 : m_current;
    m_rows.insert(m_rows.begin() + position,
                  Row{std::vector<FieldValue>(m_columns.size()), {}, {}, false});
    m_current = position;
    m_editBuffer = m_rows[static_cast<size_t>(position)];
    m_editBuffer.changed.assign(m_columns.size(), false);
    m_modified = false;
    m_inserting = true;
    setEof(false);
    notify(DataEvent::RowsChanged);
    setState(DataSetState::Insert);
}

void TClientDataSet::checkEditing() const
{
    if (State() != DataSetState::Edit && State() != DataSetState::Insert)
        throw EDatabaseError(prefixed(Name(), "Dataset not in edit or insert mode"));
}

void TClientDataSet::checkFieldWrite(const TField&)
{
    checkEditing();
}

void TClientDataSet::storeFieldData(TField& field, FieldValue value)
{
    if (field.FieldNo < 0)
        return;
    const auto column = static_cast<size_t>(field.FieldNo);
    m_editBuffer.values[column] = std::move(value);
    m_editBuffer.changed[column] = true;
    m_modified = true;
    notify(DataEvent::RecordChanged);
}

void TClientDataSet::Post()
{
    checkEditing();
    for (TField* field : Fields())
        if (field->Required && !field->ReadOnly && field->isNull())
            throw EDatabaseError(format("Field '%s' must have a value", field->displayName().c_str()));

    Row& row = m_rows[static_cast<size_t>(m_current)];
    if (!m_inserting) {
        // The change log keeps the values as first read, however often the
        // row is edited again, and every column any edit gave a new value.
        if (!row.logged) {
            row.original = row.values;
            row.changed.assign(m_columns.size(), false);
            row.logged = true;
        }
        for (size_t i = 0; i < m_columns.size(); ++i)
            if (m_editBuffer.changed[i])
                row.changed[i] = true;
    }
    row.values = std::move(m_editBuffer.values);
    m_editBuffer = Row{};
    m_modified = false;
    m_inserting = false;
    setState(DataSetState::Browse);
    notify(DataEvent::RecordChanged);
}

void TClientDataSet::Cancel()
{
    if (State() != DataSetState::Edit && State() != DataSetState::Insert)
        return;
    if (m_inserting) {
        m_rows.erase(m_rows.begin() + m_current);
        if (m_current >= static_cast<int>(m_rows.size()))
            m_current = static_cast<int>(m_rows.size()) - 1;
        m_inserting = false;
        notify(DataEvent::RowsChanged);
    }
    m_editBuffer = Row{};
    m_modified = false;
    setState(DataSetState::Browse);
    notify(DataEvent::RecordChanged);
}

void TClientDataSet::endPendingEdit()
{
    if (State() != DataSetState::Edit && State() != DataSetState::Insert)
        return;
    if (m_modified)
        Post();
    else
        Cancel();
}

void TClientDataSet::Delete()
{
    checkActive();
    if (State() != DataSetState::Browse) {
        Cancel();
        if (m_inserting)
            return;
    }
    if (m_current < 0)
        return;
    // Deleting lives in the cache only: the row is gone, nothing is logged.
    m_rows.erase(m_rows.begin() + m_current);
    if (m_current >= static_cast<int>(m_rows.size()))
        m_current = static_cast<int>(m_rows.size()) - 1;
    setEof(m_rows.empty());
    notify(DataEvent::RowsChanged);
}

// ---- write-back --------------------------------------------------------------

int TClientDataSet::ChangeCount() const noexcept
{
    return static_cast<int>(
        std::count_if(m_rows.begin(), m_rows.end(), [](const Row& row) { return row.logged; }));
}

int TClientDataSet::ApplyUpdates(int maxErrors)
{
    checkActive();
    endPendingEdit();
    m_applyErrors.clear();
    std::vector<Row*> logged;
    for (Row& row : m_rows)
        if (row.logged)
            logged.push_back(&row);
    if (logged.empty())
        return 0;

    std::vector<ChangedRow> changes;
    changes.reserve(logged.size());
    for (const Row* row : logged)
        changes.push_back(ChangedRow{row->original, row->changed, row->values});
    m_applyErrors = m_provider->applyUpdates(m_columns, changes, maxErrors);
    if (m_applyErrors.empty())
        for (Row* row : logged) {
            row->logged = false;
            row->original.clear();
            row->changed.clear();
        }
    return static_cast<int>(m_applyErrors.size());
}

} // namespace tallyfix
