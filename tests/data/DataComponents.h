#pragma once
// The data components as the form builds them, over a real Firebird
// database, and a probe that looks at the database behind their back.

#include "data/ClientDataSet.h"
#include "data/Component.h"
#include "data/DataSetProvider.h"
#include "data/Exception.h"
#include "data/SQLConnection.h"
#include "data/SQLDataSet.h"
#include "support/Failure.h"
#include "support/TestDatabase.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace tallyfix::test {

// The rows every data test starts from: two suppliers, three payment bills,
// and payment lines of two receiving bills (R2's lines are twins, equal in
// every column).
extern const char* const seedSql;

// One connection "Vantrel" to the database that the settings files in
// `settingsFolder` name, as the form configures SQLConnection1.
std::unique_ptr<TSQLConnection> formConnection(const std::string& name,
                                               const std::string& settingsFolder);

// Another user of the same database: reads and writes it through the driver
// alone, never through the statements or caches under test. Every statement
// is committed as it returns.
class Probe {
public:
    explicit Probe(const std::string& settingsFolder);

    // The rows of a query, each value as render() gives it.
    std::vector<std::vector<std::string>> rows(const std::string& sql);
    // The first column of a query's rows.
    std::vector<std::string> column(const std::string& sql);
    int64_t execute(const std::string& sql);

    // "null", a text as it is, a number in its shortest exact decimal form.
    static std::string render(const dbx::Value& value);

private:
    std::unique_ptr<TSQLConnection> m_connection;
};

// The chain of the form: SQLConnection1; SQLQuery1; SQLDataSet1 behind
// DataSetProvider1 behind ClientDataSet1, found by name in the form's list.
struct DataComponents {
    explicit DataComponents(const std::string& settingsFolder);

    // A persistent field of ClientDataSet1, as the form declares one.
    template <class FieldClass, class... Args>
    FieldClass& addField(const char* label, bool required, Args&&... args)
    {
        auto field = std::make_unique<FieldClass>(std::forward<Args>(args)...);
        FieldClass& added = *field;
        added.setDisplayLabel(label);
        added.Required = required;
        ClientDataSet1.addField(std::move(field));
        return added;
    }

    TComponentList components;
    std::unique_ptr<TSQLConnection> SQLConnection1;
    TSQLQuery SQLQuery1;
    TSQLDataSet SQLDataSet1;
    TDataSetProvider DataSetProvider1;
    TClientDataSet ClientDataSet1;
};

// A fresh embedded database holding seedSql, the settings files pointing at
// it, the form's data components and a probe.
class DataTest : public testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Puts the lines into SQLQuery1 as the commands do: clear, then add.
    void setSql(std::initializer_list<std::string> lines);
    // Opens ClientDataSet1 on a command, after closing it.
    void openCache(const std::string& commandText);

    std::unique_ptr<TestDatabase> database;
    std::unique_ptr<DataComponents> form;
    std::unique_ptr<Probe> probe;
};

} // namespace tallyfix::test
