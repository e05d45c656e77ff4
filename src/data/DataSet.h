#pragma once
// The common part of every data set (statements, source queries, caches):
// state, fields looked up by name, the current row, and the observers that
// follow it (data sources and, through them, the grid).

#include "data/Component.h"
#include "data/Field.h"

#include <memory>
#include <string>
#include <vector>

namespace tallyfix {

enum class DataSetState { Inactive, Browse, Edit, Insert };

// What an observer is told.
enum class DataEvent {
    Opened,          // rows and fields are there
    Closed,
    RowsChanged,     // rows inserted or deleted, or a wholesale change
    RecordChanged,   // a value of the current row changed
    Scrolled,        // another row became current
    StateChanged,    // browse / edit / insert
    FieldsMoved,     // the order of the field list changed
};

class DataSetObserver {
public:
    virtual ~DataSetObserver() = default;
    virtual void dataSetEvent(DataEvent event) = 0;
};

class TDataSet : public TComponent, public FieldOwner {
public:
    explicit TDataSet(std::string name);
    ~TDataSet() override;

    bool Active() const noexcept { return m_state != DataSetState::Inactive; }
    DataSetState State() const noexcept { return m_state; }

    void Open();
    void Close();

    // True after an open that found no row and after moving on from the last row.
    bool Eof() const noexcept { return m_eof; }
    virtual void Next() = 0;

    // Case-insensitive; prefixed "Field '%s' not found" with the name as asked.
    TField& FieldByName(const std::string& name) const;
    TField* FindField(const std::string& name) const;
    // "List index out of bounds (%d)" past the last field.
    TField& Field(int index) const;
    int FieldCount() const noexcept { return static_cast<int>(m_fields.size()); }
    const std::vector<TField*>& Fields() const noexcept { return m_fields; }
    // The fields defined before any open (none when the query's columns make them).
    const std::vector<std::unique_ptr<TField>>& persistentFields() const noexcept { return m_persistent; }
    // Moves a field within the field list (the grid moving a column).
    void moveField(int from, int to);

    void addObserver(DataSetObserver* observer);
    void removeObserver(DataSetObserver* observer);

protected:
    virtual void doOpen() = 0;   // fills rows and fields or raises
    virtual void doClose() = 0;

    void setState(DataSetState state);
    void setEof(bool eof) noexcept { m_eof = eof; }
    void notify(DataEvent event);
    // Persistent fields live as long as the data set; built fields until close.
    TField& addPersistentField(std::unique_ptr<TField> field);
    TField& addBuiltField(std::unique_ptr<TField> field);
    void dropBuiltFields();
    bool hasPersistentFields() const noexcept { return !m_persistent.empty(); }

private:
    DataSetState m_state = DataSetState::Inactive;
    bool m_eof = true;
    std::vector<std::unique_ptr<TField>> m_persistent;
    std::vector<std::unique_ptr<TField>> m_built;
    std::vector<TField*> m_fields;
    std::vector<DataSetObserver*> m_observers;
};

// The text of a stored value by the field text rule: empty for null, the
// general number text of a double, the decimal form of a whole number, a text as is.
std::string valueText(const FieldValue& value);

} // namespace tallyfix

namespace tallyfix {

// A field built for a result column of the given kind (statements and caches
// without persistent fields build one per column).
std::unique_ptr<TField> makeField(const std::string& name, FieldType type, int size);

} // namespace tallyfix
