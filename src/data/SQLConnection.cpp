/*
 * Opens, watches and closes one database connection through a driver library loaded at run time.
 * setConnected leads the way: connect reads settings, loads the driver, passes options and logs
 * in, while disconnect tells the attached clients and then releases the driver. Driver failures
 * become EDatabaseError with a kind, and one that shows an open connection to be lost closes it
 * first, so that the next use reconnects. Open transactions are counted here, and TransactionGuard
 * rolls back what its user did not end.
 */
#include "data/SQLConnection.h"

#include "data/BusyIndicator.h"
#include "data/DriverLoader.h"
#include "data/Exception.h"
#include "dbx/DatabaseAddress.h"

#include <algorithm>
#include <exception>
#include <filesystem>
#include <utility>

namespace tallyfix {

namespace {

constexpr int kDefaultRowsetSize = 20;

const char* fixedErrorText(dbx::Status status)
{
    switch (status) {
    case 1: return "[0x0001]: Warning";
    case 2: return "[0x0002]: Insufficient Memory for Operation";
    case 3: return "[0x0003]: Invalid Field Type";
    case 4: return "[0x0004]: Invalid Handle";
    case 5: return "[0x0005]: Operation Not Supported";
    case 6: return "[0x0006]: Invalid Time";
    case 7: return "[0x0007]: Invalid Data Translation";
    case 8: return "[0x0008]: Parameter/Column out of Range";
    case 9: return "[0x0009]: Invalid Parameter";
    case 10: return "[0x000A]: Result set at EOF";
    case 11: return "dbExpress Error [0x000B]: Parameter Not Set";
    case 12: return "[0x000C] Invalid Username/Password";
    case 13: return "[0x000D]: Invalid Precision";
    case 14: return "[0x000E]: Invalid Length";
    case 15: return "[0x000F]: Invalid Transaction Isolation Level";
    case 16: return "[0x0010]: Invalid Transaction ID";
    case 17: return "[0x0011]: Duplicate Transaction ID";
    case 19: return "[0x0013]: Local Transaction already active";
    case 20: return "[0x0014]: Multiple Transactions not Enabled";
    case 21: return "[0x0015]: Connection failed";
    case 22: return "[0x0016]: Driver initialization failed";
    case 23: return "[0x0017]: Optimistic Locking failed";
    case 24: return "[0x0018]: Invalid REF";
    case 25: return "[0x0019]: No table found";
    case 64: return "[0x0064]: No more data";
    case 65: return "[0x0065]: SQL Error";
    // Null tells driverErrorText that the status has no text of its own, as with 18.
    default: return nullptr;
    }
}

bool fileExists(const std::string& path)
{
    // With an error_code the lookups report failure through it instead of throwing.
    std::error_code error;
    return !path.empty() && std::filesystem::exists(path, error)
        && !std::filesystem::is_directory(path, error);
}

std::string switchText(const std::string& value)
{
    // The driver gets one of these two spellings, however the setting was written.
    return settingSwitch(value) ? "True" : "False";
}

// The options of a connect, in the order they go to the driver.
using OptionList = std::vector<std::pair<dbx::Option, std::string>>;

} // namespace

// Joins the fixed text of the status and the server's message, each when there is one. Status 65
// with the message "x" gives "dbExpress Error: [0x0065]: SQL Error", a line break and "SQL Server
// Error: x".
std::string driverErrorText(dbx::Status status, const std::string& driverMessage,
                            std::string& lastErrorText)
{
    std::string text;
    if (const char* fixed = fixedErrorText(status))
        text = format("dbExpress Error: %s", fixed);
    if (!driverMessage.empty()) {
        if (!text.empty())
            text += "\r\n";
        text += format("SQL Server Error: %s", driverMessage.c_str());
    }
    // With neither text, the last error is repeated, and the bare code is named only when there
    // was none.
    if (text.empty())
        text = !lastErrorText.empty()
            ? lastErrorText
            : format("dbExpress Error: Unknown Error Code '%d'", status);
    lastErrorText = text;
    return text;
}

DatabaseErrorKind databaseErrorKind(const dbx::ErrorCodes& codes) noexcept
{
    // The first code says what happened; the ones after it add detail (a
    // lock conflict is followed by the update conflict it caused), so the
    // first one that has a kind of its own decides.
    for (const int64_t code : codes.status) {
        switch (code) {
        case dbx::gds::lockConflict:
        case dbx::gds::updateConflict:
        case dbx::gds::deadlock:
        case dbx::gds::lockTimeout:
            return DatabaseErrorKind::LockConflict;
        case dbx::gds::networkError:
        case dbx::gds::netReadError:
        case dbx::gds::netWriteError:
        case dbx::gds::lostDbConnection:
        case dbx::gds::connectionLost:
        case dbx::gds::shutdown:
        case dbx::gds::attachmentShutdown:
        case dbx::gds::shutdownInProgress:
        case dbx::gds::serverShutdown:
        case dbx::gds::ioError:
        case dbx::gds::badDbHandle:
            return DatabaseErrorKind::LostConnection;
        case dbx::gds::cancelled:
            return DatabaseErrorKind::Cancelled;
        // A code without a kind of its own passes the decision to the next; an empty list ends as
        // Other.
        default:
            break;
        }
    }
    return DatabaseErrorKind::Other;
}

// The place in the list does not matter here, unlike in databaseErrorKind: deadlock with
// updateConflict gives true, lockConflict with updateConflict gives false.
bool isUpdateConflict(const dbx::ErrorCodes& codes) noexcept
{
    const auto has = [&](int64_t code) {
        return std::find(codes.status.begin(), codes.status.end(), code) != codes.status.end();
    };
    return has(dbx::gds::updateConflict) && !has(dbx::gds::lockTimeout) && !has(dbx::gds::lockConflict);
}

// The file path is computed from the member m_programFolder, which must therefore be declared
// before it in the class.
TSQLConnection::TSQLConnection(std::string name, std::string programFolder)
    : TComponent(std::move(name)),
      m_programFolder(std::move(programFolder)),
      m_connectionsFilePath(tallyfix::connectionsFilePath(m_programFolder))
{
}

TSQLConnection::~TSQLConnection()
{
    try {
        setConnected(false);
    } catch (...) {
        // A destructor never throws; the driver objects are released regardless.
    }
}

void TSQLConnection::setConnected(bool connected)
{
    // Every statement asks for its connection here first.
    if (connected && m_checkAfterIdle)
        closeIfLostWhileIdle();
    // The idle check may just have closed a lost connection; the state is then Closed and the same
    // call opens a new one. While connecting or disconnecting, neither branch runs.
    if (connected && m_state == ConnectionState::Closed)
        connect();
    else if (!connected && m_state == ConnectionState::Open)
        disconnect();
}

// Succeeds as a whole or leaves the connection closed: any failure releases the driver objects
// before it is passed on.
void TSQLConnection::connect()
{
    try {
        // Settings already loaded are not read again; a failed connect or a disconnect clears the
        // flag, so the attempt after it reads the file anew.
        if (LoadParamsOnConnect && !m_settingsLoaded)
            loadSettings();
        if (DriverName.empty())
            throw EDatabaseError("Missing DriverName property");
        // Needs DriverName, which names the section to read in the drivers file.
        if (LoadParamsOnConnect)
            loadDriverEntries();
        if (LibraryName.empty() || VendorLib.empty())
            throw EDatabaseError(prefixed(Name(), "DLL/Shared Library Name not Set"));
        if (trimmed(Params.value("Database")).empty())
            throw EDatabaseError(ConnectionName.empty() ? "Connection name missing"
                                                        : "Missing Database property");

        // The busy pointer shows from here to the end of the attempt.
        const BusyScope busy;
        // In this state closeIfLost does nothing, so an error raised during the attempt is cleaned
        // up by the catch block below and the clients are not told of a closing.
        m_state = ConnectionState::Connecting;
        m_checkAfterIdle = false;
        // The order is fixed: openDriver makes the connection object, passOptions sets it up, and
        // only then does logIn attach to the database.
        openDriver();
        passOptions();
        logIn();
        m_state = ConnectionState::Open;
    } catch (...) {
        releaseDriver();
        m_state = ConnectionState::Closed;
        m_settingsLoaded = false;
        throw;
    }
}

void TSQLConnection::loadSettings()
{
    if (ConnectionName.empty())
        throw EDatabaseError("Connection name missing");
    if (!fileExists(m_connectionsFilePath))
        throw EDatabaseError(
            format("Driver/Connection Registry File '%s' not found", m_connectionsFilePath.c_str()));
    const IniFile connections = IniFile::load(m_connectionsFilePath);
    // The section replaces whatever Params held, and DriverName is overwritten from it too.
    Params.clear();
    for (std::string& line : connections.sectionLines(ConnectionName))
        Params.add(std::move(line));
    DriverName = Params.value("DriverName");
    // Set last, so that a failure on the way leaves the settings marked as not loaded.
    m_settingsLoaded = true;
}

void TSQLConnection::loadDriverEntries()
{
    // Looked up anew at every connect: the drivers file may have moved.
    const std::string path = tallyfix::driversFilePath(m_programFolder);
    // A missing drivers file is read as an empty one; connect's test of LibraryName and VendorLib
    // then reports names that are not set.
    const IniFile drivers = fileExists(path) ? IniFile::load(path) : IniFile::parse({});
    LibraryName = drivers.value(DriverName, "LibraryName");
    VendorLib = trimmed(drivers.value(DriverName, "VendorLib"));
    GetDriverFunc = drivers.value(DriverName, "GetDriverFunc");
}

void TSQLConnection::openDriver()
{
    // The library outlives a disconnect and is loaded again only when its name has changed.
    if (!m_library || m_library->name() != LibraryName)
        m_library = DriverLibrary::load(LibraryName, m_libraryFolder.empty() ? m_programFolder : m_libraryFolder);
    const dbx::GetDriverFunc entry = m_library->entry(GetDriverFunc);

    dbx::IDriver* driver = nullptr;
    const dbx::Status status =
        entry(VendorLib.c_str(), Params.value("ErrorResourceFile").c_str(), &driver);
    // Taken into ownership before the status is tested, so a driver handed over along with a
    // failure is released as well.
    m_driver.reset(driver);
    if (status != dbx::Success || !m_driver)
        throw EDatabaseError(format("Unable to Load %s", VendorLib.c_str()));

    const dbx::Status created = m_driver->newConnection(m_connection);
    // Success without a connection object is treated as a failed driver initialization.
    if (created != dbx::Success || !m_connection)
        RaiseDriverError(created == dbx::Success ? dbx::DriverInitFailed : created, {});
}

void TSQLConnection::passOptions()
{
    // Every value is worked out first, so that a malformed whole number fails
    // before the driver has been told anything.
    OptionList options;
    // An empty entry is not sent at all, which leaves the driver at its own setting.
    const auto text = [&](dbx::Option option, const char* entry) {
        std::string value = Params.value(entry);
        if (!value.empty())
            options.emplace_back(option, std::move(value));
    };
    const auto onOff = [&](dbx::Option option, const char* entry) {
        const std::string value = Params.value(entry);
        if (!value.empty())
            options.emplace_back(option, switchText(value));
    };
    // settingInteger raises on malformed text; writing the number out again gives the driver one
    // plain form.
    const auto number = [&](dbx::Option option, const char* entry) {
        const std::string value = Params.value(entry);
        if (!value.empty())
            options.emplace_back(option, std::to_string(settingInteger(value)));
    };

    text(dbx::Option::HostName, "HostName");
    text(dbx::Option::RoleName, "RoleName");
    onOff(dbx::Option::WaitOnLocks, "WaitOnLocks");
    onOff(dbx::Option::CommitRetain, "CommitRetain");
    onOff(dbx::Option::AutoCommit, "AutoCommit");
    onOff(dbx::Option::BlockingMode, "BlockingMode");
    if (std::string charSet = trimmed(Params.value("ServerCharSet")); !charSet.empty())
        options.emplace_back(dbx::Option::ServerCharSet, std::move(charSet));
    // The entry's name starts with the driver's name and a space. Unlike the entries around it,
    // the isolation goes to the driver even when the setting is empty.
    m_isolation = isolationFromSetting(Params.value(DriverName + " TransIsolation"));
    options.emplace_back(dbx::Option::Isolation, std::to_string(m_isolation));
    number(dbx::Option::SqlDialect, "SQLDialect");
    onOff(dbx::Option::OsAuthentication, "OS Authentication");
    text(dbx::Option::ServerPort, "Server Port");
    onOff(dbx::Option::MultipleTransaction, "Multiple Transaction");
    onOff(dbx::Option::TrimChar, "Trim Char");
    text(dbx::Option::CustomString, "Custom String");
    number(dbx::Option::ConnectionTimeout, "Connection Timeout");
    // Zero or less means that no lock timeout is sent.
    if (LockTimeout > 0)
        options.emplace_back(dbx::Option::LockTimeout, std::to_string(LockTimeout));

    for (const auto& [option, value] : options)
        m_connection->setOption(option, value);
}

// Builds the address from database, host and port; when the port is invalid, the database text
// serves as it stands.
std::string TSQLConnection::databaseAddress() const
{
    const std::string database = Params.value("Database");
    try {
        return dbx::DatabaseAddress(database, Params.value("HostName"), Params.value("Server Port")).identity();
    } catch (const dbx::InvalidServerPort&) {
        return database;
    }
}

void TSQLConnection::logIn()
{
    const dbx::Status status = m_connection->connect(
        trimmed(Params.value("Database")), Params.value("User_Name"), Params.value("Password"));
    if (status != dbx::Success)
        RaiseDriverError(status, m_connection->lastError(), m_connection->lastErrorCodes());

    // Keeps one character at most; an empty quote stays empty.
    m_identifierQuote = m_connection->identifierQuote().substr(0, 1);
    m_supportsTransactions = m_connection->supportsTransactions();
    m_supportsMultipleTransactions = m_connection->supportsMultipleTransactions();
    const std::string blobSize = Params.value("BlobSize");
    // Sent only after the login, apart from the options of passOptions, and with -1 when the
    // setting is empty.
    m_connection->setOption(dbx::Option::BlobSize, blobSize.empty() ? "-1" : blobSize);
}

void TSQLConnection::releaseDriver() noexcept
{
    // The connection before the driver that made it, both before the library.
    m_connection.reset();
    m_driver.reset();
    // Transactions do not outlive their connection. A count left above zero would make
    // OpenTransaction refuse the first transaction after a reconnect when the driver allows just
    // one at a time.
    m_openTransactions = 0;
}

void TSQLConnection::disconnect()
{
    // Keeps a client that calls setConnected while being told from starting a second close or a
    // reconnect.
    m_state = ConnectionState::Disconnecting;
    // A client may detach itself while told; a failing client must not keep
    // the driver connection alive.
    std::exception_ptr failure;
    const std::vector<ConnectionClient*> clients = m_clients;
    for (ConnectionClient* client : clients)
        try {
            client->connectionClosing();
        } catch (...) {
            // The first failure is kept for the end; later ones are dropped so that the remaining
            // clients are still told.
            if (!failure)
                failure = std::current_exception();
        }
    // Comes after the clients, which were told while the driver connection still existed.
    if (m_connection)
        m_connection->disconnect();
    releaseDriver();
    m_state = ConnectionState::Closed;
    m_settingsLoaded = false;
    // Raised only now, when the driver is released and the state is Closed.
    if (failure)
        std::rethrow_exception(failure);
}

void TSQLConnection::closeIfLost(DatabaseErrorKind kind) noexcept
{
    if (m_state != ConnectionState::Open || !m_connection)
        return;
    // Either sign is enough: the kind of the error or the driver's own word. Without both, a
    // failed statement leaves the connection open.
    if (kind != DatabaseErrorKind::LostConnection && !m_connection->connectionLost())
        return;
    try {
        disconnect();
    } catch (...) {
        // The driver's failure is the error to report, not a client's.
    }
}

// A setting of "50" gives 50; an empty, malformed, zero or negative one gives the default of 20.
int TSQLConnection::rowsetSize() const
{
    // Usually not set: no parse (and no exception) for the default.
    const std::string text = Params.value("RowsetSize");
    if (text.empty())
        return kDefaultRowsetSize;
    try {
        const int size = settingInteger(text);
        return size > 0 ? size : kDefaultRowsetSize;
    } catch (const EConvertError&) {
        return kDefaultRowsetSize;
    }
}

void TSQLConnection::endIdle() noexcept
{
    if (m_state == ConnectionState::Open && m_connection) {
        m_connection->endIdle();
        // The driver is not asked now; the next setConnected(true) makes the check.
        m_checkAfterIdle = true;
    }
}

void TSQLConnection::closeIfLostWhileIdle() noexcept
{
    // Cleared first, so one idle spell costs one ping at most, whatever its result.
    m_checkAfterIdle = false;
    if (m_state != ConnectionState::Open || !m_connection)
        return;
    // Any other failure of the check is left to the statement that follows,
    // which reports it in its own words.
    if (m_connection->ping() != dbx::Success)
        closeIfLost(databaseErrorKind(m_connection->lastErrorCodes()));
}

void TSQLConnection::endItem() noexcept
{
    if (m_state == ConnectionState::Open && m_connection)
        m_connection->endItem();
}

// Has no effect unless the connection is open. When the error codes of the stopped work say
// cancelled, databaseErrorKind reports it as Cancelled.
void TSQLConnection::cancelOperation() noexcept
{
    if (m_state == ConnectionState::Open && m_connection)
        m_connection->cancel();
}

dbx::IConnection& TSQLConnection::driverConnection()
{
    setConnected(true);
    // setConnected does nothing while a connect or disconnect is under way, so the connection may
    // still not be open here.
    if (!connected())
        throw EDatabaseError(prefixed(Name(), "Cannot perform this operation on a closed connection"));
    // The reference holds until the next disconnect, which destroys the object; fetch it anew for
    // each use.
    return *m_connection;
}

void TSQLConnection::OpenTransaction(int isolation)
{
    setConnected(true);
    if (!connected())
        throw EDatabaseError(prefixed(Name(), "Cannot perform this operation on a closed connection"));
    // Without transaction support this returns quietly and counts nothing; endTransaction does the
    // same, so callers need no test of their own.
    if (!m_supportsTransactions)
        return;
    if (m_openTransactions > 0 && !m_supportsMultipleTransactions)
        throw EDatabaseError(prefixed(Name(), "A transaction is already active"));
    const dbx::Status status = m_connection->beginTransaction(isolation);
    // NotSupported passes as success and is counted, so that the commit or rollback that follows
    // finds a transaction to end.
    if (status != dbx::Success && status != dbx::NotSupported)
        RaiseDriverError(status, m_connection->lastError(), m_connection->lastErrorCodes());
    ++m_openTransactions;
}

void TSQLConnection::CommitTransaction()
{
    endTransaction(&dbx::IConnection::commit);
}

void TSQLConnection::RollbackTransaction()
{
    endTransaction(&dbx::IConnection::rollback);
}

// The count stays as it is, because the transaction goes on after the commit. Unlike in
// endTransaction, NotSupported is an error here.
void TSQLConnection::CommitRetaining()
{
    if (m_openTransactions == 0)
        throw EDatabaseError(prefixed(Name(), "There is no active transaction"));
    if (!connected())
        throw EDatabaseError(prefixed(Name(), "Cannot perform this operation on a closed connection"));
    const dbx::Status status = m_connection->commitRetaining();
    if (status != dbx::Success)
        RaiseDriverError(status, m_connection->lastError(), m_connection->lastErrorCodes());
}

// Shared by commit and rollback, which differ only in the driver method passed in.
void TSQLConnection::endTransaction(dbx::Status (dbx::IConnection::*end)())
{
    if (!m_supportsTransactions)
        return;
    if (m_openTransactions == 0)
        throw EDatabaseError(prefixed(Name(), "There is no active transaction"));
    if (!connected())
        throw EDatabaseError(prefixed(Name(), "Cannot perform this operation on a closed connection"));
    const dbx::Status status = (m_connection.get()->*end)();
    if (status != dbx::Success && status != dbx::NotSupported)
        RaiseDriverError(status, m_connection->lastError(), m_connection->lastErrorCodes());
    // Not reached when the driver fails: the transaction still counts as open and can be rolled
    // back, unless the error closed the connection.
    --m_openTransactions;
}

void TSQLConnection::RaiseDriverError(dbx::Status status, const std::string& driverMessage,
                                      const dbx::ErrorCodes& codes)
{
    std::string text = driverErrorText(status, driverMessage, m_lastError);
    const DatabaseErrorKind kind = databaseErrorKind(codes);
    // Closing before the throw means that whoever catches the error finds a lost connection
    // already closed.
    closeIfLost(kind);
    throw EDatabaseError(std::move(text), kind, isUpdateConflict(codes));
}

// Works like RaiseDriverError but remembers the text in the statement's own variable, so a failure
// without text repeats that statement's last error and not the connection's.
void TSQLConnection::raiseStatementError(dbx::Status status, const std::string& driverMessage,
                                         std::string& statementLastError,
                                         const dbx::ErrorCodes& codes)
{
    std::string text = driverErrorText(status, driverMessage, statementLastError);
    const DatabaseErrorKind kind = databaseErrorKind(codes);
    closeIfLost(kind);
    throw EDatabaseError(std::move(text), kind, isUpdateConflict(codes));
}

TransactionGuard::TransactionGuard(TSQLConnection& connection, int isolation)
    : m_connection(connection)
{
    // If this throws, the guard was never built and its destructor does not run, so no rollback is
    // tried.
    m_connection.OpenTransaction(isolation);
    m_open = true;
}

TransactionGuard::~TransactionGuard()
{
    if (!m_open || !m_connection.TransactionActive())
        return;  // ended, or gone with a closed connection
    try {
        m_connection.RollbackTransaction();
    } catch (...) {
        // The transaction may live on in the driver: closing the connection
        // is the only sure end of it. The next use reconnects.
        try {
            m_connection.setConnected(false);
        } catch (...) {
            // Closed regardless; a client's failure to hear of it changes nothing here.
        }
    }
}

void TransactionGuard::commit()
{
    // When the commit throws, m_open stays true and the destructor attempts the rollback.
    m_connection.CommitTransaction();
    m_open = false;
}

void TransactionGuard::commitRetaining()
{
    // m_open stays true, so changes made after this point are rolled back unless a commit follows.
    m_connection.CommitRetaining();
}

void TransactionGuard::rollback()
{
    // A rollback that fails here is tried again by the destructor, which closes the connection if
    // that fails too.
    m_connection.RollbackTransaction();
    m_open = false;
}

// Ignores null and a client already listed, so disconnect tells each client once. The list does
// not own its clients: one must detach before it is destroyed.
void TSQLConnection::attach(ConnectionClient* client)
{
    if (client && std::find(m_clients.begin(), m_clients.end(), client) == m_clients.end())
        m_clients.push_back(client);
}

void TSQLConnection::detach(ConnectionClient* client)
{
    m_clients.erase(std::remove(m_clients.begin(), m_clients.end(), client), m_clients.end());
}

} // namespace tallyfix
