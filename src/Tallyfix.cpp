// The program's entry: the application object, the one form, the event loop.

#include "data/FieldValue.h"
#include "ui/ErrorDisplay.h"
#include "ui/FrmTallyfix.h"
#include "ui/Startup.h"

#include <QFileInfo>

#include <exception>
#include <memory>

int main(int argc, char* argv[])
{
    tallyfix::initFloatingPoint();
    tallyfix::ui::TallyfixApplication application(argc, argv);
    tallyfix::loadDecimalSeparatorFromLocale();

    // The title names the program in the task list (the window class) and,
    // once the window exists, captions the error boxes of the event loop.
    const QString programFile = QCoreApplication::applicationFilePath();
    const QString title = tallyfix::ui::applicationTitle(programFile);
    QCoreApplication::setApplicationName(title);

    std::unique_ptr<TFormTallyfix> form;
    try {
        form = std::make_unique<TFormTallyfix>();
    } catch (...) {
        const auto error = tallyfix::ui::describeStartupError(std::current_exception());
        tallyfix::ui::showStartupError(
            tallyfix::ui::startupErrorText(error, QFileInfo(programFile).fileName()));
        return 1;
    }

    // Set only now, so the start-up error box keeps its own caption; window
    // systems show it beside the window's caption in the task list.
    QGuiApplication::setApplicationDisplayName(title);
    FormTallyfix = form.get();
    form->show();
    const int exitCode = application.exec();
    FormTallyfix = nullptr;
    return exitCode;
}
