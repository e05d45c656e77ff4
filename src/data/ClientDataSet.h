#pragma once
// A cached result set: all rows of one query in memory, fetched at once
// through a provider, edited and posted row by row, and written back in one
// transaction.

#include "data/DataSet.h"
#include "data/DataSetProvider.h"
#include "data/Params.h"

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

    // Row access for the grid, without moving the current row.
    int RecNo() const noexcept { return m_current; }  // 0-based; -1 when none
    void moveTo(int row);
    FieldValue valueAt(int row, const TField& field) const;

private:
    struct Row {
        std::vector<FieldValue> values;
        std::vector<FieldValue> original;  // as first read; kept once logged
        std::vector<bool> changed;         // columns given new values
        bool logged = false;               // in the change log
    };

    void doOpen() override;
    void doClose() override;
    void bindPersistentFields(const DataPacket& packet);
    void buildFields(const DataPacket& packet);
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
    std::vector<Row> m_rows;
    int m_current = -1;
    Row m_editBuffer;
    bool m_modified = false;
    bool m_inserting = false;
    std::vector<ApplyError> m_applyErrors;
};

} // namespace tallyfix
