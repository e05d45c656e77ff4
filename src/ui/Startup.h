#pragma once
// Start-up of the program: the application title and the start-up error
// display, which reports an error that left start-up and ends the program.

#include <QString>

#include <cstdint>
#include <exception>
#include <string>

namespace tallyfix::ui {

// The application title from the program file's path: the name without its
// folder, cut at its first full stop, every character after the first in
// lower case ("/opt/MyTool.v2.EXE" gives "Mytool").
QString applicationTitle(const QString& programFilePath);

// What the start-up error display reports of an error.
struct StartupError {
    std::string kindName;   // "EDatabaseError", ...; "Exception" for other errors
    std::string message;    // bytes in the process's 8-bit encoding
};
StartupError describeStartupError(std::exception_ptr error);

// The code position printed with a start-up error. We cannot know the
// machine address of a C++ throw once it has been caught, so the position
// identifies the place by the kind of error raised there: the 32-bit FNV-1a
// hash of the kind's name. The same failure always reports the same number.
uint32_t codePosition(const std::string& kindName);

// The text of the start-up error box, from the pattern
// "Exception %s in module %s at %p.\r\n%s%s\r\n": kind, module file name,
// code position as eight upper-case hexadecimal digits, the message, and
// "." when the message is not empty and does not end with ".".
QString startupErrorText(const StartupError& error, const QString& moduleName);

// Shows the start-up error box: no owner window, modal to the whole program,
// caption "Application Error", the stop icon, one "OK" button. The text also
// goes to the standard error stream; on the offscreen platform only there.
void showStartupError(const QString& text);

} // namespace tallyfix::ui
