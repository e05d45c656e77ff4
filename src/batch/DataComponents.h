#pragma once
// The data components of a batch run, made as the window makes its own:
// the connection "Vantrel" from the two settings files, the supplier's bills
// (with the window's persistent fields, so the same value rules apply), the
// payment lines, and the statements the recalculations use.

#include "data/ClientDataSet.h"
#include "data/Component.h"
#include "data/DataSetProvider.h"
#include "data/SQLConnection.h"
#include "data/SQLDataSet.h"
#include "recalc/Recalculator.h"

#include <memory>
#include <string>

namespace tallyfix::batch {

class DataComponents {
public:
    // Opens the connection: raises what the window's start-up would show.
    // The settings files are read from settingsFolder; a driver library named
    // without a folder is looked for in libraryFolder (settingsFolder when empty).
    DataComponents(const std::string& settingsFolder, int lockTimeout, const std::string& libraryFolder = {});
    ~DataComponents();
    DataComponents(const DataComponents&) = delete;
    DataComponents& operator=(const DataComponents&) = delete;

    recalc::DataComponents recalculation();
    TSQLConnection& connection() { return *m_connection; }
    // A statement of its own for the audits and the lists of every key.
    TSQLQuery& reader() { return *m_reader; }

private:
    void createSupplierFields();

    TComponentList m_components;
    std::unique_ptr<TSQLConnection> m_connection;
    std::unique_ptr<TSQLDataSet> m_supplierSource;
    std::unique_ptr<TDataSetProvider> m_supplierProvider;
    std::unique_ptr<TClientDataSet> m_supplierBills;
    std::unique_ptr<TSQLDataSet> m_lineSource;
    std::unique_ptr<TDataSetProvider> m_lineProvider;
    std::unique_ptr<TClientDataSet> m_paymentLines;
    std::unique_ptr<TSQLQuery> m_updates;
    std::unique_ptr<TSQLQuery> m_startingBalance;
    std::unique_ptr<TSQLQuery> m_negativeBills;
    std::unique_ptr<TSQLQuery> m_reader;
};

} // namespace tallyfix::batch
