#include "batch/DataComponents.h"

#include "data/Field.h"

namespace tallyfix::batch {

namespace {

template <class FieldClass, class... Args>
void addField(TClientDataSet& cache, bool required, Args&&... args)
{
    auto field = std::make_unique<FieldClass>(std::forward<Args>(args)...);
    field->Required = required;
    cache.addField(std::move(field));
}

} // namespace

DataComponents::DataComponents(const std::string& settingsFolder, int lockTimeout, const std::string& libraryFolder)
{
    m_connection = std::make_unique<TSQLConnection>("SQLConnection1", settingsFolder);
    if (!libraryFolder.empty())
        m_connection->setLibraryFolder(libraryFolder);
    m_connection->ConnectionName = "Vantrel";
    m_connection->LoadParamsOnConnect = true;
    m_connection->LockTimeout = lockTimeout;
    m_components.add(m_connection.get());

    m_supplierProvider = std::make_unique<TDataSetProvider>("DataSetProvider1");
    m_supplierProvider->poAllowCommandText = true;
    m_components.add(m_supplierProvider.get());
    m_supplierSource = std::make_unique<TSQLDataSet>("SQLDataSet1", m_connection.get());
    m_supplierProvider->DataSet = m_supplierSource.get();
    m_supplierBills = std::make_unique<TClientDataSet>("ClientDataSet1", &m_components);
    m_supplierBills->ProviderName = "DataSetProvider1";
    createSupplierFields();

    m_lineProvider = std::make_unique<TDataSetProvider>("DataSetProvider2");
    m_lineProvider->poAllowCommandText = true;
    m_components.add(m_lineProvider.get());
    m_lineSource = std::make_unique<TSQLDataSet>("SQLDataSet2", m_connection.get());
    m_lineProvider->DataSet = m_lineSource.get();
    m_paymentLines = std::make_unique<TClientDataSet>("ClientDataSet2", &m_components);
    m_paymentLines->ProviderName = "DataSetProvider2";

    m_updates = std::make_unique<TSQLQuery>("SQLQuery1", m_connection.get());
    m_startingBalance = std::make_unique<TSQLQuery>("SQLQuery2", m_connection.get());
    m_negativeBills = std::make_unique<TSQLQuery>("SQLQuery3", m_connection.get());
    m_reader = std::make_unique<TSQLQuery>("Reader", m_connection.get());

    m_connection->setConnected(true);
}

DataComponents::~DataComponents()
{
    // The data sets before their providers, everything before the connection.
    m_reader.reset();
    m_negativeBills.reset();
    m_startingBalance.reset();
    m_updates.reset();
    m_paymentLines.reset();
    m_lineSource.reset();
    m_lineProvider.reset();
    m_supplierBills.reset();
    m_supplierSource.reset();
    m_supplierProvider.reset();
    try {
        m_connection->setConnected(false);
    } catch (...) {
        // Closed regardless; nothing is left to tell.
    }
}

// The window's fields of the supplier's bills: the same kinds, sizes and
// requirements, so a value converts as it does there (COVER_PAY holds 32 bits).
void DataComponents::createSupplierFields()
{
    TClientDataSet& cache = *m_supplierBills;
    addField<TStringField>(cache, true, "MASTERBILLID", 20);
    addField<TStringField>(cache, false, "PROVIDER_ID", 10);
    addField<TStringField>(cache, false, "PROJ_ID", 20);
    for (const char* name : {"BEFORE_ADVPAY", "CASH_AMT", "PAGE_AMT", "BANK_IO", "PRE_PAY", "TAKE_PRE",
                             "TOT_DISCOUNT", "TOT_PATCH", "SUM_PATCH", "TOT_NPAY", "OVER_PAY", "TOTAL_PLUS",
                             "MONTHCASH_DIS"})
        addField<TFloatField>(cache, false, name);
    addField<TIntegerField>(cache, true, "COVER_PAY");
}

recalc::DataComponents DataComponents::recalculation()
{
    return recalc::DataComponents{*m_connection, *m_supplierBills, *m_paymentLines,
                                  *m_updates,    *m_startingBalance, *m_negativeBills};
}

} // namespace tallyfix::batch
