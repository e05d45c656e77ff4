/*
 * Keeps fetched rows in memory, lets them be read and edited, and hands the changed ones back to a
 * provider. Opening streams the rows through Loader into packed bytes in an arena, and m_rows
 * holds a pointer to each row's bytes. An edit works on decoded copies in m_editValues until
 * Post() encodes them again, after saving the first-read values of the edited columns in m_log.
 * ApplyUpdates() builds old and new rows from that log and empties it once no errors are reported.
 * Encoding and decoding go by the size of m_columns, so it must be set first.
 */
#include "data/ClientDataSet.h"

#include "data/BusyIndicator.h"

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

// Stores the provider's rows as they are fetched.
class TClientDataSet::Loader : public PacketSink {
public:
    explicit Loader(TClientDataSet& cache) : m_cache(cache) {}
    // Has to come before the first addRow(): it sets m_columns, which encodeRow() goes by, and
    // empties the row store.
    void columns(const std::vector<PacketColumn>& columns) override { m_cache.takeColumns(columns); }
    void addRow(const std::vector<ValueView>& values) override
    {
        m_cache.m_rows.push_back(Row{m_cache.encodeRow(values), -1});
    }

private:
    TClientDataSet& m_cache;
};

void TClientDataSet::doOpen()
{
    TComponent* component = m_owner ? m_owner->find(ProviderName) : nullptr;
    // No owner and a component of another type both end as a null pointer here, so one test covers
    // them.
    auto* provider = dynamic_cast<TDataSetProvider*>(component);
    if (!provider)
        throw EDatabaseError(prefixed(Name(), "Missing data provider or data packet"));

    Loader loader(*this);
    DataPacket packet;
    try {
        packet = provider->getRecords(m_commandText, m_params, loader);
    } catch (...) {
        // The failure may come after some columns were bound or some rows stored, so what the
        // loader filled is undone: the fields go back to unbound, and the rows go before the arena
        // they point into.
        for (const auto& field : persistentFields())
            field->FieldNo = -1;
        dropBuiltFields();
        m_rows = {};
        m_arena.clear();
        m_columns.clear();
        throw;
    }
    m_provider = provider;
    m_rows.shrink_to_fit();
    sortRows(packet.order);
    m_current = m_rows.empty() ? -1 : 0;
    m_modified = false;
    setEof(m_rows.empty());
}

void TClientDataSet::takeColumns(const std::vector<PacketColumn>& columns)
{
    if (hasPersistentFields())
        bindPersistentFields(columns);
    else
        buildFields(columns);
    m_columns = columns;
    m_rows.clear();
    m_log.clear();
    m_arena.clear();
}

void TClientDataSet::bindPersistentFields(const std::vector<PacketColumn>& columns)
{
    // For each field the first column of the same name, ignoring case, is taken. Columns no field
    // asks for are still stored with each row.
    for (const auto& field : persistentFields()) {
        int index = -1;
        for (size_t i = 0; i < columns.size(); ++i)
            if (strcasecmp(columns[i].name.c_str(), field->FieldName().c_str()) == 0) {
                index = static_cast<int>(i);
                break;
            }
        if (index < 0)
            throw EDatabaseError(prefixed(
                Name(), format("Field '%s' not found", field->displayName().c_str())));
        const PacketColumn& column = columns[static_cast<size_t>(index)];
        if (!sameTypeClass(field->DataType(), column.type))
            throw EDatabaseError(prefixed(
                Name(), format("Type mismatch for field '%s', expecting: %s actual: %s",
                               field->displayName().c_str(), fieldTypeName(field->DataType()),
                               fieldTypeName(column.type))));
        // A writable text field shrinks to a narrower column: a Size of 40 over a column of 30
        // becomes 30, while a column of 60 leaves it at 40.
        if (field->DataType() == FieldType::String && !field->ReadOnly && column.size > 0
            && column.size < field->Size)
            field->Size = column.size;
        field->FieldNo = index;
    }
}

void TClientDataSet::buildFields(const std::vector<PacketColumn>& columns)
{
    dropBuiltFields();
    for (size_t i = 0; i < columns.size(); ++i) {
        const PacketColumn& column = columns[i];
        TField& field = addBuiltField(makeField(column.name, column.type, column.size));
        field.FieldNo = static_cast<int>(i);
        field.Required = column.required;
        field.ReadOnly = column.readOnly;
    }
}

// ---- the row store -----------------------------------------------------------

namespace {

// The kind byte of an encoded value.
enum class Tag : unsigned char { Null, Integer, Double, String };
// Texts shorter than this have a one-byte length; longer ones this marker
// and a four-byte length.
constexpr size_t longTextMarker = 0xFF;
// Rows go into blocks of this size (a larger row gets a block of its own).
constexpr size_t arenaBlockSize = size_t{1} << 20;

std::byte* storeBytes(std::byte* out, const void* data, size_t size)
{
    std::memcpy(out, data, size);
    return out + size;
}

// The bytes a value takes encoded.
size_t encodedSize(const ValueView& value)
{
    // Has to agree byte for byte with encodeValue(), which writes into the space allocated from
    // this sum without a check. A text of 10 bytes takes 1 + 1 + 10 = 12, one of 300 takes 1 + 5 +
    // 300 = 306.
    switch (value.kind) {
    case ValueKind::Integer: return 1 + sizeof(int32_t);
    case ValueKind::Double: return 1 + sizeof(double);
    case ValueKind::String:
        return 1 + (value.text.size() < longTextMarker ? 1 : 1 + sizeof(uint32_t)) + value.text.size();
    case ValueKind::Null: break;
    }
    return 1;
}

// The kind byte is the ValueKind's own number, so Tag has to give each kind the same number.
// Numbers are copied in the machine's byte order, which is enough for a store that lives in memory
// only.
std::byte* encodeValue(std::byte* out, const ValueView& value)
{
    *out++ = static_cast<std::byte>(static_cast<Tag>(value.kind));
    switch (value.kind) {
    case ValueKind::Null:
        break;
    case ValueKind::Integer:
        out = storeBytes(out, &value.integer, sizeof value.integer);
        break;
    case ValueKind::Double:
        out = storeBytes(out, &value.number, sizeof value.number);
        break;
    case ValueKind::String:
        if (value.text.size() < longTextMarker) {
            *out++ = static_cast<std::byte>(value.text.size());
        } else {
            *out++ = static_cast<std::byte>(longTextMarker);
            const auto length = static_cast<uint32_t>(value.text.size());
            out = storeBytes(out, &length, sizeof length);
        }
        out = storeBytes(out, value.text.data(), value.text.size());
        break;
    }
    return out;
}

// Reads through a copy, since the packed bytes may not be aligned for T.
template <typename T>
T loadValue(const std::byte* data)
{
    T value;
    std::memcpy(&value, data, sizeof value);
    return value;
}

// The length of a text and where its bytes start.
std::pair<size_t, const std::byte*> textAt(const std::byte* p)
{
    // A first byte of 0 to 254 is the length itself; 255 says that four bytes of length follow, so
    // the text starts 5 bytes on.
    const auto first = static_cast<size_t>(*p);
    if (first < longTextMarker)
        return {first, p + 1};
    return {loadValue<uint32_t>(p + 1), p + 5};
}

// The encoded value after the one starting at p.
const std::byte* skipValue(const std::byte* p)
{
    switch (static_cast<Tag>(*p)) {
    case Tag::Integer: return p + 1 + sizeof(int32_t);
    case Tag::Double: return p + 1 + sizeof(double);
    case Tag::String: {
        const auto [length, bytes] = textAt(p + 1);
        return bytes + length;
    }
    case Tag::Null: break;
    }
    return p + 1;
}

} // namespace

std::byte* TClientDataSet::RowArena::allocate(size_t size)
{
    // When a row does not fit, the rest of the last block is given up: with 100 bytes free, a row
    // of 120 starts a new block. Earlier blocks do not move, so pointers handed out stay valid
    // until clear().
    if (m_blocks.empty() || m_capacity - m_used < size) {
        const size_t capacity = std::max(arenaBlockSize, size);
        m_blocks.push_back(std::make_unique_for_overwrite<std::byte[]>(capacity));
        m_used = 0;
        m_capacity = capacity;
    }
    std::byte* target = m_blocks.back().get() + m_used;
    m_used += size;
    return target;
}

void TClientDataSet::RowArena::clear() noexcept
{
    // Rows and log entries point into these blocks, so none of those pointers may be used after
    // this.
    m_blocks.clear();
    m_used = 0;
    m_capacity = 0;
}

namespace {

// A row shorter than the columns has nulls for the rest.
const ValueView& valueOrNull(const std::vector<ValueView>& values, size_t i)
{
    static constexpr ValueView null{};
    return i < values.size() ? values[i] : null;
}

size_t encodedRowSize(const std::vector<ValueView>& values, size_t columns)
{
    // The count comes from the columns, not from the values: extra values are left out and absent
    // ones are stored as nulls. So each row has the same number of values, which the walks with
    // skipValue() rely on.
    size_t size = 0;
    for (size_t i = 0; i < columns; ++i)
        size += encodedSize(valueOrNull(values, i));
    return size;
}

void encodeRowInto(std::byte* out, const std::vector<ValueView>& values, size_t columns)
{
    for (size_t i = 0; i < columns; ++i)
        out = encodeValue(out, valueOrNull(values, i));
}

// The bytes of a stored row of `columns` values.
size_t storedRowSize(const std::byte* row, size_t columns)
{
    const std::byte* p = row;
    for (size_t i = 0; i < columns; ++i)
        p = skipValue(p);
    return static_cast<size_t>(p - row);
}

} // namespace

std::byte* TClientDataSet::encodeRow(const std::vector<ValueView>& values)
{
    const size_t count = m_columns.size();
    std::byte* const row = m_arena.allocate(encodedRowSize(values, count));
    encodeRowInto(row, values, count);
    return row;
}

std::byte* TClientDataSet::encodeRow(const std::vector<FieldValue>& values)
{
    // The views may refer to texts in `values`, so they are good only while the caller's vector
    // stands. As a member, m_encoding keeps its capacity from row to row.
    m_encoding.clear();
    for (const FieldValue& value : values)
        m_encoding.push_back(viewOf(value));
    return encodeRow(m_encoding);
}

// Nothing else points at a row's bytes (the change log keeps copies of the
// values it needs), so an encoding of the same size may replace them.
void TClientDataSet::storeRow(Row& row, const std::vector<FieldValue>& values)
{
    m_encoding.clear();
    for (const FieldValue& value : values)
        m_encoding.push_back(viewOf(value));
    const size_t count = m_columns.size();
    // Only the total size counts. Changing an integer 5 to 6 overwrites in place; changing "AB" to
    // "ABC" takes new space, and the old bytes stay unused in the arena until it is cleared.
    if (encodedRowSize(m_encoding, count) == storedRowSize(row.values, count))
        encodeRowInto(row.values, m_encoding, count);
    else
        row.values = encodeRow(m_encoding);
}

// ---- the change log ------------------------------------------------------------

namespace {

// A logged original is this two-byte column index followed by the encoded value; an entry's block
// holds `count` of them back to back.
constexpr size_t columnIndexSize = sizeof(uint16_t);

uint16_t loggedColumn(const std::byte* p)
{
    uint16_t column;
    std::memcpy(&column, p, sizeof column);
    return column;
}

} // namespace

size_t TClientDataSet::loggedSize(const LogEntry& entry)
{
    const std::byte* p = entry.originals;
    for (uint32_t i = 0; i < entry.count; ++i)
        p = skipValue(p + columnIndexSize);
    return static_cast<size_t>(p - entry.originals);
}

const std::byte* TClientDataSet::loggedOriginal(const LogEntry& entry, size_t column)
{
    // The result points at the encoded value itself, so callers decode it as column 0. Null says
    // that the column was not logged for this row.
    const std::byte* p = entry.originals;
    for (uint32_t i = 0; i < entry.count; ++i) {
        if (loggedColumn(p) == column)
            return p + columnIndexSize;
        p = skipValue(p + columnIndexSize);
    }
    return nullptr;
}

void TClientDataSet::logOriginals(Row& row, const std::vector<bool>& editChanged)
{
    // The entry is made at the row's first logged edit and found again by index, since m_log may
    // move its entries when it grows.
    if (row.log < 0) {
        m_log.push_back(LogEntry{});
        row.log = static_cast<int>(m_log.size() - 1);
    }
    LogEntry& entry = m_log[static_cast<size_t>(row.log)];
    std::vector<size_t> added;
    // A column already logged is passed over, as the row may hold an edited value by now. A price
    // read as 10, posted as 12 and then as 15, stays logged as 10.
    for (size_t i = 0; i < m_columns.size(); ++i)
        if (editChanged[i] && !loggedOriginal(entry, i))
            added.push_back(i);
    if (added.empty())
        return;
    // The columns logged before, then the new ones as the row holds them now
    // (never edited, so as first read).
    const size_t kept = loggedSize(entry);
    // The views point into the row's present bytes, so this has to run before storeRow()
    // overwrites them. allocate() below leaves those bytes where they are.
    std::vector<ValueView> values;
    size_t size = kept;
    for (const size_t column : added) {
        values.push_back(viewAt(row.values, column));
        size += columnIndexSize + encodedSize(values.back());
    }
    std::byte* const block = m_arena.allocate(size);
    std::byte* out = kept ? storeBytes(block, entry.originals, kept) : block;
    for (size_t i = 0; i < added.size(); ++i) {
        const auto column = static_cast<uint16_t>(added[i]);
        out = storeBytes(out, &column, sizeof column);
        out = encodeValue(out, values[i]);
    }
    entry.originals = block;
    entry.count += static_cast<uint32_t>(added.size());
}

std::vector<bool> TClientDataSet::changedColumns(const LogEntry& entry) const
{
    // Logged means edited, not different: a column set back to its first value still counts as
    // changed.
    std::vector<bool> changed(m_columns.size(), false);
    const std::byte* p = entry.originals;
    for (uint32_t i = 0; i < entry.count; ++i) {
        changed[loggedColumn(p)] = true;
        p = skipValue(p + columnIndexSize);
    }
    return changed;
}

std::vector<FieldValue> TClientDataSet::originalRow(const Row& row) const
{
    // Starts from the present values and puts the logged originals over them: a row now (7, 15)
    // with column 1 logged as 10 gives (7, 10).
    std::vector<FieldValue> values = decodeRow(row.values);
    if (row.log < 0)
        return values;
    const LogEntry& entry = m_log[static_cast<size_t>(row.log)];
    const std::byte* p = entry.originals;
    for (uint32_t i = 0; i < entry.count; ++i) {
        values[loggedColumn(p)] = decodeValue(p + columnIndexSize, 0);
        p = skipValue(p + columnIndexSize);
    }
    return values;
}

ValueView TClientDataSet::viewAt(const std::byte* row, size_t column)
{
    // Columns have no fixed offset, so the walk starts at the row's first byte. A text view refers
    // to the stored bytes and must not be used after storeRow() overwrites them or the arena is
    // cleared.
    const std::byte* p = row;
    for (size_t i = 0; i < column; ++i)
        p = skipValue(p);
    ValueView view;
    switch (static_cast<Tag>(*p)) {
    case Tag::Integer:
        view.kind = ValueKind::Integer;
        view.integer = loadValue<int32_t>(p + 1);
        break;
    case Tag::Double:
        view.kind = ValueKind::Double;
        view.number = loadValue<double>(p + 1);
        break;
    case Tag::String: {
        const auto [length, bytes] = textAt(p + 1);
        view.kind = ValueKind::String;
        view.text = std::string_view(reinterpret_cast<const char*>(bytes), length);
        break;
    }
    case Tag::Null:
        break;
    }
    return view;
}

FieldValue TClientDataSet::decodeValue(const std::byte* row, size_t column)
{
    return valueOf(viewAt(row, column));
}

std::vector<FieldValue> TClientDataSet::decodeRow(const std::byte* row) const
{
    std::vector<FieldValue> values;
    values.reserve(m_columns.size());
    for (size_t i = 0; i < m_columns.size(); ++i)
        values.push_back(decodeValue(row, i));
    return values;
}

namespace {

// Nulls first, numbers by value, texts by their bytes.
int compareValues(const ValueView& a, const ValueView& b)
{
    const bool aNull = a.kind == ValueKind::Null;
    const bool bNull = b.kind == ValueKind::Null;
    if (aNull || bNull)
        return aNull == bNull ? 0 : (aNull ? -1 : 1);
    const auto isNumber = [](const ValueView& v) {
        return v.kind == ValueKind::Integer || v.kind == ValueKind::Double;
    };
    // Every 32-bit integer is exact as a double, so integers and doubles can be compared with each
    // other.
    const auto number = [](const ValueView& v) {
        return v.kind == ValueKind::Integer ? static_cast<double>(v.integer) : v.number;
    };
    if (isNumber(a) && isNumber(b)) {
        const double x = number(a);
        const double y = number(b);
        return x < y ? -1 : (y < x ? 1 : 0);
    }
    if (a.kind == ValueKind::String && b.kind == ValueKind::String) {
        const int c = a.text.compare(b.text);
        return c < 0 ? -1 : (c > 0 ? 1 : 0);
    }
    return 0;
}

} // namespace

void TClientDataSet::sortRows(const std::vector<std::pair<int, bool>>& order)
{
    if (order.empty())
        return;
    // The keys are compared where they are stored, without a copy.
    const auto before = [&order](const Row& a, const Row& b) {
        // The first key that differs decides. With column 0 ascending and column 1 descending, (1,
        // 5) goes before (1, 3), as the tie in column 0 passes to column 1.
        for (const auto& [column, descending] : order) {
            const int c = compareValues(viewAt(a.values, static_cast<size_t>(column)),
                                        viewAt(b.values, static_cast<size_t>(column)));
            if (c != 0)
                return descending ? c > 0 : c < 0;
        }
        return false;
    };
    // The database usually returns the rows in this order already.
    if (std::is_sorted(m_rows.begin(), m_rows.end(), before))
        return;
    // Stable: rows with equal keys keep the order the database returned.
    std::stable_sort(m_rows.begin(), m_rows.end(), before);
}

void TClientDataSet::doClose()
{
    m_rows = {};
    m_log = {};
    m_arena.clear();
    m_columns.clear();
    m_current = -1;
    m_editValues = {};
    m_editChanged = {};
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
    // On the last row the cursor stays and only Eof is set, with no Scrolled event: from the first
    // of 3 rows, the third Next() leaves m_current at 2.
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
    // An index out of range and the row already current are ignored, and a pending edit is then
    // left open.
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
    const auto column = static_cast<size_t>(field.FieldNo);
    // The row under edit is answered from m_editValues, as its stored bytes keep the old values
    // until Post().
    if (row == m_current && State() != DataSetState::Browse)
        return column < m_editValues.size() ? m_editValues[column] : FieldValue();
    if (column >= m_columns.size())
        return {};
    return decodeValue(m_rows[static_cast<size_t>(row)].values, column);
}

FieldValue TClientDataSet::originalValueAt(int row, const TField& field) const
{
    if (row < 0 || row >= static_cast<int>(m_rows.size()) || field.FieldNo < 0)
        return {};
    const auto column = static_cast<size_t>(field.FieldNo);
    if (column >= m_columns.size())
        return {};
    const Row& stored = m_rows[static_cast<size_t>(row)];
    // The log is asked first; a column not logged still has its first-read value in the row.
    // Values of an edit not yet posted play no part here.
    if (stored.log >= 0)
        if (const std::byte* original = loggedOriginal(m_log[static_cast<size_t>(stored.log)], column))
            return decodeValue(original, 0);
    return decodeValue(stored.values, column);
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
    // The edit works on decoded copies, so Cancel() only has to drop them to bring the old values
    // back.
    m_editValues = decodeRow(m_rows[static_cast<size_t>(m_current)].values);
    m_editChanged.assign(m_columns.size(), false);
    m_modified = false;
    setState(DataSetState::Edit);
}

void TClientDataSet::Insert()
{
    checkActive();
    endPendingEdit();
    // The new row goes in before the current one, or at 0 when there is none: with m_current at 2
    // it takes index 2, and the old row moves to 3.
    const int position = m_current < 0 ? 0 : m_current;
    m_editValues.assign(m_columns.size(), FieldValue());
    m_rows.insert(m_rows.begin() + position, Row{encodeRow(m_editValues), -1});
    m_current = position;
    m_editChanged.assign(m_columns.size(), false);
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
    if (column >= m_editValues.size())
        return;
    m_editValues[column] = std::move(value);
    // Marked without a comparison, so storing the value already there also counts as an edit.
    m_editChanged[column] = true;
    m_modified = true;
    notify(DataEvent::RecordChanged);
}

void TClientDataSet::Post()
{
    checkEditing();
    // The check runs before anything is stored, so a throw leaves the edit open with its values.
    for (TField* field : Fields())
        if (field->Required && !field->ReadOnly && field->isNull())
            throw EDatabaseError(format("Field '%s' must have a value", field->displayName().c_str()));

    Row& row = m_rows[static_cast<size_t>(m_current)];
    // The change log keeps the values as first read, however often the row
    // is edited again, of every column any edit gave a new value.
    if (!m_inserting)
        logOriginals(row, m_editChanged);
    // Comes after the logging, which reads the old values from the bytes this may overwrite.
    storeRow(row, m_editValues);
    m_editValues.clear();
    m_editChanged.clear();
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
        // The row of nulls from Insert() goes, and m_current then names the row that followed it.
        // If none followed, it steps back to the last row, or to -1 when no row is left.
        m_rows.erase(m_rows.begin() + m_current);
        if (m_current >= static_cast<int>(m_rows.size()))
            m_current = static_cast<int>(m_rows.size()) - 1;
        m_inserting = false;
        notify(DataEvent::RowsChanged);
    }
    m_editValues.clear();
    m_editChanged.clear();
    m_modified = false;
    setState(DataSetState::Browse);
    notify(DataEvent::RecordChanged);
}

void TClientDataSet::endPendingEdit()
{
    if (State() != DataSetState::Edit && State() != DataSetState::Insert)
        return;
    // A modified record is posted, which throws on a missing required value and so keeps the
    // caller from going on. An untouched one is cancelled, which also takes out an insert that was
    // given no value.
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
    // The row after the deleted one becomes current; with none after it, the last row does, and -1
    // stands for an empty set.
    if (m_current >= static_cast<int>(m_rows.size()))
        m_current = static_cast<int>(m_rows.size()) - 1;
    setEof(m_rows.empty());
    notify(DataEvent::RowsChanged);
}

// ---- write-back --------------------------------------------------------------

int TClientDataSet::ChangeCount() const noexcept
{
    // Rows are counted, not m_log entries, since the entry of a deleted row may remain there. A
    // row edited twice counts once.
    return static_cast<int>(
        std::count_if(m_rows.begin(), m_rows.end(), [](const Row& row) { return row.log >= 0; }));
}

std::vector<TClientDataSet::Row*> TClientDataSet::loggedRows()
{
    std::vector<Row*> logged;
    // The pointers go into m_rows, so they are good only until a row is inserted, erased or moved.
    for (Row& row : m_rows)
        if (row.log >= 0)
            logged.push_back(&row);
    return logged;
}

std::vector<ChangedRow> TClientDataSet::changedRows(const std::vector<Row*>& logged) const
{
    std::vector<ChangedRow> changes;
    changes.reserve(logged.size());
    for (const Row* row : logged) {
        const LogEntry& entry = m_log[static_cast<size_t>(row->log)];
        changes.push_back(ChangedRow{originalRow(*row), changedColumns(entry), decodeRow(row->values)});
    }
    return changes;
}

PendingUpdates TClientDataSet::pendingUpdates()
{
    checkActive();
    endPendingEdit();
    if (!m_provider)
        throw EDatabaseError(prefixed(Name(), "Missing data provider or data packet"));
    return m_provider->pendingUpdates(m_columns, changedRows(loggedRows()));
}

int TClientDataSet::ApplyUpdates(int maxErrors)
{
    checkActive();
    endPendingEdit();
    m_applyErrors.clear();
    const std::vector<Row*> logged = loggedRows();
    if (logged.empty())
        return 0;

    const std::vector<ChangedRow> changes = changedRows(logged);
    {
        // The inner block ends the busy state as soon as the provider returns or throws.
        const BusyScope busy;
        m_applyErrors = m_provider->applyUpdates(m_columns, changes, maxErrors);
    }
    // After any error the log is kept whole, so a later call sends every logged row again, also
    // those that had no error.
    if (m_applyErrors.empty()) {
        for (Row* row : logged)
            row->log = -1;
        // Rows deleted while logged leave entries nobody refers to.
        m_log.clear();
    }
    return static_cast<int>(m_applyErrors.size());
}

} // namespace tallyfix
