// The real window for the kill tests: over the settings files in FOLDER, it
// clicks its buttons the way an operator does, so each command runs as the
// window runs it, journal and all.
//
//   tallyfix_journal_operator FOLDER COMMAND...
//     auto            "Auto"
//     supplier=CODE   "單一廠商調整" with CODE in the supplier field
//     bill=NUMBER     "調整" with NUMBER in the receiving-bill field
//     wait            print "waiting", then run the event loop until the
//                     window closes (exit code 0, as the program's)
//
// Prints Panel2's summary line after each command; a window that cannot
// start gives exit code 1. As in the program, SIGTERM, SIGINT and SIGHUP
// close the window (after the command under way, "Auto" stopped after its
// current item).

#include "data/FieldValue.h"
#include "ui/CloseOnSignal.h"
#include "ui/CommandStatus.h"
#include "ui/ErrorDisplay.h"
#include "ui/FrmTallyfix.h"
#include "ui/Startup.h"

#include <QToolButton>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

int main(int argc, char** argv)
{
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    tallyfix::initFloatingPoint();
    tallyfix::ui::TallyfixApplication application(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: tallyfix_journal_operator FOLDER COMMAND...\n");
        return 2;
    }
    std::unique_ptr<TFormTallyfix> form;
    const tallyfix::ui::CloseOnSignal closeOnSignal([&form] {
        if (form)
            form->endRequested();
    });
    try {
        form = std::make_unique<TFormTallyfix>(QString::fromLocal8Bit(argv[1]));
    } catch (const std::exception& error) {
        std::printf("start-up error: %s\n", error.what());
        return 1;
    }
    form->setQueryFilePath(std::string(argv[1]) + "/123.TXT");
    form->show();
    for (int i = 2; i < argc; ++i) {
        const std::string command = argv[i];
        if (command == "auto") {
            form->SpeedButton2->click();
        } else if (command.rfind("supplier=", 0) == 0) {
            form->setEdit1Text(command.substr(9));
            form->SpeedButton1->click();
        } else if (command.rfind("bill=", 0) == 0) {
            form->setEdit2Text(command.substr(5));
            form->SpeedButton3->click();
        } else if (command == "wait") {
            std::printf("waiting\n");
            std::fflush(stdout);
            return application.exec();
        }
        std::printf("%s\n", form->commandStatus().text().toUtf8().constData());
        std::fflush(stdout);
    }
    return 0;
}
