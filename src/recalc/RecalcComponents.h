#pragma once
// The data components of the recalculations, built in one place for the
// window, the batch and the tests: the connection "Vantrel", the supplier's
// bills with their persistent fields, a receiving bill's payment lines, each
// cache behind its provider and source, and the three statements. They bear
// the window's component names (ClientDataSet1, SQLQuery1, ...), which the
// data layer's messages name, wherever they are built.

#include "data/ClientDataSet.h"
#include "data/Component.h"
#include "data/DataSetProvider.h"
#include "data/FieldType.h"
#include "data/SQLConnection.h"
#include "data/SQLDataSet.h"
#include "recalc/Recalculator.h"

#include <span>
#include <string>

namespace tallyfix::recalc {

// One persistent field of the supplier cache: what decides how a value
// converts (kind, size, whether it must hold one), and how the grid shows it.
struct SupplierBillField {
    const char* name;
    FieldType type;
    int size;          // text fields: bytes stored at most; 0 otherwise
    bool required;
    const char* title; // the grid's column title
    int displayWidth;  // the grid's column width, in characters
};

// The supplier cache's fields, in the grid's column order.
std::span<const SupplierBillField> supplierBillFields();
// Adds the fields to a cache before its first open, untitled: a message about
// a value then names the field by its column name.
void addSupplierBillFields(TClientDataSet& cache);
// Gives the cache's fields the grid's titles and widths, as the window shows
// them; its messages about a value then name the field by its title.
void titleSupplierBillFields(TClientDataSet& cache);

class RecalcComponents {
public:
    // Builds every component, closed; the connection reads its settings files
    // from settingsFolder when it connects.
    explicit RecalcComponents(const std::string& settingsFolder);
    RecalcComponents(const RecalcComponents&) = delete;
    RecalcComponents& operator=(const RecalcComponents&) = delete;

    DataComponents data() noexcept;

    TSQLConnection& connection() noexcept { return m_connection; }
    TSQLDataSet& supplierSource() noexcept { return m_supplierSource; }
    TDataSetProvider& supplierProvider() noexcept { return m_supplierProvider; }
    TClientDataSet& supplierBills() noexcept { return m_supplierBills; }
    TSQLQuery& updates() noexcept { return m_updates; }
    TSQLDataSet& lineSource() noexcept { return m_lineSource; }
    TDataSetProvider& lineProvider() noexcept { return m_lineProvider; }
    TClientDataSet& paymentLines() noexcept { return m_paymentLines; }
    TSQLQuery& startingBalance() noexcept { return m_startingBalance; }
    TSQLQuery& negativeBills() noexcept { return m_negativeBills; }

private:
    // In the order they depend on each other, so they are destroyed in
    // reverse: each cache before the provider it finds in the list by name,
    // the provider before its source, every statement before the connection,
    // which closes last. Statements attach to the connection in this order.
    TComponentList m_components;
    TSQLConnection m_connection;
    TSQLDataSet m_supplierSource;
    TDataSetProvider m_supplierProvider;
    TClientDataSet m_supplierBills;
    TSQLQuery m_updates;
    TSQLDataSet m_lineSource;
    TDataSetProvider m_lineProvider;
    TClientDataSet m_paymentLines;
    TSQLQuery m_startingBalance;
    TSQLQuery m_negativeBills;
};

} // namespace tallyfix::recalc
