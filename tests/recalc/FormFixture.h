#pragma once
// The real window on a fresh database, for driving the commands through their
// buttons: type into the entry fields, click, read what the box said, the
// grid, the log pane and the database.

#include "ui/FrmTallyfix.h"
#include "data/FieldValue.h"
#include "support/Printers.h"
#include "support/TestDatabase.h"

#include <gtest/gtest.h>

#include <QString>
#include <QStringList>

#include <memory>
#include <string>

class QToolButton;

namespace tallyfix::test {

class FormFixture : public ::testing::Test {
protected:
    ~FormFixture() override;

    // A fresh database with the fixture data, and the window on it, embedded
    // or through the test server; extraSettings are further lines of the
    // connection's section.
    void openForm(const std::string& fixtureSql, bool throughServer = false,
                  const std::string& extraSettings = {});

    // A real mouse click; the texts of the error boxes it brought up, each
    // closed with its "OK" button.
    QStringList click(QToolButton* button);
    // Clicks and expects no error box.
    void clickOk(QToolButton* button);
    void type(QLineEdit* edit, const QString& text);

    // One value read through the form's own connection.
    FieldValue scalar(const std::string& sql);
    // Every row of a table as text, in a fixed order: to show nothing else changed.
    std::string snapshot(const std::string& table, const std::string& orderBy);
    std::string queryFileText() const;
    // The grid's cell text at (row, column).
    QString gridText(int row, int column) const;

    std::unique_ptr<TestDatabase> database;
    std::unique_ptr<TFormTallyfix> form;
    std::string queryFile;
};

} // namespace tallyfix::test
