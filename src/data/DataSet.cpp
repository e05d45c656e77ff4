/*
 * Drives opening and closing around the doOpen and doClose of the concrete data set, keeps the
 * field list and tells observers what changed. The field list holds plain pointers in their
 * current order, while two other lists own the fields: persistent ones for the life of the data
 * set, built ones until they are dropped. Adding or dropping a field therefore has to update the
 * owning list and the plain list together.
 */
#include "data/DataSet.h"

#include "data/Exception.h"

#include <algorithm>
#include <strings.h>

namespace tallyfix {

TDataSet::TDataSet(std::string name) : TComponent(std::move(name)) {}

TDataSet::~TDataSet() = default;

void TDataSet::Open()
{
    if (Active())
        return;
    // May throw; the state is set only afterwards, so a failed open leaves the data set inactive
    // and sends no event. Eof is not touched here, so a doOpen that finds rows has to clear it
    // itself.
    doOpen();
    m_state = DataSetState::Browse;
    notify(DataEvent::Opened);
}

void TDataSet::Close()
{
    if (!Active())
        return;
    // Runs while Active() is still true; observers hear of the close only once the state and Eof
    // are final.
    doClose();
    m_state = DataSetState::Inactive;
    m_eof = true;
    notify(DataEvent::Closed);
}

TField* TDataSet::FindField(const std::string& name) const
{
    // The first match in list order wins, so with duplicate names moveField can change which field
    // is found.
    for (TField* field : m_fields)
        if (strcasecmp(field->FieldName().c_str(), name.c_str()) == 0)
            return field;
    return nullptr;
}

TField& TDataSet::FieldByName(const std::string& name) const
{
    if (TField* field = FindField(name))
        return *field;
    throw EDatabaseError(prefixed(Name(), format("Field '%s' not found", name.c_str())));
}

TField& TDataSet::Field(int index) const
{
    if (index < 0 || index >= FieldCount())
        throw EListError(format("List index out of bounds (%d)", index));
    return *m_fields[static_cast<size_t>(index)];
}

void TDataSet::moveField(int from, int to)
{
    const int count = FieldCount();
    if (from < 0 || from >= count || to < 0 || to >= count || from == to)
        return;
    TField* field = m_fields[static_cast<size_t>(from)];
    m_fields.erase(m_fields.begin() + from);
    // The target is an index in the list after the removal: moving 0 to 2 in A B C D leaves B C D,
    // then gives B C A D.
    m_fields.insert(m_fields.begin() + to, field);
    notify(DataEvent::FieldsMoved);
}

void TDataSet::addObserver(DataSetObserver* observer)
{
    if (std::find(m_observers.begin(), m_observers.end(), observer) == m_observers.end())
        m_observers.push_back(observer);
}

void TDataSet::removeObserver(DataSetObserver* observer)
{
    m_observers.erase(std::remove(m_observers.begin(), m_observers.end(), observer),
                      m_observers.end());
}

void TDataSet::setState(DataSetState state)
{
    if (m_state == state)
        return;
    m_state = state;
    notify(DataEvent::StateChanged);
}

void TDataSet::notify(DataEvent event)
{
    // Observers may unregister while being told; walk a copy.
    const std::vector<DataSetObserver*> observers = m_observers;
    for (DataSetObserver* observer : observers)
        observer->dataSetEvent(event);
}

TField& TDataSet::addPersistentField(std::unique_ptr<TField> field)
{
    field->setOwner(this);
    // The plain pointer is taken before the move below empties the unique_ptr.
    m_fields.push_back(field.get());
    m_persistent.push_back(std::move(field));
    return *m_persistent.back();
}

TField& TDataSet::addBuiltField(std::unique_ptr<TField> field)
{
    field->setOwner(this);
    m_fields.push_back(field.get());
    m_built.push_back(std::move(field));
    return *m_built.back();
}

void TDataSet::dropBuiltFields()
{
    if (m_built.empty())
        return;
    // The pointers leave the field list while m_built still owns the fields; clearing m_built
    // first would leave dangling pointers and nothing to compare them with. Persistent fields keep
    // their relative order.
    m_fields.erase(std::remove_if(m_fields.begin(), m_fields.end(),
                                  [this](TField* field) {
                                      return std::any_of(m_built.begin(), m_built.end(),
                                                         [field](const auto& built) {
                                                             return built.get() == field;
                                                         });
                                  }),
                   m_fields.end());
    m_built.clear();
}

std::string valueText(const FieldValue& value)
{
    switch (value.kind()) {
    case ValueKind::Null: return {};
    case ValueKind::Integer: return std::to_string(value.integer());
    case ValueKind::Double: return generalNumberText(value.number());
    case ValueKind::String: return value.text();
    }
    return {};
}

} // namespace tallyfix

namespace tallyfix {

namespace {

// A field for the kinds this system only ever reads (64-bit whole numbers,
// decimals, dates, large objects): it keeps the value as read.
class TReadOnlyKindField : public TField {
public:
    TReadOnlyKindField(std::string name, FieldType type, int size) : TField(std::move(name), type, size) {}

protected:
    FieldValue convert(const FieldValue& value) const override { return value; }
};

} // namespace

std::unique_ptr<TField> makeField(const std::string& name, FieldType type, int size)
{
    // Only text and the fallback kind keep the size. Whatever is neither String, Float nor of the
    // whole-number class gets the field that passes values through unconverted.
    if (type == FieldType::String)
        return std::make_unique<TStringField>(name, size);
    if (type == FieldType::Float)
        return std::make_unique<TFloatField>(name);
    if (fieldClass(type) == FieldClass::Whole)
        return std::make_unique<TIntegerField>(name, type);
    return std::make_unique<TReadOnlyKindField>(name, type, size);
}

} // namespace tallyfix
