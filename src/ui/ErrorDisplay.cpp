/*
 * Shows in a modal box the errors that leave event handling. handleEvent() catches them and calls
 * one of the two show functions; a message is decoded, closed with a full stop where needed and
 * given plain line breaks. notify() puts the same net under event delivery as a whole.
 */
#include "ui/ErrorDisplay.h"

#include "data/Exception.h"

#include <QGuiApplication>
#include <QMessageBox>

namespace tallyfix::ui {

namespace {

// The code of the last whole character, decoding a surrogate pair.
char32_t lastCharacter(const QString& text)
{
    // Needs a text that is not empty; eventLoopErrorText() tests that first.
    const QChar last = text.back();
    if (last.isLowSurrogate() && text.size() >= 2 && text.at(text.size() - 2).isHighSurrogate())
        return QChar::surrogateToUcs4(text.at(text.size() - 2), last);
    return last.unicode();
}

// Message boxes show lines; the messages carry Windows line breaks.
QString displayLines(QString text)
{
    return text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
}

void showErrorBox(const QString& text)
{
    QMessageBox box(QMessageBox::Critical, QGuiApplication::applicationDisplayName(),
                    displayLines(text), QMessageBox::Ok, QApplication::activeWindow());
    box.setWindowModality(Qt::ApplicationModal);
    box.exec();
}

} // namespace

QString eventLoopErrorText(const std::string& message)
{
    // Decoded before the test, which looks at a character and not at the last byte.
    QString text = QString::fromLocal8Bit(message.data(), static_cast<qsizetype>(message.size()));
    if (!text.isEmpty() && lastCharacter(text) > U'.')
        text += QLatin1Char('.');
    return text;
}

void showEventLoopError(const std::exception& error)
{
    if (dynamic_cast<const EAbort*>(&error))
        return;
    showErrorBox(eventLoopErrorText(error.what()));
}

void showUnknownEventLoopError()
{
    showErrorBox(QString());
}

bool TallyfixApplication::notify(QObject* receiver, QEvent* event)
{
    // Stays false when an error cuts the delivery short.
    bool handled = false;
    handleEvent([&] { handled = QApplication::notify(receiver, event); });
    return handled;
}

} // namespace tallyfix::ui
