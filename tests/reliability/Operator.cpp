// One operator for the tests: the real window over the settings files in
// FOLDER, running commands one after another the way its buttons do.
//
//   tallyfix_operator [--lock-timeout SECONDS] FOLDER COMMAND...
//     auto            "Auto"
//     supplier=CODE   "單一廠商調整" with CODE in the supplier field
//     bill=NUMBER     "調整" with NUMBER in the receiving-bill field
//
// Prints "done COMMAND" after each command. The first error ends the run like
// the error box ends the operator's command: "error COMMAND: message" and exit
// code 3; a database error adds "kind COMMAND: KIND" (LockConflict, ...). A
// window that cannot start gives exit code 1. With --lock-timeout a statement
// waits at most SECONDS for a row another transaction holds (the window
// itself sets no such bound), so a test whose operators should never wait
// long ends in the server's "lock time-out" instead of hanging.

#include "data/Exception.h"
#include "data/FieldValue.h"
#include "ui/FrmTallyfix.h"

#include <QApplication>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <string>

namespace {

void run(TFormTallyfix& form, const std::string& command)
{
    if (command == "auto") {
        form.SpeedButton2Click();
    } else if (command.rfind("supplier=", 0) == 0) {
        form.setEdit1Text(command.substr(9));
        form.SpeedButton1Click();
    } else if (command.rfind("bill=", 0) == 0) {
        form.setEdit2Text(command.substr(5));
        form.SpeedButton3Click();
    } else {
        throw tallyfix::Exception("unknown command");
    }
}

} // namespace

int main(int argc, char** argv)
{
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication application(argc, argv);
    tallyfix::initFloatingPoint();
    int first = 1;
    int lockTimeout = 0;
    if (argc > 2 && std::string(argv[1]) == "--lock-timeout") {
        lockTimeout = std::atoi(argv[2]);
        first = 3;
    }
    if (argc <= first || (first == 3 && lockTimeout <= 0)) {
        std::fprintf(stderr, "usage: tallyfix_operator [--lock-timeout SECONDS] FOLDER COMMAND...\n");
        return 2;
    }

    std::unique_ptr<TFormTallyfix> form;
    try {
        form = std::make_unique<TFormTallyfix>(QString::fromLocal8Bit(argv[first]));
        if (lockTimeout > 0) {
            // Taken at connect: the form's connection opens again with it.
            form->SQLConnection1->setConnected(false);
            form->SQLConnection1->LockTimeout = lockTimeout;
            form->SQLConnection1->setConnected(true);
        }
    } catch (const std::exception& error) {
        std::printf("start-up error: %s\n", error.what());
        return 1;
    }
    form->setQueryFilePath(std::string(argv[first]) + "/123.TXT");

    for (int i = first + 1; i < argc; ++i) {
        try {
            run(*form, argv[i]);
            std::printf("done %s\n", argv[i]);
        } catch (const tallyfix::EDatabaseError& error) {
            std::printf("error %s: %s\n", argv[i], error.what());
            std::printf("kind %s: %s\n", argv[i], tallyfix::databaseErrorKindName(error.errorKind()));
            return 3;
        } catch (const std::exception& error) {
            std::printf("error %s: %s\n", argv[i], error.what());
            return 3;
        }
    }
    return 0;
}
