#pragma once
// The three commands of the window, as functions of the window's state.
// They reach the window only through CommandWindow (the two entry fields,
// the command buttons and the log pane) and the data components it owns.

#include <string>

namespace tallyfix {

class TClientDataSet;
class TSQLQuery;

// What the commands use of the window. Texts are byte strings in the
// process's 8-bit encoding, exactly as typed.
class CommandWindow {
public:
    virtual ~CommandWindow() = default;
    virtual std::string edit1Text() const = 0;
    virtual void setEdit1Text(const std::string& text) = 0;
    virtual std::string edit2Text() const = 0;
    virtual void setEdit2Text(const std::string& text) = 0;
    // A click by the program: runs the button's handler at once, and lets its
    // errors through to the caller.
    virtual void clickSpeedButton1() = 0;
    virtual void clickSpeedButton3() = 0;
    virtual void appendLogLine(const std::string& line) = 0;
    virtual void clearLog() = 0;
};

// The data components the commands work with, all owned by the form.
struct CommandData {
    TClientDataSet& ClientDataSet1;
    TClientDataSet& ClientDataSet2;
    TSQLQuery& SQLQuery1;
    TSQLQuery& SQLQuery2;
    TSQLQuery& SQLQuery3;
};

// "單一廠商調整": the supplier in Edit1; the query text is saved to queryFile.
void recalculateSupplier(CommandWindow& window, CommandData& data, const std::string& queryFile);
// "調整": the receiving bill in Edit2.
void recalculateReceivingBill(CommandWindow& window, CommandData& data);
// "Auto": every receiving bill with a negative balance, then their suppliers.
void runAutomatic(CommandWindow& window, CommandData& data);

// Where the last supplier query is saved: "C:\123.TXT" on Windows, 123.TXT
// in the user's home directory (from the account database) elsewhere.
std::string defaultQueryFilePath();

} // namespace tallyfix
