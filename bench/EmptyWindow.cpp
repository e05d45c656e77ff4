// The start-up's yardstick: an empty Qt window with the program's caption,
// shown. bench/run times it as it times the program, side by side.

#include <QApplication>
#include <QWidget>

int main(int argc, char* argv[])
{
    QApplication application(argc, argv);
    QWidget window;
    window.setWindowTitle(QStringLiteral("應付帳款重整"));
    window.show();
    return application.exec();
}
