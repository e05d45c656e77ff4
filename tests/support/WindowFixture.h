#pragma once
// The real window, driven the way an operator drives it: over a fresh
// database (embedded or through the test server) or over a settings folder
// of the test's own; typing into the entry fields, clicking with the mouse,
// answering the boxes; then reading the grid, the saved query and the
// database through the window's own connection.

#include "support/MessageBoxes.h"
#include "support/Printers.h"
#include "support/TestDatabase.h"
#include "data/FieldValue.h"
#include "ui/FrmTallyfix.h"

#include <gtest/gtest.h>

#include <QString>

#include <functional>
#include <memory>
#include <string>
#include <vector>

class QAbstractButton;
class QLineEdit;

namespace tallyfix::test {

class WindowFixture : public ::testing::Test {
protected:
    ~WindowFixture() override;
    // Closes the window before anything the test's own fixture holds (a
    // server, a database) goes away.
    void TearDown() override;

    // A fresh database holding `fixtureSql`, the settings files pointing at
    // it (embedded, or through the test server; extraSettings are further
    // lines of the connection's section), and the window over them, shown.
    void openForm(const std::string& fixtureSql = {}, bool throughServer = false,
                  const std::string& extraSettings = {});
    // The window over the settings files in `folder`, shown; the supplier
    // query is saved beside them. A window already open is closed first;
    // when the window fails to start, `form` stays empty.
    void openWindow(const std::string& folder);
    void closeWindow();

    // A real mouse click; the boxes it brought up, each answered with "OK".
    std::vector<SeenBox> click(QAbstractButton* button);
    // Clicks and expects no box.
    void clickOk(QAbstractButton* button);
    // Types `text` into the entry field in place of what it held; text beyond
    // ASCII arrives as an input method's commit, as it would from a keyboard.
    void type(QLineEdit* edit, const QString& text);
    // A byte string put into an entry field the way "Auto" does, then the
    // command's button clicked.
    std::vector<SeenBox> runSupplier(const std::string& code);
    std::vector<SeenBox> runBill(const std::string& bill);
    std::vector<SeenBox> runAuto();
    // Clicks "Auto" and presses Esc in the window once Panel2's line starts
    // with `status` (an item under way), then calls `atEsc` (to let go of a
    // row the item waits for, say); the boxes the click brought up. `pressed`
    // tells whether Esc came.
    std::vector<SeenBox> runAutoAndEscWhen(const QString& status, const std::function<void()>& atEsc,
                                           bool& pressed);

    // One value read through the form's own connection.
    FieldValue scalar(const std::string& sql);
    // Every row of a table as text, in a fixed order: to show nothing else changed.
    std::string tableText(const std::string& table, const std::string& orderBy);
    std::string queryFileText() const;
    // The grid's cell text at (row, column).
    QString gridText(int row, int column) const;

    std::unique_ptr<TestDatabase> database;
    std::unique_ptr<TFormTallyfix> form;
    std::string queryFile;
};

// The window with a change journal of the test's own: a file in a
// temporary folder, removed with it.
class JournaledWindowFixture : public WindowFixture {
protected:
    void SetUp() override;
    void TearDown() override;

    std::string folder;
    std::string journalPath;
};

} // namespace tallyfix::test
