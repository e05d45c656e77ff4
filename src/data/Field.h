#pragma once
// Fields: named, typed views of one column of a data set's current row, with
// the rules for setting them from a value.
//
// A field either belongs to a data set (which supplies the current row's value
// and checks that writing is allowed) or stands alone and keeps its own value.

#include "data/FieldType.h"
#include "data/FieldValue.h"

#include <string>

namespace tallyfix {

class TField;

// What a data set offers its fields. Implemented by TDataSet.
class FieldOwner {
public:
    virtual ~FieldOwner() = default;
    // The stored value of the field in the current row (null when no row).
    virtual FieldValue fieldData(const TField& field) const = 0;
    // Raises when the owner cannot take a write now (not editing, ...).
    virtual void checkFieldWrite(const TField& field) = 0;
    // Stores an already converted value into the row being edited.
    virtual void storeFieldData(TField& field, FieldValue value) = 0;
};

class TField {
public:
    TField(std::string fieldName, FieldType dataType, int size = 0);
    virtual ~TField() = default;
    TField(const TField&) = delete;
    TField& operator=(const TField&) = delete;

    const std::string& FieldName() const noexcept { return m_fieldName; }
    FieldType DataType() const noexcept { return m_dataType; }
    // The name in messages and the grid's title: DisplayLabel, else FieldName.
    std::string displayName() const { return m_displayLabel.empty() ? m_fieldName : m_displayLabel; }

    void setDisplayLabel(std::string label) { m_displayLabel = std::move(label); }

    int Size = 0;             // text fields: bytes stored at most (0: no limit)
    bool Required = false;
    bool ReadOnly = false;
    int DisplayWidth = 0;     // characters, for the grid
    double MinValue = 0.0;    // both 0: no range test
    double MaxValue = 0.0;
    // The field's position in its owner's row; -1 when unbound.
    int FieldNo = -1;

    void setOwner(FieldOwner* owner) noexcept { m_owner = owner; }
    FieldOwner* owner() const noexcept { return m_owner; }

    // Value of a field: null when it holds no data.
    FieldValue value() const;
    bool isNull() const { return value().isNull(); }
    // Text of a field: empty for null; general number text for doubles.
    std::string text() const;
    // What the grid shows; the same as text() for every field here.
    std::string displayText() const { return text(); }
    // Set a field: converts by the field's kind; a failed set leaves the old value.
    void setValue(const FieldValue& value);
    // Set a field from what was typed into the grid: empty text clears it;
    // number fields parse it (EConvertError when it is not a number).
    void setText(const std::string& text);

protected:
    // Converts a non-null value to what this kind of field stores.
    virtual FieldValue convert(const FieldValue& value) const = 0;
    // Reads a non-empty typed text as a value of this kind of field.
    virtual FieldValue valueFromText(const std::string& text) const { return FieldValue(text); }
    // Failures named after the field: "Invalid value for field '%s'" and the
    // range test against MinValue and MaxValue (none when both are 0).
    [[noreturn]] void failInvalidValue() const;
    void checkRange(double value) const;

private:
    // The owner's consent to a write, then the read-only test.
    void checkWritable();
    void store(FieldValue value);

    std::string m_fieldName;
    FieldType m_dataType;
    std::string m_displayLabel;
    FieldOwner* m_owner = nullptr;
    FieldValue m_ownValue;  // used while the field has no owner
};

class TFloatField : public TField {
public:
    explicit TFloatField(std::string fieldName) : TField(std::move(fieldName), FieldType::Float) {}
protected:
    FieldValue convert(const FieldValue& value) const override;
    FieldValue valueFromText(const std::string& text) const override;
};

class TIntegerField : public TField {
public:
    explicit TIntegerField(std::string fieldName, FieldType type = FieldType::Integer)
        : TField(std::move(fieldName), type) {}
protected:
    FieldValue convert(const FieldValue& value) const override;
    FieldValue valueFromText(const std::string& text) const override;
};

class TStringField : public TField {
public:
    TStringField(std::string fieldName, int size) : TField(std::move(fieldName), FieldType::String, size) {}
protected:
    FieldValue convert(const FieldValue& value) const override;
};

} // namespace tallyfix
