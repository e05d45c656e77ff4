#pragma once
// A cached result set: all rows of one query in memory, fetched at once
// through a provider, edited and posted row by row, and written back in one
// transaction.

#include "data/DataSet.h"
#include "data/DataSetProvider.h"
#include "data/Params.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace tallyfix {

class TClientDataSet : public TDataSet {
public:
    // owner: the form's components, where the provider is found by name.
    TClientDataSet(std::string name, const TComponentList* owner);
    ~TClientDataSet() override;

    std::string ProviderName;

    // Replaces the command the next open sends; parses its markers.
    void setCommandText(const std::string& text);
    const std::string& CommandText() const noexcept { return m_commandText; }
    TParams& Params() noexcept { return m_params; }
    // Case-insensitive; prefixed "Parameter '%s' not found".
    TParam& ParamByName(const std::string& name);

    // Persistent fields, added by the form before the first open.
    TField& addField(std::unique_ptr<TField> field) { return addPersistentField(std::move(field)); }

    // Prefixed "Cannot perform this operation on a closed dataset" when closed.
    int RecordCount() const;
    void Next() override;
    void Edit();
    void Post();
    void Cancel();
    // New empty row before the current one (the grid's insert).
    void Insert();
    // Removes the current row (the grid's delete; the cache only).
    void Delete();
    // The number of rows in the change log.
    int ChangeCount() const noexcept;
    // Writes the change log back; returns the number of failed rows.
    int ApplyUpdates(int maxErrors);
    // The failed rows of the last apply, in order.
    const std::vector<ApplyError>& lastApplyErrors() const noexcept { return m_applyErrors; }
    // The statements ApplyUpdates would run now for the change log, built
    // but not run (a pending edit is posted first); the log stays as it is.
    PendingUpdates pendingUpdates();

    // Row access for the grid, without moving the current row.
    int RecNo() const noexcept { return m_current; }  // 0-based; -1 when none
    void moveTo(int row);
    FieldValue valueAt(int row, const TField& field) const;
    // The field's value in row `row` as first read (before any edit the
    // change log holds); null for a row or field out of range.
    FieldValue originalValueAt(int row, const TField& field) const;

private:
    // Rows are stored encoded, one after another in large blocks, so a cache
    // of many rows costs little more than the bytes of its values: per
    // column a kind byte, then 4 bytes for a whole number, 8 for a double,
    // or a length and the bytes of a text. A posted edit overwrites the
    // row's encoding where it is when the new one has the same size (a
    // number for a number), and encodes it anew elsewhere otherwise; the
    // change log keeps the values as first read of the columns edited.
    class RowArena {
    public:
        // Room for an encoded row of size bytes; the bytes never move.
        std::byte* allocate(size_t size);
        void clear() noexcept;

    private:
        std::vector<std::unique_ptr<std::byte[]>> m_blocks;
        size_t m_used = 0;
        size_t m_capacity = 0;
    };

    struct Row {
        std::byte* values = nullptr;  // encoded, in the arena
        int log = -1;                 // index into m_log, -1 when not logged
    };

    // A row of the change log: the columns any edit gave a new value, each
    // with its value as first read (in the arena: per column its index, two
    // bytes, then the value encoded); the other columns hold theirs still.
    // A large cache's edits then cost a few bytes a row more, not a copy.
    struct LogEntry {
        const std::byte* originals = nullptr;
        uint32_t count = 0;
    };

    class Loader;

    // The logged rows, and each one's values as first read and now.
    std::vector<Row*> loggedRows();
    std::vector<ChangedRow> changedRows(const std::vector<Row*>& logged) const;

    std::byte* encodeRow(const std::vector<ValueView>& values);
    std::byte* encodeRow(const std::vector<FieldValue>& values);
    // The edit's values stored in the row: in place when they fit exactly.
    void storeRow(Row& row, const std::vector<FieldValue>& values);
    // Logs the row's values as first read of the columns the edit changes
    // that no earlier edit did.
    void logOriginals(Row& row, const std::vector<bool>& editChanged);
    // The logged row's original value of `column`; null when not changed.
    static size_t loggedSize(const LogEntry& entry);
    static const std::byte* loggedOriginal(const LogEntry& entry, size_t column);
    std::vector<bool> changedColumns(const LogEntry& entry) const;
    std::vector<FieldValue> originalRow(const Row& row) const;
    // A stored value in place: its text points into the arena.
    static ValueView viewAt(const std::byte* row, size_t column);
    static FieldValue decodeValue(const std::byte* row, size_t column);
    std::vector<FieldValue> decodeRow(const std::byte* row) const;

    void doOpen() override;
    void doClose() override;
    // Takes the packet's columns: fields bound or built, the row store emptied.
    void takeColumns(const std::vector<PacketColumn>& columns);
    void bindPersistentFields(const std::vector<PacketColumn>& columns);
    void buildFields(const std::vector<PacketColumn>& columns);
    void sortRows(const std::vector<std::pair<int, bool>>& order);
    void endPendingEdit();
    void checkActive() const;
    void checkEditing() const;

    // FieldOwner
    FieldValue fieldData(const TField& field) const override;
    void checkFieldWrite(const TField& field) override;
    void storeFieldData(TField& field, FieldValue value) override;

    const TComponentList* m_owner;
    std::string m_commandText;
    TParams m_params;
    TDataSetProvider* m_provider = nullptr;
    std::vector<PacketColumn> m_columns;
    RowArena m_arena;
    std::vector<Row> m_rows;
    std::vector<LogEntry> m_log;
    std::vector<ValueView> m_encoding;  // scratch row of encodeRow
    int m_current = -1;
    // The row being edited or inserted, decoded, and the columns set in it.
    std::vector<FieldValue> m_editValues;
    std::vector<bool> m_editChanged;
    bool m_modified = false;
    bool m_inserting = false;
    std::vector<ApplyError> m_applyErrors;
};

} // namespace tallyfix
