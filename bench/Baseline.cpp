/*
 * Runs SQL through the Firebird client library in plain loops, one prepared statement at a time.
 * The constructor attaches and prepares the fixed statements once; later calls bind values,
 * execute and fetch into rows of doubles and texts. Writes go through durable(), which starts and
 * commits by the chosen mode, and reads through query(), which loads a whole result before
 * returning. Both keep their transaction handles in Impl until endRun() commits and zeroes them.
 * Columns are read by position, so a select list and the code that indexes its rows must change
 * together.
 */
#include "Baseline.h"

#include <ibase.h>

#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <variant>

namespace tallyfix::bench {

const char* commitModeName(CommitMode mode)
{
    switch (mode) {
    case CommitMode::StartCommit: return "start+commit per statement";
    case CommitMode::AutoCommit: return "auto-commit transaction";
    case CommitMode::Retaining: return "commit retaining";
    }
    // Reached just for a value outside the three enumerators.
    return "?";
}

// recalculateSupplier reads these columns by index: 0 is the bill, 3 the opening advance, 4, 5, 6,
// 8, 9 and 14 the amounts added up, 11 the SUM_PATCH taken off. A column inserted in the middle
// shifts them. The text holds a single question mark, which the open benchmark replaces by a named
// parameter.
std::string supplierBillQuery()
{
    return "SELECT PAY_MASTER.MASTERBILLID,\r\nPAY_MASTER.PROVIDER_ID,\r\nPAY_MASTER.PROJ_ID,\r\n"
           "PROVIDER.BEFORE_ADVPAY,\r\nPAY_MASTER.CASH_AMT,\r\nPAY_MASTER.PAGE_AMT,\r\n"
           "PAY_MASTER.BANK_IO,\r\nPAY_MASTER.PRE_PAY,\r\nPAY_MASTER.TAKE_PRE,\r\n"
           "PAY_MASTER.TOT_DISCOUNT,\r\nPAY_MASTER.TOT_PATCH,\r\n"
           "COALESCE((SELECT SUM(PAY_SUB.PATCH_AMT) FROM PAY_SUB WHERE PAY_SUB.MASTERBILLID = "
           "PAY_MASTER.MASTERBILLID), 0) AS SUM_PATCH,\r\nPAY_MASTER.TOT_NPAY,\r\n"
           "PAY_MASTER.OVER_PAY,\r\nPAY_MASTER.TOTAL_PLUS,\r\nPAY_MASTER.MONTHCASH_DIS,\r\n"
           "CAST(0 AS INTEGER) AS COVER_PAY\r\n"
           "FROM PAY_MASTER INNER JOIN PROVIDER ON PAY_MASTER.PROVIDER_ID = PROVIDER.PROVIDER_ID\r\n"
           "WHERE PAY_MASTER.PROVIDER_ID = ?\r\nORDER BY PAY_MASTER.MASTERBILLID\r\n";
}

namespace {

using Value = std::variant<std::monostate, double, std::string>;
using Row = std::vector<Value>;

// Joins the failing step's name and each message of the status vector with colons, as in "prepare:
// first: second".
[[noreturn]] void fail(const ISC_STATUS* status, const char* what)
{
    std::string message = what;
    char line[512];
    const ISC_STATUS* p = status;
    // fb_interpret moves p on to the next message by itself and returns 0 after the last one,
    // which ends the loop.
    while (fb_interpret(line, sizeof line, &p))
        message += std::string(": ") + line;
    throw std::runtime_error(message);
}

// Client calls return 0 on success. fetch() must handle its end-of-rows code before coming here,
// or the end of a result would throw.
void check(ISC_STATUS result, const ISC_STATUS* status, const char* what)
{
    if (result)
        fail(status, what);
}

// One prepared statement with its input and output areas.
class Prepared {
public:
    // The transaction serves the prepare alone: the statement outlives it, and run() takes another
    // one for each execution.
    Prepared(isc_db_handle* db, isc_tr_handle* tr, const std::string& sql)
    {
        check(isc_dsql_allocate_statement(m_status, db, &m_handle), m_status, "allocate");
        // Room for 32 columns. setUp() and fetch() go through sqld entries, so a statement may not
        // return more than that; the input area has the same limit for parameters.
        m_out = allocate(32);
        // A length of 0 means the text ends at its null character. Dialect 3 makes double-quoted
        // words identifiers, which the line update depends on.
        check(isc_dsql_prepare(m_status, tr, &m_handle, 0, sql.c_str(), 3, m_out), m_status, "prepare");
        m_in = allocate(32);
        // Sets the number of parameters in m_in. The types it describes are overwritten by run(),
        // and the engine converts from what is sent.
        check(isc_dsql_describe_bind(m_status, &m_handle, 3, m_in), m_status, "describe");
        setUp(m_out, m_outData);
    }
    // Needs the attachment still open, so the owner must destroy its statements before it
    // detaches.
    ~Prepared()
    {
        isc_dsql_free_statement(m_status, &m_handle, DSQL_drop);
        std::free(m_in);
        std::free(m_out);
    }

    // Binds the values (doubles and texts) and runs; a query's cursor is open after.
    void run(isc_tr_handle* tr, const std::vector<Value>& values)
    {
        m_texts.clear();
        // The descriptor keeps pointers into these strings, and a short string holds its
        // characters inside the object itself. Without the reserve, a later push_back could move
        // earlier texts and leave their pointers dangling.
        m_texts.reserve(values.size());
        m_numbers.resize(values.size());
        m_indicators.assign(values.size(), 0);
        // The caller must pass as many values as the statement has question marks, in their order.
        for (size_t i = 0; i < values.size(); ++i) {
            XSQLVAR& var = m_in->sqlvar[i];
            var.sqlind = &m_indicators[i];
            // The describe may have left a decimal column's scale here; the value goes as a plain
            // double, so it has to be 0.
            var.sqlscale = 0;
            if (const auto* number = std::get_if<double>(&values[i])) {
                m_numbers[i] = *number;
                // The added 1 marks the value as nullable, which makes the engine look at sqlind;
                // the indicator is 0, so not null.
                var.sqltype = SQL_DOUBLE + 1;
                var.sqllen = sizeof(double);
                var.sqldata = reinterpret_cast<char*>(&m_numbers[i]);
            } else {
                // An empty value throws std::bad_variant_access here: a null cannot be bound.
                m_texts.push_back(std::get<std::string>(values[i]));
                var.sqltype = SQL_TEXT + 1;
                var.sqllen = static_cast<short>(m_texts.back().size());
                var.sqldata = m_texts.back().data();
            }
        }
        check(isc_dsql_execute(m_status, tr, &m_handle, 3, values.empty() ? nullptr : m_in),
              m_status, "execute");
    }
    // Fetches the next row; false at the end (the cursor is closed then).
    bool fetch(Row* row, long* rawBytes)
    {
        const ISC_STATUS result = isc_dsql_fetch(m_status, &m_handle, 3, m_out);
        if (result == 100) {
            // Closes the cursor but keeps the statement prepared. A query has to be fetched to its
            // end before it is run again, since an open cursor cannot be reopened.
            isc_dsql_free_statement(m_status, &m_handle, DSQL_close);
            return false;
        }
        check(result, m_status, "fetch");
        if (row)
            row->resize(static_cast<size_t>(m_out->sqld));
        for (int i = 0; i < m_out->sqld; ++i) {
            const XSQLVAR& var = m_out->sqlvar[i];
            // The type's lowest bit tells whether the column can be null; just then does the
            // indicator count, negative for null.
            const bool null = (var.sqltype & 1) && *var.sqlind < 0;
            Value value;
            long bytes = 0;
            if (!null) {
                switch (var.sqltype & ~1) {
                // A varying text starts with a two-byte length, followed by that many characters.
                case SQL_VARYING: {
                    unsigned short length;
                    std::memcpy(&length, var.sqldata, 2);
                    value = std::string(var.sqldata + 2, length);
                    bytes = length;
                    break;
                }
                // A fixed-length text keeps its padding blanks, in the value and in the byte
                // count.
                case SQL_TEXT:
                    value = std::string(var.sqldata, static_cast<size_t>(var.sqllen));
                    bytes = var.sqllen;
                    break;
                case SQL_DOUBLE: {
                    double number;
                    std::memcpy(&number, var.sqldata, sizeof number);
                    value = number;
                    bytes = 8;
                    break;
                }
                // Widened to double, so that number() reads integers and doubles alike.
                case SQL_LONG: {
                    int32_t whole;
                    std::memcpy(&whole, var.sqldata, sizeof whole);
                    value = static_cast<double>(whole);
                    bytes = 4;
                    break;
                }
                // Other types, 64-bit integers among them, add their length to the bytes but leave
                // the value empty: number() then gives 0 and rowText() gives NULL.
                default:
                    bytes = var.sqllen;
                    break;
                }
            }
            // Adds to the caller's total, which must start at 0; a null adds nothing.
            if (rawBytes)
                *rawBytes += bytes;
            if (row)
                (*row)[static_cast<size_t>(i)] = std::move(value);
        }
        return true;
    }

private:
    // The zeroed block comes from calloc, so the destructor releases it with free, not delete.
    static XSQLDA* allocate(int columns)
    {
        auto* sqlda = static_cast<XSQLDA*>(std::calloc(1, XSQLDA_LENGTH(columns)));
        sqlda->version = SQLDA_VERSION1;
        sqlda->sqln = static_cast<short>(columns);
        return sqlda;
    }
    // Gives each output column a slot in one buffer, used again for each row fetched. The 2 is for
    // a varying text's length, and rounding to 8 keeps the next slot aligned: a length of 30 gives
    // 39, rounded down to 32, plus 8 makes 40. Both loops must use the same formula, or the last
    // slots would pass the buffer's end.
    void setUp(XSQLDA* out, std::vector<char>& data)
    {
        size_t total = 0;
        for (int i = 0; i < out->sqld; ++i)
            total += ((out->sqlvar[i].sqllen + 2 + 7) & ~7) + 8;
        data.assign(total, 0);
        m_outIndicators.assign(static_cast<size_t>(out->sqld), 0);
        size_t offset = 0;
        for (int i = 0; i < out->sqld; ++i) {
            XSQLVAR& var = out->sqlvar[i];
            var.sqldata = data.data() + offset;
            var.sqlind = &m_outIndicators[static_cast<size_t>(i)];
            offset += ((var.sqllen + 2 + 7) & ~7) + 8;
        }
    }

    ISC_STATUS_ARRAY m_status{};
    isc_stmt_handle m_handle = 0;
    XSQLDA* m_in = nullptr;
    XSQLDA* m_out = nullptr;
    // The descriptor points into this buffer and the indicators below, so neither may be resized
    // after setUp().
    std::vector<char> m_outData;
    std::vector<short> m_outIndicators;
    // These three own the values bound by the last run(); the input descriptor points into them.
    std::vector<std::string> m_texts;
    std::vector<double> m_numbers;
    std::vector<short> m_indicators;
};

// A null or a text counts as 0, so a null amount drops out of a sum.
double number(const Value& value)
{
    const auto* n = std::get_if<double>(&value);
    return n ? *n : 0.0;
}

// Returns a reference into the value, or to a static empty string for a null or a number, so it is
// valid as long as the value is.
const std::string& text(const Value& value)
{
    static const std::string empty;
    const auto* t = std::get_if<std::string>(&value);
    return t ? *t : empty;
}

// A row as text: numbers to the last bit, so any difference shows.
std::string rowText(const Row& row)
{
    std::string line;
    for (const Value& value : row) {
        if (!line.empty())
            line += " | ";
        if (const auto* n = std::get_if<double>(&value)) {
            char digits[32];
            std::snprintf(digits, sizeof digits, "%.17g", *n);
            line += digits;
        } else if (const auto* t = std::get_if<std::string>(&value)) {
            // The quotes tell the text 'NULL' from a null, and make an empty first column
            // non-empty, so the separator still follows it.
            line += "'" + *t + "'";
        } else {
            line += "NULL";
        }
    }
    return line;
}

} // namespace

struct Baseline::Impl {
    CommitMode mode;
    ISC_STATUS_ARRAY status{};
    isc_db_handle db = 0;
    // Both kept for the whole run, until finish(): the writer (AutoCommit,
    // Retaining) commits each statement as it returns; the reader, read-only
    // read committed, sees each commit and holds back no clean-up.
    isc_tr_handle writer = 0;
    isc_tr_handle reader = 0;
    std::unique_ptr<Prepared> bills, updateBill, updateAdvance, negative, lines, balance,
        updateLine, updateSurplus;
    std::vector<std::unique_ptr<Prepared>> counts;
    std::unique_ptr<Prepared> resetNegative;

    // Read committed with record versions: a reader gets the latest committed version instead of
    // waiting for a writer. A conflicting write waits for the other transaction to end.
    isc_tr_handle start(bool write, bool autoCommit)
    {
        std::vector<char> tpb{isc_tpb_version3, write ? char{isc_tpb_write} : char{isc_tpb_read},
                              isc_tpb_read_committed, isc_tpb_rec_version, isc_tpb_wait};
        if (autoCommit)
            tpb.push_back(isc_tpb_autocommit);
        isc_tr_handle tr = 0;
        check(isc_start_transaction(status, &tr, 1, &db, static_cast<short>(tpb.size()), tpb.data()),
              status, "start");
        return tr;
    }
    void commit(isc_tr_handle& tr) { check(isc_commit_transaction(status, &tr), status, "commit"); }

    // One statement, durable when this returns.
    void durable(Prepared& statement, const std::vector<Value>& values)
    {
        switch (mode) {
        case CommitMode::StartCommit: {
            isc_tr_handle tr = start(true, false);
            statement.run(&tr, values);
            commit(tr);
            return;
        }
        case CommitMode::AutoCommit:
            // Started by the first write and kept; the engine itself commits after each statement.
            if (!writer)
                writer = start(true, true);
            statement.run(&writer, values);
            return;
        case CommitMode::Retaining:
            if (!writer)
                writer = start(true, false);
            statement.run(&writer, values);
            // Commits but leaves the handle usable, so the next statement needs no new start.
            check(isc_commit_retaining(status, &writer), status, "commit retaining");
            return;
        }
    }
    // The rows are copied out and the cursor is closed on return, so callers may write, or run the
    // same statement again, while going through them.
    std::vector<Row> query(Prepared& statement, const std::vector<Value>& values)
    {
        if (!reader)
            reader = start(false, false);
        statement.run(&reader, values);
        std::vector<Row> rows;
        Row row;
        while (statement.fetch(&row, nullptr))
            rows.push_back(row);
        return rows;
    }
    // Commits the writer and the reader the run kept open.
    void endRun()
    {
        if (writer)
            commit(writer);
        // With the handle at 0, the next write or query starts a new transaction.
        writer = 0;
        if (reader)
            commit(reader);
        reader = 0;
    }
};

Baseline::Baseline(const std::string& database, const std::string& password, CommitMode mode)
    : m_impl(std::make_unique<Impl>())
{
    Impl& d = *m_impl;
    d.mode = mode;
    // Each entry is a tag, a length byte and its characters; 6 is the length of the user name. The
    // password's length must fit one byte too.
    std::vector<char> dpb{isc_dpb_version1, isc_dpb_user_name, 6, 'S', 'Y', 'S', 'D', 'B', 'A',
                          isc_dpb_password, static_cast<char>(password.size())};
    dpb.insert(dpb.end(), password.begin(), password.end());
    check(isc_attach_database(d.status, 0, database.c_str(), &d.db, static_cast<short>(dpb.size()),
                              dpb.data()),
          d.status, "attach");
    // A read-only transaction is enough even for the updates, as they are just prepared in it.
    isc_tr_handle tr = d.start(false, false);
    d.bills = std::make_unique<Prepared>(&d.db, &tr, supplierBillQuery());
    d.updateBill = std::make_unique<Prepared>(
        &d.db, &tr, "UPDATE PAY_MASTER SET PRE_PAY = ? , OVER_PAY = ?  \r\n  WHERE MASTERBILLID = ? \r\n");
    // The sum over no bills would be null; the CASE stores 0 instead.
    d.updateAdvance = std::make_unique<Prepared>(
        &d.db, &tr,
        "UPDATE PROVIDER SET ADVPAY = (SELECT CASE WHEN COUNT(*) = 0 THEN 0 ELSE "
        "SUM(PAY_MASTER.OVER_PAY) - SUM(PAY_MASTER.TAKE_PRE) END\r\nFROM PAY_MASTER\r\n"
        "WHERE PAY_MASTER.PROVIDER_ID = PROVIDER.PROVIDER_ID)\r\nWHERE PROVIDER.PROVIDER_ID = ?\r\n");
    d.negative = std::make_unique<Prepared>(
        &d.db, &tr, "SELECT MASTERBILLID,PROVIDER_ID FROM INSTORAGE_MASTER WHERE SURPLUS < 0 \r\n");
    // runAutomatic takes these columns by position, 0 to 6, in the order of the conditions in the
    // line update below.
    d.lines = std::make_unique<Prepared>(
        &d.db, &tr, "SELECT * FROM PAY_SUB WHERE TRAN_BILLID = ? ORDER BY MASTERBILLID");
    d.balance = std::make_unique<Prepared>(
        &d.db, &tr,
        "SELECT TOTAL_MONEY - TOTAL_DISCOUNT - TOTAL_DISCOUNT2 - NOW_PAY AS SURPLUS FROM "
        "INSTORAGE_MASTER\r\nWHERE MASTERBILLID = ?\r\n");
    // The conditions repeat all seven values as read, so a line is written just if it still holds
    // them.
    d.updateLine = std::make_unique<Prepared>(
        &d.db, &tr,
        "UPDATE \"PAY_SUB\" SET \"SURPLUS\" = ?, \"NEW_SURPLUS\" = ? WHERE \"MASTERBILLID\" = ? AND "
        "\"LINE_NO\" = ? AND \"TRAN_BILLID\" = ? AND \"PATCH_AMT\" = ? AND \"SURPLUS\" = ? AND "
        "\"NEW_SURPLUS\" = ? AND \"REMARK\" = ?");
    d.updateSurplus = std::make_unique<Prepared>(
        &d.db, &tr, "UPDATE INSTORAGE_MASTER SET SURPLUS = ? WHERE MASTERBILLID = ?\r\n");
    for (const char* table : {"PAY_MASTER", "PAY_SUB", "INSTORAGE_MASTER", "PROVIDER"})
        d.counts.push_back(
            std::make_unique<Prepared>(&d.db, &tr, std::string("SELECT COUNT(*) FROM ") + table));
    d.resetNegative = std::make_unique<Prepared>(&d.db, &tr, "UPDATE INSTORAGE_MASTER SET SURPLUS = -1");
    d.commit(tr);
}

// The order matters: transactions end first, then the statements are dropped, then the connection
// closes. Left to Impl's own destructor, the statements would be dropped after the detach. Results
// are ignored, since a destructor should not throw.
Baseline::~Baseline()
{
    Impl& d = *m_impl;
    if (d.writer)
        isc_rollback_transaction(d.status, &d.writer);
    if (d.reader)
        isc_rollback_transaction(d.status, &d.reader);
    d.bills.reset();
    d.updateBill.reset();
    d.updateAdvance.reset();
    d.negative.reset();
    d.lines.reset();
    d.balance.reset();
    d.updateLine.reset();
    d.updateSurplus.reset();
    d.counts.clear();
    d.resetNegative.reset();
    isc_detach_database(d.status, &d.db);
}

// Carries the advance from bill to bill in key order. Say it starts at 100 and a bill has 50 cash,
// 20 taken from the advance and 60 in patches: 70 - 60 leaves 10 overpaid. The bill stores 100 and
// 10, and the next one starts from 100 + 10 - 20 = 90.
void Baseline::recalculateSupplier(const std::string& supplier)
{
    Impl& d = *m_impl;
    const std::vector<Row> bills = d.query(*d.bills, {supplier});
    double prepayment = bills.empty() ? 0.0 : number(bills.front()[3]);
    for (const Row& bill : bills) {
        const double sum = number(bill[14]) + number(bill[9]) + number(bill[4]) + number(bill[5])
            + number(bill[6]) + number(bill[8]);
        double overPay = sum - number(bill[11]);
        // A bill paid short passes on no debt: its overpayment is 0.
        if (overPay < 0)
            overPay = 0;
        d.durable(*d.updateBill, {prepayment, overPay, text(bill[0])});
        prepayment = prepayment + overPay - number(bill[8]);
    }
    // Has to come after the bills, because it sums the OVER_PAY values just stored. It runs for a
    // supplier without bills too.
    d.durable(*d.updateAdvance, {supplier});
}

void Baseline::runAutomatic()
{
    Impl& d = *m_impl;
    std::vector<std::string> billNumbers, suppliers;
    // The list is taken in full first, as the loop below changes the SURPLUS it selects by. A
    // supplier with three negative bills appears three times and is recalculated three times.
    for (const Row& row : d.query(*d.negative, {})) {
        billNumbers.push_back(text(row[0]));
        suppliers.push_back(text(row[1]));
    }
    for (const std::string& bill : billNumbers) {
        const std::vector<Row> lines = d.query(*d.lines, {bill});
        const std::vector<Row> start = d.query(*d.balance, {bill});
        // The balance runs down the lines: from 100, lines of 30 and 50 store 100 and 70, then 70
        // and 20, and the bill's SURPLUS becomes 20.
        double balance = start.empty() ? 0.0 : number(start.front()[0]);
        double after = 0.0;
        isc_tr_handle tr = d.start(true, false);
        for (const Row& line : lines) {
            after = balance - number(line[3]);
            // The two new figures come first, then the seven old values for the conditions.
            d.updateLine->run(&tr, {balance, after, text(line[0]), number(line[1]), text(line[2]),
                                    number(line[3]), number(line[4]), number(line[5]), text(line[6])});
            balance = after;
        }
        d.commit(tr);
        // Written after the lines are committed, in a commit of its own. A bill without lines gets
        // 0, whatever its computed balance.
        d.durable(*d.updateSurplus, {lines.empty() ? 0.0 : after, bill});
    }
    for (const std::string& supplier : suppliers)
        recalculateSupplier(supplier);
}

// Uses a transaction of its own, not the shared reader, so starting and committing it are part of
// each call's cost. The rows are built and dropped, not kept.
long Baseline::fetchSupplierBills(const std::string& supplier, long& rawBytes)
{
    Impl& d = *m_impl;
    isc_tr_handle tr = d.start(false, false);
    d.bills->run(&tr, {supplier});
    long rows = 0;
    rawBytes = 0;
    Row row;
    while (d.bills->fetch(&row, &rawBytes))
        ++rows;
    d.commit(tr);
    return rows;
}

void Baseline::finish()
{
    m_impl->endRun();
}

} // namespace tallyfix::bench

namespace tallyfix::bench {

void Baseline::collectGarbage()
{
    Impl& d = *m_impl;
    // Counting makes the engine visit each record, and it removes outdated versions as it meets
    // them. Call finish() after a run first: a writer still open here is committed just after the
    // counting.
    for (auto& count : d.counts)
        d.query(*count, {});
    d.endRun();
}

} // namespace tallyfix::bench

namespace tallyfix::bench {

void Baseline::resetNegativeBills()
{
    Impl& d = *m_impl;
    isc_tr_handle tr = d.start(true, false);
    // Bypasses durable(), so no writer stays open afterwards, whatever the commit mode.
    d.resetNegative->run(&tr, {});
    d.commit(tr);
}

} // namespace tallyfix::bench

namespace tallyfix::bench {

// The bill's number is the last seven characters of its code (DataGenerator).
void Baseline::spoilSupplier(const std::string& supplier, int everyNth)
{
    Impl& d = *m_impl;
    isc_tr_handle tr = d.start(true, false);
    // Prepared on each call because the divisor is part of the text. With 100, the bills numbered
    // 100, 200 and so on are changed; 1 matches each bill, and 0 would make the engine fail on the
    // division.
    Prepared spoil(&d.db, &tr,
                   "UPDATE PAY_MASTER SET PRE_PAY = PRE_PAY + 1 WHERE PROVIDER_ID = ? "
                   "AND MOD(CAST(SUBSTRING(MASTERBILLID FROM 10 FOR 7) AS INTEGER), "
                       + std::to_string(everyNth) + ") = 0");
    spoil.run(&tr, {supplier});
    d.commit(tr);
}

} // namespace tallyfix::bench

namespace tallyfix::bench {

TableContents Baseline::readPayables()
{
    Impl& d = *m_impl;
    isc_tr_handle tr = d.start(false, false);
    TableContents contents;
    for (const auto& [table, order] : payablesTables()) {
        // The fixed order lets two equal tables give equal lists. Read committed is no snapshot,
        // so nothing should write between these selects.
        Prepared select(&d.db, &tr, "SELECT * FROM " + table + " ORDER BY " + order);
        select.run(&tr, {});
        TableRows rows{table, {}};
        Row row;
        while (select.fetch(&row, nullptr))
            rows.rows.push_back(rowText(row));
        contents.push_back(std::move(rows));
    }
    d.commit(tr);
    return contents;
}

} // namespace tallyfix::bench

namespace tallyfix::bench {

long Baseline::nextTransaction()
{
    Impl& d = *m_impl;
    isc_tr_handle tr = d.start(false, false);
    long next = 0;
    {
        // The cast is needed because fetch() leaves a 64-bit integer empty, which would read as 0.
        Prepared select(&d.db, &tr, "SELECT CAST(MON$NEXT_TRANSACTION AS DOUBLE PRECISION) FROM MON$DATABASE");
        select.run(&tr, {});
        Row row;
        while (select.fetch(&row, nullptr))
            next = static_cast<long>(number(row[0]));
    }
    d.commit(tr);
    return next;
}

} // namespace tallyfix::bench
