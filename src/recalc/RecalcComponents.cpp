/*
 * Wires the recalculation's database components into two read chains, each running from cache
 * through provider and source to the connection, and three statements that use the connection
 * directly. One constant table defines the supplier cache's columns: the constructor makes the
 * fields from it, while titles and widths are set by a separate call that finds the fields by
 * name, so they must have been added first. The references handed out point at members and must
 * not outlive the object.
 */
#include "recalc/RecalcComponents.h"

#include "data/DataSet.h"
#include "data/Field.h"

#include <array>

namespace tallyfix::recalc {

namespace {

// The kinds and sizes of the columns of PAY_MASTER the supplier commands
// read; COVER_PAY holds 32 bits.
constexpr std::array<SupplierBillField, 17> kSupplierBillFields{{
    {"MASTERBILLID", FieldType::String, 20, true, "沖帳單號", 19},
    {"PROVIDER_ID", FieldType::String, 10, false, "廠商代號", 9},
    {"PROJ_ID", FieldType::String, 20, false, "專案代號", 19},
    {"BEFORE_ADVPAY", FieldType::Float, 0, false, "期初預付", 10},
    {"CASH_AMT", FieldType::Float, 0, false, "付現金額", 12},
    {"PAGE_AMT", FieldType::Float, 0, false, "支票金額", 12},
    {"BANK_IO", FieldType::Float, 0, false, "匯款金額", 12},
    {"PRE_PAY", FieldType::Float, 0, false, "預付金額", 12},
    {"TAKE_PRE", FieldType::Float, 0, false, "取用預付", 12},
    {"TOT_DISCOUNT", FieldType::Float, 0, false, "折讓金額", 12},
    {"TOT_PATCH", FieldType::Float, 0, false, "總沖帳額", 12},
    {"SUM_PATCH", FieldType::Float, 0, false, "沖銷金額", 12},
    {"TOT_NPAY", FieldType::Float, 0, false, "未付金額", 12},
    {"OVER_PAY", FieldType::Float, 0, false, "溢付金額", 12},
    {"TOTAL_PLUS", FieldType::Float, 0, false, "加減項", 12},
    {"MONTHCASH_DIS", FieldType::Float, 0, false, "折扣率", 12},
    {"COVER_PAY", FieldType::Integer, 0, true, "累計預付", 12},
}};

} // namespace

std::span<const SupplierBillField> supplierBillFields()
{
    return kSupplierBillFields;
}

void addSupplierBillFields(TClientDataSet& cache)
{
    for (const SupplierBillField& definition : kSupplierBillFields) {
        std::unique_ptr<TField> field = makeField(definition.name, definition.type, definition.size);
        field->Required = definition.required;
        // Ownership moves to the cache, so each cache filled from the table, the look-ahead's
        // included, has its own field objects under the same rules.
        cache.addField(std::move(field));
    }
}

void titleSupplierBillFields(TClientDataSet& cache)
{
    for (const SupplierBillField& definition : kSupplierBillFields) {
        TField& field = cache.FieldByName(definition.name);
        field.setDisplayLabel(definition.title);
        field.DisplayWidth = definition.displayWidth;
    }
}

// Every other setting, the driver's names included, comes from the settings
// files at each connect. The source queries take their text from their
// cache's command.
RecalcComponents::RecalcComponents(const std::string& settingsFolder)
    : m_connection("SQLConnection1", settingsFolder),
      m_supplierSource("SQLDataSet1", &m_connection),
      m_supplierProvider("DataSetProvider1"),
      m_supplierBills("ClientDataSet1", &m_components),
      m_updates("SQLQuery1", &m_connection),
      m_lineSource("SQLDataSet2", &m_connection),
      m_lineProvider("DataSetProvider2"),
      m_paymentLines("ClientDataSet2", &m_components),
      m_startingBalance("SQLQuery2", &m_connection),
      m_negativeBills("SQLQuery3", &m_connection)
{
    m_connection.ConnectionName = "Vantrel";
    m_connection.LoadParamsOnConnect = true;

    // The provider takes a command text from its cache only with this flag set.
    m_supplierProvider.poAllowCommandText = true;
    m_supplierProvider.DataSet = &m_supplierSource;
    // The link is a name, not a pointer: the cache looks it up in m_components, so the provider
    // must be in that list before the cache opens.
    m_supplierBills.ProviderName = m_supplierProvider.Name();
    addSupplierBillFields(m_supplierBills);

    m_lineProvider.poAllowCommandText = true;
    m_lineProvider.DataSet = &m_lineSource;
    m_paymentLines.ProviderName = m_lineProvider.Name();

    // The list receives pointers to members, not ownership. Being declared first, it is destroyed
    // after all of them.
    for (TComponent* component :
         std::initializer_list<TComponent*>{&m_connection, &m_supplierSource, &m_supplierProvider, &m_supplierBills,
                                            &m_updates, &m_lineSource, &m_lineProvider, &m_paymentLines,
                                            &m_startingBalance, &m_negativeBills})
        m_components.add(component);
}

DataComponents RecalcComponents::data() noexcept
{
    // The references are bound by position. Both caches share one type and so do the three
    // statements, so swapping two of a kind would still compile but run commands on the wrong
    // component.
    return DataComponents{m_connection, m_supplierBills, m_paymentLines,
                          m_updates,    m_startingBalance, m_negativeBills};
}

} // namespace tallyfix::recalc
