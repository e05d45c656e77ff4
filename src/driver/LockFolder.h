#pragma once
// The lock folder of the embedded engine, chosen before a database is opened
// embedded.

namespace tallyfix::dbx::fb {

// Makes sure the embedded engine's lock folder is one this account can write.
//
// Firebird's Linux builds keep the embedded engine's lock files in
// /tmp/firebird; Debian's packages create it owned by the firebird account
// with mode 0770, so an ordinary account could not open any database
// embedded. When FIREBIRD_LOCK is not set and that folder exists but is not
// writable here, FIREBIRD_LOCK is pointed at /tmp/firebird-<uid>, created
// with mode 0700, which every process of the account shares. A process with
// another lock folder that opens the same file is refused by the engine
// ("Database already opened with engine instance, incompatible with
// current"), so separate folders never corrupt a database.
//
// Throws DriverError (ConnectionFailed) when the private folder cannot be
// made, or exists but is not this account's own and closed to others.
void useWritableLockFolder();

} // namespace tallyfix::dbx::fb
