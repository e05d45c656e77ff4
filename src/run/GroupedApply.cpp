#include "run/GroupedApply.h"

#include "data/DataSet.h"
#include "data/Exception.h"
#include "data/Params.h"
#include "data/Tables.h"
#include "recalc/Statements.h"

#include <algorithm>
#include <cassert>
#include <cstdint>
#include <numeric>

namespace tallyfix::run {

namespace {

namespace PM = tables::PAY_MASTER;
namespace IM = tables::INSTORAGE_MASTER;

// Prepared block texts kept at most: every size of a supplier's last block,
// and the bills' texts in use.
constexpr size_t keptTexts = 96;
// A block grows no further past this much text (the server takes 64 KB).
constexpr size_t blockTextLimit = 40 * 1024;

dbx::Value numberValue(const FieldValue& value)
{
    dbx::Value result;
    result.type = FieldType::Float;
    result.isNull = value.isNull();
    if (!result.isNull)
        result.number = value.toDouble();
    return result;
}

dbx::Value textValue(const FieldValue& value)
{
    dbx::Value result;
    result.type = FieldType::String;
    result.isNull = value.isNull();
    if (!result.isNull)
        result.text = value.kind() == ValueKind::String ? value.text() : valueText(value);
    return result;
}

// A text of Statements.cpp with its markers as "?" and their names.
ParsedSql questionMarked(const std::vector<std::string>& lines)
{
    return parseParameterMarkers(recalc::sql::joinLines(lines));
}

} // namespace

// The text and values of one EXECUTE BLOCK. Each statement added keeps its
// own text, its "?" placeholders turned into input parameters of the block
// declared TYPE OF COLUMN of the column each is for, so a value reaches the
// column as it would through the statement alone (a Big5 key on a NONE
// column stays bytes). Checked statements are followed by a test of
// ROW_COUNT that ends the block, FAILED_AT naming the statement (from 1)
// and ROWS_FOUND its count. The server takes a block with outputs for a
// query (without SUSPEND it gives no row at all), so the block ends with
// one SUSPEND on each way out: its one row is the outcome, which comes back
// with the call (run as a singleton, no fetch of its own).
class GroupedApply::Block {
public:
    explicit Block(std::string quote) : m_quote(std::move(quote)) {}

    // table and columns name what each value is for, in order; a checked
    // statement must change exactly one row.
    void add(const std::string& sql, const std::string& table, const std::vector<std::string>& columns,
             std::vector<dbx::Value> values, bool oneRow)
    {
        if (columns.size() != values.size())
            throw EDatabaseError("A grouped statement has " + std::to_string(values.size())
                                 + " values for " + std::to_string(columns.size()) + " columns");
        m_body += withParameters(sql, table, columns) + ";\n";
        for (dbx::Value& value : values)
            m_values.push_back(std::move(value));
        ++m_statements;
        if (oneRow) {
            ++m_checked;
            m_body += "ROWS_FOUND = ROW_COUNT;\nIF (ROWS_FOUND <> 1) THEN BEGIN FAILED_AT = "
                + std::to_string(m_checked) + "; SUSPEND; EXIT; END\n";
        }
    }

    size_t statements() const { return m_statements; }
    bool checked() const { return m_checked > 0; }
    size_t size() const { return m_declarations.size() + m_body.size(); }
    const std::vector<dbx::Value>& values() const { return m_values; }

    std::string text() const
    {
        std::string block = "EXECUTE BLOCK (\n" + m_declarations + ")\n";
        if (checked())
            block += "RETURNS (FAILED_AT INTEGER, ROWS_FOUND INTEGER)\n";
        block += "AS\nBEGIN\n";
        if (checked())
            block += "FAILED_AT = 0;\nROWS_FOUND = 1;\n";
        return block + m_body + (checked() ? "SUSPEND;\nEND" : "END");
    }

private:
    // The statement with each "?" outside quotes as the next parameter of
    // the block, declared for its column; trailing line ends dropped.
    std::string withParameters(const std::string& sql, const std::string& table,
                               const std::vector<std::string>& columns)
    {
        std::string statement;
        size_t next = 0;
        char quoted = 0;
        for (const char c : sql) {
            if (quoted) {
                quoted = c == quoted ? 0 : quoted;
            } else if (c == '"' || c == '\'') {
                quoted = c;
            } else if (c == '?' && next < columns.size()) {
                statement += ':' + declare(table, columns[next++]);
                continue;
            } else if (c == '?') {
                ++next;  // one placeholder too many
            }
            statement += c;
        }
        if (next != columns.size())
            throw EDatabaseError("A grouped statement's placeholders do not match its values");
        while (!statement.empty() && (statement.back() == '\r' || statement.back() == '\n' || statement.back() == ' '))
            statement.pop_back();
        return statement;
    }

    // Declares the next input parameter; returns its name.
    std::string declare(const std::string& table, const std::string& column)
    {
        std::string name = "V";
        name += std::to_string(m_parameters++);
        if (!m_declarations.empty())
            m_declarations += ",\n";
        m_declarations += name + " TYPE OF COLUMN " + quoteName(table, m_quote) + "."
            + quoteName(column, m_quote) + " = ?";
        return name;
    }

    std::string m_quote;
    std::string m_declarations;
    std::string m_body;
    std::vector<dbx::Value> m_values;
    size_t m_parameters = 0;
    size_t m_statements = 0;
    int m_checked = 0;
};

GroupedApply::GroupedApply(TSQLConnection& connection)
    : m_connection(connection), m_storeBill(questionMarked(recalc::sql::storePaymentBill())),
      m_storeAdvance(questionMarked(recalc::sql::storeAdvance())),
      m_storeBalance(questionMarked(recalc::sql::storeBillBalance()))
{
    m_connection.attach(this);
}

GroupedApply::~GroupedApply()
{
    m_commands.clear();
    m_connection.detach(this);
}

// ---- Running blocks ----

[[noreturn]] void GroupedApply::raise(dbx::ICommand& command, dbx::Status status)
{
    const std::string message = command.lastError();
    const dbx::ErrorCodes codes = command.lastErrorCodes();
    m_connection.raiseStatementError(status, message, m_lastError, codes);
}

// The command for a text, prepared on its first use in the run.
dbx::ICommand& GroupedApply::prepared(const std::string& text)
{
    const auto kept = m_commands.find(text);
    if (kept != m_commands.end())
        return *kept->second;
    if (m_commands.size() >= keptTexts) {
        m_commands.erase(m_order.front());
        m_order.pop_front();
    }
    dbx::IConnection& driver = m_connection.driverConnection();
    std::unique_ptr<dbx::ICommand> command;
    dbx::Status status = driver.newCommand(command);
    if (status != dbx::Success)
        m_connection.raiseStatementError(status, driver.lastError(), m_lastError, driver.lastErrorCodes());
    status = command->prepare(text, m_connection.rowsetSize());
    if (status != dbx::Success)
        raise(*command, status);
    m_order.push_back(text);
    return *(m_commands[text] = std::move(command));
}

dbx::ICommand& GroupedApply::bound(const Block& block)
{
    dbx::ICommand& command = prepared(block.text());
    const dbx::Status status = command.bind(block.values());
    if (status != dbx::Success)
        raise(command, status);
    return command;
}

void GroupedApply::execute(const Block& block)
{
    dbx::ICommand& command = bound(block);
    const dbx::Status status = command.executeUncounted();
    if (status != dbx::Success)
        raise(command, status);
}

std::pair<int, int> GroupedApply::executeChecked(const Block& block)
{
    assert(block.checked());
    dbx::ICommand& command = bound(block);
    std::vector<dbx::Value> row;
    const dbx::Status status = command.executeSingleRow(row);
    if (status != dbx::Success)
        raise(command, status);
    if (row.size() != 2)
        throw EDatabaseError("A grouped statement gave no row of its checks");
    return {static_cast<int>(row[0].integer), static_cast<int>(row[1].integer)};
}

int64_t GroupedApply::transactionNumber()
{
    dbx::ICommand& command = prepared(recalc::sql::joinLines(recalc::sql::currentTransaction()));
    std::vector<dbx::Value> row;
    dbx::Status status = command.bind({});
    if (status == dbx::Success)
        status = command.executeSingleRow(row);
    if (status != dbx::Success)
        raise(command, status);
    if (row.size() != 1 || row[0].isNull)
        throw EDatabaseError("The server gave no number of the transaction under way");
    return row[0].type == FieldType::Float ? static_cast<int64_t>(row[0].number) : row[0].integer;
}

// ---- A supplier ----

namespace {

// The bills of a supplier's plan with a figure to change, by their row in the
// plan.
std::vector<size_t> billsToStore(const recalc::ChangeSet& plan)
{
    std::vector<size_t> changed;
    for (size_t bill = 0; bill < plan.rowCount(); ++bill)
        if (!plan.rowCells(bill).unchanged())
            changed.push_back(bill);
    return changed;
}

} // namespace

// Bills are mostly stored in the order of their numbers, and a supplier's
// chain runs in that order too. Rewritten in it inside one transaction, the
// records that have grown since they were stored spill onto the pages still
// to come, and the engine must write each such page before the one pointing
// into it: these orderings grow into a long chain, and once the engine's
// bounded search along it cannot tell whether a new ordering would close a
// cycle, it writes the page at once. With forced writes a 10,000-bill
// supplier then cost about 7,400 synchronous page writes, against 600-850
// with the bills scattered or taken every 61st (reversed: 270 to 2,200,
// unsteady). The order inside the one transaction changes nothing anyone
// else can see, so the bills are visited scattered: position i takes bill
// i * step mod n, step near n / golden ratio and coprime with n, so that
// neighbours in the table are written far apart.
std::vector<size_t> GroupedApply::scatteredOrder(size_t count)
{
    std::vector<size_t> order(count);
    size_t step = std::max<size_t>(1, static_cast<size_t>(static_cast<double>(count) * 0.618));
    while (count > 1 && std::gcd(step, count) != 1)
        ++step;
    for (size_t i = 0; i < count; ++i)
        order[i] = static_cast<size_t>(uint64_t{i} * step % count);
    return order;
}

std::optional<recalc::ChangeSet> GroupedApply::supplierCellsWritten(const recalc::ChangeSet& plan)
{
    if (plan.failed())
        return std::nullopt;
    const std::vector<size_t> changed = billsToStore(plan);
    if (changed.size() == plan.rowCount())
        return std::nullopt;
    recalc::ChangeSet written;
    written.ownRowFound = plan.ownRowFound;
    written.keyFound = plan.keyFound;
    for (const size_t bill : changed) {
        const auto [prePay, overPay] = plan.rowCells(bill);
        written.addRow(prePay, overPay);
    }
    if (const recalc::CellChange* advance = plan.ownCell())
        written.cells.push_back(*advance);
    return written;
}

// Only the bills with a figure to change are written: the others would be
// stored as they are, at the cost of a new record version each, a lock held
// on them until the commit, and the clean-up of the old version afterwards.
void GroupedApply::applySupplier(const std::string& supplier, const recalc::ChangeSet& plan)
{
    // All or nothing: the bills a failed plan computed would be rolled back.
    if (plan.failed())
        std::rethrow_exception(plan.failure);
    const std::vector<size_t> changed = billsToStore(plan);
    const std::vector<size_t> order = scatteredOrder(changed.size());

    const ParsedSql& store = m_storeBill;
    for (size_t first = 0; first < changed.size(); first += billsPerBlock) {
        Block block("");
        for (size_t i = first; i < std::min(changed.size(), first + billsPerBlock); ++i) {
            const size_t bill = changed[order[i]];
            const auto [prePay, overPay] = plan.rowCells(bill);
            assert(prePay.column == PM::PRE_PAY && overPay.column == PM::OVER_PAY);
            std::vector<dbx::Value> values;
            for (const std::string& name : store.names)
                values.push_back(name == PM::PRE_PAY    ? numberValue(prePay.after)
                                 : name == PM::OVER_PAY ? numberValue(overPay.after)
                                                        : textValue(prePay.row.columns.front().second));
            block.add(store.sql, PM::Table, store.names, std::move(values), false);
        }
        execute(block);
    }
    // A supplier without its row has no advance to store.
    if (!plan.ownCell())
        return;
    dbx::ICommand& command = prepared(m_storeAdvance.sql);
    dbx::Status status = command.bind({textValue(FieldValue(supplier))});
    if (status == dbx::Success)
        status = command.executeUncounted();
    if (status != dbx::Success)
        raise(command, status);
}

// ---- A receiving bill ----

void GroupedApply::applyReceivingBill(const ItemPlan& plan)
{
    // Nothing of a failed plan is written, as the cache's write-back never starts.
    if (plan.changes.failed())
        std::rethrow_exception(plan.changes.failure);
    const PendingUpdates& lines = plan.lines;
    if (!lines.failure.empty())
        throw EDatabaseError(lines.failure);
    const ParsedSql& balance = m_storeBalance;
    // A bill without its row has no balance to store.
    const recalc::CellChange* balanceCell = plan.changes.ownCell();
    assert(!balanceCell || balanceCell->column == IM::SURPLUS);

    size_t next = 0;
    do {
        Block block(lines.quote);
        while (next < lines.statements.size() && block.statements() < linesPerBlock
               && block.size() < blockTextLimit) {
            const UpdateStatement& line = lines.statements[next++];
            block.add(line.sql, lines.table, line.valueColumns, line.values, true);
        }
        if (next == lines.statements.size() && balanceCell) {
            std::vector<dbx::Value> values;
            for (const std::string& name : balance.names)
                values.push_back(name == IM::SURPLUS ? numberValue(balanceCell->after)
                                                     : textValue(balanceCell->row.columns.front().second));
            block.add(balance.sql, IM::Table, balance.names, std::move(values), false);
        }
        if (block.statements() == 0)
            break;
        if (!block.checked()) {
            execute(block);
            continue;
        }
        const auto [failed, matched] = executeChecked(block);
        // The write-back's own words: the item's transaction is rolled back.
        if (failed > 0)
            throw EDatabaseError(matched == 0 ? writeBackMessage::notFound : writeBackMessage::severalRows);
    } while (next < lines.statements.size());
}

} // namespace tallyfix::run
