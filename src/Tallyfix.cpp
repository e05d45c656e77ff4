// The program's entry: the application object, the one form, the event loop.

#include "data/FieldValue.h"
#include "ui/BusyCursor.h"
#include "ui/CloseOnSignal.h"
#include "ui/ErrorDisplay.h"
#include "ui/FrmTallyfix.h"
#include "ui/Startup.h"

#include <QApplication>
#include <QFileInfo>

#include <exception>
#include <memory>

int main(int argc, char* argv[])
{
    tallyfix::initFloatingPoint();
    tallyfix::ui::TallyfixApplication application(argc, argv);
    tallyfix::loadDecimalSeparatorFromLocale();

    // The title names the program in the task list (the window system takes
    // the window class from it) and captions the error boxes of the event
    // loop; the window's own caption stays as the form sets it.
    const QString programFile = QCoreApplication::applicationFilePath();
    QCoreApplication::setApplicationName(tallyfix::ui::applicationTitle(programFile));

    // The wait cursor shows while the connection opens (the form opens it
    // as it is made) and while a cache writes back.
    tallyfix::ui::BusyCursor busyCursor;
    const tallyfix::BusyIndicatorInstallation busy(busyCursor);

    // SIGTERM, SIGINT and SIGHUP end the program as closing its window does
    // (exit code 0), also when they come during start-up; the start-up
    // error box is closed as its button would close it.
    std::unique_ptr<TFormTallyfix> form;
    const tallyfix::ui::CloseOnSignal closeOnSignal([&form] {
        if (form)
            form->endRequested();
        else if (QWidget* box = QApplication::activeModalWidget())
            box->close();
    });
    try {
        form = std::make_unique<TFormTallyfix>();
    } catch (...) {
        const auto error = tallyfix::ui::describeStartupError(std::current_exception());
        tallyfix::ui::showStartupError(
            tallyfix::ui::startupErrorText(error, QFileInfo(programFile).fileName()));
        return 1;
    }

    FormTallyfix = form.get();
    form->show();
    const int exitCode = application.exec();
    FormTallyfix = nullptr;
    return exitCode;
}
