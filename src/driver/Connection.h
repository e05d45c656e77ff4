/*
 * Declares the Connection the program talks to and the Driver that creates it. Both are given
 * shared ownership of one ClientApi, so connections may outlive the driver. A Connection itself
 * keeps just the host, the port and the last failure; attachment, settings and transactions are
 * reached through its Session.
 */
#pragma once
// The connection and the driver of the boundary, over the Firebird client.

#include "driver/ClientApi.h"
#include "driver/DbxDriver.h"
#include "driver/Failure.h"
#include "driver/Session.h"

#include <memory>
#include <string>

namespace tallyfix::dbx::fb {

class Connection final : public IConnection {
public:
    explicit Connection(std::shared_ptr<const ClientApi> api)
        : session_(std::make_shared<Session>(std::move(api))) {}
    // Commands can still hold the session, so the attachment is ended here rather than when the
    // last owner lets go.
    ~Connection() override { session_->disconnect(); }

    Status setOption(Option option, const std::string& value) override;
    Status connect(const std::string& database, const std::string& user,
                   const std::string& password) override;
    Status disconnect() override;
    std::string identifierQuote() const override;
    bool supportsTransactions() const override { return true; }
    bool supportsMultipleTransactions() const override { return false; }
    Status beginTransaction(int isolation) override;
    Status commit() override;
    Status rollback() override;
    Status commitRetaining() override;
    Status newCommand(std::unique_ptr<ICommand>& command) override;
    Status endIdle() override;
    Status ping() override;
    // From another thread: touches nothing the running statement uses.
    Status cancel() override { return session_->cancel() ? Success : NotSupported; }
    Status endItem() override;
    bool connectionLost() const override { return session_->connectionLost(); }
    std::string lastError() const override { return last_.message; }
    ErrorCodes lastErrorCodes() const override { return last_.codes; }

private:
    // Defined in the .cpp file, so it can be used only there.
    template <typename Body>
    Status run(Body&& body);

    // Shared with each Command that newCommand() makes.
    std::shared_ptr<Session> session_;
    // "HostName" and "Server Port": they complete "Database" at connect.
    std::string hostName_;
    // Kept as text and checked in connect(), so a bad port is reported there and not by
    // setOption().
    std::string serverPort_;
    // Written on failure and not cleared by a later success, so it is meaningful only right after
    // a failed Status.
    LastFailure last_;
};

class Driver final : public IDriver {
public:
    explicit Driver(std::shared_ptr<const ClientApi> api) : api_(std::move(api)) {}
    Status newConnection(std::unique_ptr<IConnection>& connection) override;

private:
    std::shared_ptr<const ClientApi> api_;
};

} // namespace tallyfix::dbx::fb
