#pragma once
// The real window over a fresh embedded database, and the boxes it brings up
// answered the way a user would.

#include "support/TestDatabase.h"
#include "ui/FrmTallyfix.h"

#include <gtest/gtest.h>

#include <QMessageBox>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <ostream>
#include <string>

class QToolButton;

// Readable failures for Qt's strings.
inline void PrintTo(const QString& text, std::ostream* out)
{
    *out << '"' << text.toStdString() << '"';
}

namespace tallyfix::test {

// A message box as the user saw it.
struct SeenBox {
    QString title;
    QString text;
    QMessageBox::Icon icon;
    QStringList buttons;
};

// Runs `action`; every modal message box it brings up is recorded and
// answered with the button `answer`.
std::vector<SeenBox> answerBoxes(const std::function<void()>& action,
                                 QMessageBox::StandardButton answer = QMessageBox::Ok);

class WindowFixture : public ::testing::Test {
protected:
    ~WindowFixture() override;

    // A fresh database holding `fixtureSql`, the settings files pointing at
    // it, and the form built over it and shown.
    void openForm(const std::string& fixtureSql = {});

    // A real mouse click on the button; the boxes it brought up, each closed with "OK".
    std::vector<SeenBox> click(QToolButton* button);
    void type(class QLineEdit* edit, const QString& text);

    std::unique_ptr<TestDatabase> database;
    std::unique_ptr<TFormTallyfix> form;
};

} // namespace tallyfix::test
