#pragma once
// The database connection `SQLConnection1`: settings loaded from the
// connections and drivers files at every connect, a driver library loaded by
// name, explicit transactions for the write-back, and the driver error rule.

#include "data/Component.h"
#include "data/Exception.h"
#include "data/Settings.h"
#include "driver/DbxDriver.h"

#include <memory>
#include <string>
#include <vector>

namespace tallyfix {

class DriverLibrary;

// A query or statement attached to the connection; told when it closes.
class ConnectionClient {
public:
    virtual ~ConnectionClient() = default;
    // Close and release the prepared statement: the driver connection goes away.
    virtual void connectionClosing() = 0;
};

enum class ConnectionState { Closed, Connecting, Open, Disconnecting };

class TSQLConnection : public TComponent {
public:
    // programFolder: where the settings files are looked for (the folder of
    // the program file). The connections-file path is looked up here, once.
    TSQLConnection(std::string name, std::string programFolder);
    ~TSQLConnection() override;

    // Properties as the form sets them.
    std::string ConnectionName;
    std::string DriverName;
    std::string GetDriverFunc;
    std::string LibraryName;
    std::string VendorLib;
    bool LoadParamsOnConnect = true;
    SettingsList Params;
    // Seconds a statement waits for a row another transaction holds before it
    // fails with the server's lock time-out, for every transaction the driver
    // starts; 0 (the window's) leaves the wait to WaitOnLocks alone. Taken at
    // connect.
    int LockTimeout = 0;

    // Opening also checks, at the first call after endIdle(), that the
    // attachment survived the idle time: the driver asks the server once,
    // and an attachment it finds gone (a server restarted while the program
    // sat idle) is closed, so that it reopens here with its settings loaded
    // afresh, without an error. Every statement opens its connection first,
    // so this costs one round trip per command; a loss found later in a
    // command still raises.
    void setConnected(bool connected);
    bool connected() const noexcept { return m_state == ConnectionState::Open; }
    ConnectionState state() const noexcept { return m_state; }

    void OpenTransaction(int isolation);
    void CommitTransaction();
    void RollbackTransaction();
    // Commits the open transaction's work and keeps the transaction, its
    // snapshot with it; raises when the driver cannot.
    void CommitRetaining();
    bool TransactionActive() const noexcept { return m_openTransactions > 0; }

    const std::string& IdentifierQuote() const noexcept { return m_identifierQuote; }
    int IsolationSetting() const noexcept { return m_isolation; }
    // Rows a statement fetches per batch: "RowsetSize", 20 when absent or not a number.
    int rowsetSize() const;
    const std::string& connectionsFilePath() const noexcept { return m_connectionsFilePath; }
    // The folder the settings files are looked for in, as constructed.
    const std::string& programFolder() const noexcept { return m_programFolder; }
    // The database the settings name, one text however they spell it: the
    // driver's address of "Database", "HostName" and "Server Port"
    // (dbx::DatabaseAddress::identity); "Database" as written when the port
    // is not one.
    std::string databaseAddress() const;
    // Where a LibraryName without a folder part is looked for first: the
    // folder the settings files come from unless set (a program that reads
    // its settings from elsewhere still ships its driver beside itself).
    void setLibraryFolder(std::string folder) { m_libraryFolder = std::move(folder); }
    const std::string& lastErrorText() const noexcept { return m_lastError; }

    // Called when the program goes idle (a command has ended): the driver
    // ends the transaction it commits statements in, so no read-write
    // transaction of ours stays open while nothing runs. The next use then
    // first checks that the attachment survived the idle time (see
    // driverConnection). Never raises.
    void endIdle() noexcept;
    // Called after each item of a command (a bill, a supplier): the driver
    // ends a transaction it keeps for statements run outside an explicit
    // transaction once it has held back the server's clean-up of old record
    // versions long enough (its work is committed already), so that none
    // does for a whole command. No other effect; never raises.
    void endItem() noexcept;
    // Called from another thread while a statement of this connection runs
    // (waits for a row another user holds): asks the server to cancel it,
    // and the statement fails with the server's cancel error. Never raises.
    void cancelOperation() noexcept;

    // The driver's connection; opens the connection first if it is closed.
    dbx::IConnection& driverConnection();

    // Raises the EDatabaseError of the driver error rule for a failure of the
    // connection itself, with the driver's message; its kind comes from the
    // server's codes.
    [[noreturn]] void RaiseDriverError(dbx::Status status, const std::string& driverMessage,
                                       const dbx::ErrorCodes& codes = {});
    // The same rule for a statement's failure, with the statement's own
    // last-error text (updated). When the attachment is lost, the connection
    // is closed first, so the next use reconnects.
    [[noreturn]] void raiseStatementError(dbx::Status status, const std::string& driverMessage,
                                          std::string& statementLastError,
                                          const dbx::ErrorCodes& codes = {});

    void attach(ConnectionClient* client);
    void detach(ConnectionClient* client);

private:
    void connect();
    void disconnect();
    void loadSettings();
    void loadDriverEntries();
    void openDriver();
    void passOptions();
    void logIn();
    void endTransaction(dbx::Status (dbx::IConnection::*end)());
    void releaseDriver() noexcept;
    // Disconnects when the attachment is gone, so that the next use
    // reconnects with its settings loaded afresh.
    void closeIfLost(DatabaseErrorKind kind) noexcept;
    // The check of driverConnection after an idle time.
    void closeIfLostWhileIdle() noexcept;

    std::string m_programFolder;
    std::string m_libraryFolder;
    std::string m_connectionsFilePath;
    ConnectionState m_state = ConnectionState::Closed;
    bool m_settingsLoaded = false;
    bool m_checkAfterIdle = false;
    std::shared_ptr<DriverLibrary> m_library;
    std::unique_ptr<dbx::IDriver> m_driver;
    std::unique_ptr<dbx::IConnection> m_connection;
    int m_openTransactions = 0;
    bool m_supportsTransactions = false;
    bool m_supportsMultipleTransactions = false;
    std::string m_identifierQuote;
    int m_isolation = 0;
    std::string m_lastError;
    std::vector<ConnectionClient*> m_clients;
};

// An explicit transaction owned by a scope: opened by the constructor,
// committed only by commit(), and rolled back when the scope is left without
// it (an error of any kind, a commit that failed). The destructor never
// commits and never throws; when even the rollback fails, the connection is
// closed, so that no statement runs later in a transaction nobody ends.
class TransactionGuard {
public:
    TransactionGuard(TSQLConnection& connection, int isolation);
    ~TransactionGuard();
    TransactionGuard(const TransactionGuard&) = delete;
    TransactionGuard& operator=(const TransactionGuard&) = delete;

    // Raises the driver's error when the commit fails; the transaction is
    // then still the guard's, to be rolled back.
    void commit();
    // The work so far committed; the transaction stays the guard's.
    void commitRetaining();
    void rollback();
    // Not yet committed or rolled back.
    bool open() const noexcept { return m_open; }

private:
    TSQLConnection& m_connection;
    bool m_open = false;
};

// The text of the driver error rule: "dbExpress Error: <fixed text>" and
// "SQL Server Error: <driver message>" joined by CR LF; when both are empty,
// lastErrorText, else "dbExpress Error: Unknown Error Code '<status>'".
// lastErrorText becomes the result.
std::string driverErrorText(dbx::Status status, const std::string& driverMessage,
                            std::string& lastErrorText);

// What the server's codes for a failure mean to the program. The one place
// that tells the kinds apart.
DatabaseErrorKind databaseErrorKind(const dbx::ErrorCodes& codes) noexcept;
// Whether the codes tell of the update conflict after a wait (not a no-wait
// transaction meeting a holder at work): see EDatabaseError::updateConflict.
bool isUpdateConflict(const dbx::ErrorCodes& codes) noexcept;

} // namespace tallyfix
