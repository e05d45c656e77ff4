/*
 * Drives the real window over a fresh test database. openForm must come first, since the other
 * helpers work through the form or the query file path it sets up. Input goes in as Qt events, and
 * results are read back from the database, the query file and the grid's model.
 */
#include "FormFixture.h"

#include "support/ClickBoxes.h"
#include "support/TestServer.h"
#include "ui/DBGrid.h"
#include "data/SQLDataSet.h"

#include <QAbstractItemModel>
#include <QApplication>
#include <QInputMethodEvent>
#include <QLineEdit>
#include <QMessageBox>
#include <QTableView>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <fstream>
#include <sstream>

namespace tallyfix::test {

// Members are destroyed in reverse order of declaration, which would take queryFile before the
// window; the reset closes the window while both it and the database still exist.
FormFixture::~FormFixture()
{
    form.reset();
}

void FormFixture::openForm(const std::string& fixtureSql, bool throughServer,
                           const std::string& extraSettings)
{
    database = std::make_unique<TestDatabase>(fixtureSql);
    const std::string databaseValue = throughServer ? database->serverPath() : database->path();
    // The settings must be in the folder before the window is constructed on it.
    TestDatabase::writeSettings(database->folder(), databaseValue, extraSettings);
    form = std::make_unique<TFormTallyfix>(QString::fromStdString(database->folder()));
    queryFile = database->folder() + "/123.TXT";
    form->setQueryFilePath(queryFile);
    form->show();
}

QStringList FormFixture::click(QToolButton* button)
{
    return clickAnsweringBoxes(button);
}

void FormFixture::clickOk(QToolButton* button)
{
    const QStringList boxes = click(button);
    // A box fails the test without ending it, and its text becomes the failure message.
    EXPECT_TRUE(boxes.isEmpty()) << boxes.join("\n").toStdString();
}

void FormFixture::type(QLineEdit* edit, const QString& text)
{
    edit->clear();
    // Keys exist for ASCII only; Chinese arrives as an input method's commit.
    bool ascii = true;
    // One character from 0x80 up sends the whole text as a commit, so "R中1" is not split. Empty
    // text counts as ASCII, types nothing and leaves the field cleared.
    for (const QChar c : text)
        ascii = ascii && c.unicode() < 0x80;
    if (ascii) {
        QTest::keyClicks(edit, text);
        return;
    }
    QInputMethodEvent commit;
    commit.setCommitString(text);
    QApplication::sendEvent(edit, &commit);
}

FieldValue FormFixture::scalar(const std::string& sql)
{
    TSQLQuery query("Check", form->SQLConnection1.get());
    query.SQL.Add(sql);
    query.Open();
    // Takes the first column of the first row with no check for an empty result, so the SQL must
    // return a row.
    return query.Field(0).value();
}

std::string FormFixture::snapshot(const std::string& table, const std::string& orderBy)
{
    TSQLQuery query("Snapshot", form->SQLConnection1.get());
    // orderBy should name a unique key, or rows that tie may swap places and make two snapshots
    // differ.
    query.SQL.Add("SELECT * FROM " + table + " ORDER BY " + orderBy);
    query.Open();
    std::string text;
    for (; !query.Eof(); query.Next()) {
        for (int i = 0; i < query.FieldCount(); ++i)
            text += query.Field(i).text() + "|";
        text += "\n";
    }
    return text;
}

std::string FormFixture::queryFileText() const
{
    // Binary mode keeps CR LF as written; a file that does not exist reads as empty text.
    std::ifstream file(queryFile, std::ios::binary);
    std::ostringstream content;
    content << file.rdbuf();
    return content.str();
}

QString FormFixture::gridText(int row, int column) const
{
    const QAbstractItemModel* model = form->DBGrid1->model();
    return model->data(model->index(row, column)).toString();
}

} // namespace tallyfix::test
