/*
 * Names the program from its file path and turns an exception that ended start-up into text for
 * the operator. The exception goes through describeStartupError to startupErrorText, which adds
 * the number from codePosition, and the finished text goes to showStartupError. No state is kept
 * between the calls.
 */
#include "ui/Startup.h"

#include "data/Exception.h"

#include <QFileInfo>
#include <QGuiApplication>
#include <QMessageBox>

#include <cstdio>

namespace tallyfix::ui {

QString applicationTitle(const QString& programFilePath)
{
    QString name = QFileInfo(programFilePath).fileName();
    const qsizetype stop = name.indexOf(QLatin1Char('.'));
    // A name that begins with a full stop, such as ".profile", is cut at position 0 and gives an
    // empty title.
    if (stop >= 0)
        name.truncate(stop);
    if (name.isEmpty())
        return name;
    return name.left(1) + name.mid(1).toLower();
}

// error must hold an exception, since rethrowing a null pointer is undefined.
StartupError describeStartupError(std::exception_ptr error)
{
    try {
        std::rethrow_exception(error);
    } catch (const Exception& e) {
        return {e.kindName(), e.message()};
    } catch (const std::exception& e) {
        return {"Exception", e.what()};
    } catch (...) {
        return {"Exception", std::string()};
    }
}

uint32_t codePosition(const std::string& kindName)
{
    uint32_t hash = 2166136261u;
    // The bytes are taken as unsigned, so one above 127 is not sign-extended into the upper bits
    // of the hash. An empty name skips the loop and is printed as 811C9DC5.
    for (const unsigned char c : kindName) {
        hash ^= c;
        hash *= 16777619u;
    }
    return hash;
}

QString startupErrorText(const StartupError& error, const QString& moduleName)
{
    const QString message = QString::fromLocal8Bit(error.message.data(),
                                                   static_cast<qsizetype>(error.message.size()));
    const QString stop = (!message.isEmpty() && !message.endsWith(QLatin1Char('.')))
                             ? QStringLiteral(".")
                             : QString();
    // One arg call fills all five places together, so a "%1" inside the message is printed as it
    // stands.
    return QStringLiteral("Exception %1 in module %2 at %3.\r\n%4%5\r\n")
        .arg(QString::fromLocal8Bit(error.kindName.c_str()), moduleName,
             QStringLiteral("%1").arg(codePosition(error.kindName), 8, 16, QLatin1Char('0')).toUpper(),
             message, stop);
}

void showStartupError(const QString& text)
{
    // Also on the standard error stream: whoever started the program from a
    // terminal sees why it ended, and on a platform without a screen
    // (offscreen) that is the only place, since nobody could close a box.
    const QByteArray bytes = text.toLocal8Bit();
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stderr);
    std::fflush(stderr);
    if (QGuiApplication::platformName() == QLatin1String("offscreen"))
        return;

    QMessageBox box(QMessageBox::Critical, QStringLiteral("Application Error"),
                    QString(text).replace(QLatin1String("\r\n"), QLatin1String("\n")),
                    QMessageBox::Ok, nullptr);
    box.setWindowModality(Qt::ApplicationModal);
    box.exec();
}

} // namespace tallyfix::ui
