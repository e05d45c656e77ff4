#pragma once
// What the reliability tests share: a generated data set of many negative
// receiving bills, exact snapshots of the four tables, the real window over a
// settings folder with its error boxes caught, and child processes that may
// hang (the operators) waited for with a deadline.

#include "data/FieldValue.h"
#include "data/SQLConnection.h"
#include "support/Process.h"
#include "ui/FrmTallyfix.h"

#include <QStringList>

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <vector>

class QToolButton;

namespace tallyfix::test {

// SQL inserting `suppliers` suppliers with three payment bills each,
// `negativeBills` receiving bills with a negative balance (each settled by one
// to three payment lines, some left negative by their recalculation), and a
// few positive receiving bills with lines that no command may touch.
std::string demoData(int negativeBills, int suppliers);

// The bill numbers and supplier codes of SELECT ... WHERE SURPLUS < 0, in the
// order the server gives them.
struct NegativeBill {
    std::string bill;
    std::string supplier;
};
std::vector<NegativeBill> negativeBills(TSQLConnection& connection);

// Every row of the four tables in a fixed order, values exactly as read.
using Row = std::vector<FieldValue>;
using Snapshot = std::map<std::string, std::vector<Row>>;
Snapshot snapshot(TSQLConnection& connection);
std::string rowText(const Row& row);
// The rows that differ between two snapshots of the same rows, as
// "TABLE: before -> after" lines (empty when equal).
std::vector<std::string> differences(const Snapshot& before, const Snapshot& after);

// The column of each table that names a row: what a command's entry text is
// compared with (PAY_SUB lines belong to the receiving bill in TRAN_BILLID,
// PAY_MASTER bills to the supplier in PROVIDER_ID).
int keyColumn(const std::string& table, bool bySupplier);

// A connection of its own over the settings files in `folder`, open.
std::unique_ptr<TSQLConnection> openConnection(const std::string& folder);

// The real window over the settings files in `folder`; the supplier query is
// saved beside them.
class Window {
public:
    explicit Window(const std::string& folder);
    ~Window();
    TFormTallyfix& form() { return *form_; }
    // A real mouse click; the texts of the error boxes it brought up
    // ("caption|text"), each closed with its "OK" button.
    QStringList click(QToolButton* button);
    // Puts a byte string into an entry field the way "Auto" does, then clicks.
    QStringList runSupplier(const std::string& code);
    QStringList runBill(const std::string& bill);
    QStringList runAuto();

private:
    std::unique_ptr<TFormTallyfix> form_;
};


} // namespace tallyfix::test
