/*
 * Builds a throwaway Firebird database by writing SQL scripts into a temporary folder and running
 * isql-fb on them, then writes the ini files that lead the program to it. The constructor makes
 * the folder and sends the schema and fixture through runIsql, and runSql and runSqlOnServer use
 * the same path later with a COMMIT added. Embedded runs may need a lock folder, while server runs
 * need the password and a server address. The script, its log and the database share the one
 * folder, so removing it clears them together.
 */
#include "support/TestDatabase.h"

#include "support/Process.h"
#include "support/TestServer.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>

namespace tallyfix::test {

std::string testPassword()
{
    const char* password = std::getenv("TALLYFIX_TEST_PASSWORD");
    return password && *password ? password : "masterkey";
}

std::string isqlLockFolder()
{
    const char* chosen = std::getenv("FIREBIRD_LOCK");
    // errno is read only after access has failed. ENOENT means that no default folder exists yet,
    // so no other one is needed; any other failure, such as a folder made by another account,
    // leads to the per-user folder below.
    if ((chosen && *chosen) || ::access("/tmp/firebird", W_OK | X_OK) == 0 || errno == ENOENT)
        return {};
    const std::string folder = "/tmp/firebird-" + std::to_string(::geteuid());
    ::mkdir(folder.c_str(), 0700);
    return folder;
}

std::string binDir() { return TALLYFIX_BIN_DIR; }

std::string driverLibraryPath() { return binDir() + "/libdbxfb.so"; }

TestDatabase::TestDatabase(const std::string& extraSql)
    : folder_(makeTempFolder("tallyfix-db")), path_(folder_ + "/test.fdb")
{
    const std::string schema = readTextFile(TALLYFIX_SOURCE_DIR "/db/schema.sql");
    try {
        if (schema.empty())
            throw std::runtime_error("cannot read db/schema.sql");
        // The database name is empty here because the script itself creates the file, so isql-fb
        // has nothing to attach to beforehand.
        runIsql({},
                "SET SQL DIALECT 3;\nCREATE DATABASE '" + path_ + "' USER 'SYSDBA';\n" + schema
                    + "\n" + extraSql + "\nCOMMIT;\n",
                false);
    } catch (...) {
        // A constructor that throws gets no destructor call, so the folder has to be removed here.
        // The error_code overload keeps a failed removal from replacing the exception being passed
        // on.
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
        throw;
    }
}

TestDatabase::~TestDatabase()
{
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
}

std::string TestDatabase::serverPath() const
{
    const std::string server = serverAddress();
    return server.empty() ? std::string() : server + ":" + path_;
}

void TestDatabase::runSql(const std::string& sqlScript) const
{
    runIsql(path_, sqlScript + "\nCOMMIT;\n", false);
}

void TestDatabase::runSqlOnServer(const std::string& sqlScript) const
{
    if (serverAddress().empty())
        throw std::runtime_error("no test server runs");
    runIsql(serverPath(), sqlScript + "\nCOMMIT;\n", true);
}

void TestDatabase::runIsql(const std::string& database, const std::string& sqlScript,
                           bool throughServer) const
{
    // The counter gives each run its own script and log: the constructor's schema is script-1 and
    // the first runSql is script-2. It is mutable because the run methods are const.
    const std::string name = folder_ + "/script-" + std::to_string(++scripts_);
    writeTextFile(name + ".sql", sqlScript);
    // With -b, isql-fb stops at the first failing statement and exits with an error, which the
    // check on runProcess turns into an exception. Without it a broken fixture could go unnoticed.
    std::vector<std::string> argv{"isql-fb", "-q", "-b"};
    if (!database.empty())
        argv.push_back(database);
    argv.insert(argv.end(), {"-i", name + ".sql"});
    // The password goes through the environment, never on a command line.
    std::vector<std::string> environment{"ISC_USER=SYSDBA"};
    if (throughServer)
        environment.push_back("ISC_PASSWORD=" + testPassword());
    else if (const std::string lock = isqlLockFolder(); !lock.empty())
        environment.push_back("FIREBIRD_LOCK=" + lock);
    if (runProcess(argv, name + ".log", environment) != 0)
        throw std::runtime_error("isql-fb failed on " + name + ".sql:\n" + readTextFile(name + ".log"));
}

void TestDatabase::writeSettings(const std::string& folder, const std::string& databaseValue,
                                 const std::string& extraConnectionLines)
{
    std::string connections = "[Vantrel]\nDriverName=Interbase\nDatabase=" + databaseValue
        + "\nUser_Name=SYSDBA\nPassword=" + testPassword() + "\n" + extraConnectionLines;
    // Extra lines may come without a final line break, so "A=1" is written as "A=1" plus a
    // newline.
    if (!connections.empty() && connections.back() != '\n')
        connections += '\n';
    writeTextFile(folder + "/dbxconnections.ini", connections);
    writeTextFile(folder + "/dbxdrivers.ini",
                  "[Interbase]\nLibraryName=" + driverLibraryPath()
                      + "\nGetDriverFunc=getSQLDriverINTERBASE\nVendorLib=libfbclient.so.2\n");
}

} // namespace tallyfix::test
