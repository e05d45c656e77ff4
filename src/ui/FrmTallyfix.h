#pragma once
// The main form: the window "應付帳款重整" with its controls, every data
// component of the program, and the three click handlers. The form owns
// everything: controls through Qt's parent links; the recalculations' data
// components in one recalc::RecalcComponents, reached under the window's
// names, and the grid's data sources, all destroyed after the controls.

#include "data/ClientDataSet.h"
#include "data/Component.h"
#include "data/DataSetProvider.h"
#include "data/DataSource.h"
#include "data/Field.h"
#include "data/SQLConnection.h"
#include "data/SQLDataSet.h"
#include "recalc/RecalcComponents.h"
#include "recalc/Recalculator.h"
#include "journal/Undo.h"
#include "run/Engine.h"
#include "run/Resume.h"
#include "ui/DataText.h"

#include <QPointer>
#include <QWidget>

#include <functional>

#include <atomic>
#include <memory>
#include <optional>
#include <string>

class QFrame;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QToolButton;

namespace tallyfix::ui {
class AuditWindow;
class CommandStatus;
class HistoryWindow;
class TDBGrid;
}
namespace tallyfix::journal {
class DatabaseCells;
class Journal;
}

class TFormTallyfix : public QWidget, private tallyfix::run::RunObserver {
    Q_OBJECT

public:
    // programFolder: where the connection looks for its settings files; the
    // program file's folder when empty. Builds every component and opens the
    // connection; an error that leaves the constructor means start-up failed.
    explicit TFormTallyfix(const QString& programFolder = QString(), QWidget* parent = nullptr);
    ~TFormTallyfix() override;

    // Controls and components, in the form's declaration order; the data
    // components other than the data sources are those of the recalculations'
    // set, never null while the form stands.
    QFrame* Panel1 = nullptr;
    QFrame* Panel2 = nullptr;
    tallyfix::TSQLConnection* SQLConnection1 = nullptr;
    tallyfix::TClientDataSet* ClientDataSet1 = nullptr;
    tallyfix::TSQLDataSet* SQLDataSet1 = nullptr;
    tallyfix::TDataSetProvider* DataSetProvider1 = nullptr;
    QLabel* Label1 = nullptr;
    QLineEdit* Edit1 = nullptr;
    QToolButton* SpeedButton1 = nullptr;
    std::unique_ptr<tallyfix::TDataSource> DataSource1;
    tallyfix::ui::TDBGrid* DBGrid1 = nullptr;
    tallyfix::TSQLQuery* SQLQuery1 = nullptr;
    QPlainTextEdit* Memo1 = nullptr;
    tallyfix::TStringField* ClientDataSet1MASTERBILLID = nullptr;
    tallyfix::TStringField* ClientDataSet1PROVIDER_ID = nullptr;
    tallyfix::TStringField* ClientDataSet1PROJ_ID = nullptr;
    tallyfix::TFloatField* ClientDataSet1BEFORE_ADVPAY = nullptr;
    tallyfix::TFloatField* ClientDataSet1CASH_AMT = nullptr;
    tallyfix::TFloatField* ClientDataSet1PAGE_AMT = nullptr;
    tallyfix::TFloatField* ClientDataSet1BANK_IO = nullptr;
    tallyfix::TFloatField* ClientDataSet1PRE_PAY = nullptr;
    tallyfix::TFloatField* ClientDataSet1TAKE_PRE = nullptr;
    tallyfix::TFloatField* ClientDataSet1TOT_DISCOUNT = nullptr;
    tallyfix::TFloatField* ClientDataSet1TOT_PATCH = nullptr;
    tallyfix::TFloatField* ClientDataSet1SUM_PATCH = nullptr;
    tallyfix::TFloatField* ClientDataSet1TOT_NPAY = nullptr;
    tallyfix::TFloatField* ClientDataSet1OVER_PAY = nullptr;
    tallyfix::TFloatField* ClientDataSet1TOTAL_PLUS = nullptr;
    tallyfix::TFloatField* ClientDataSet1MONTHCASH_DIS = nullptr;
    tallyfix::TIntegerField* ClientDataSet1COVER_PAY = nullptr;
    QLabel* Label2 = nullptr;
    QLineEdit* Edit2 = nullptr;
    QToolButton* SpeedButton3 = nullptr;
    tallyfix::TSQLDataSet* SQLDataSet2 = nullptr;
    tallyfix::TDataSetProvider* DataSetProvider2 = nullptr;
    tallyfix::TClientDataSet* ClientDataSet2 = nullptr;
    std::unique_ptr<tallyfix::TDataSource> DataSource2;
    tallyfix::TSQLQuery* SQLQuery2 = nullptr;
    QToolButton* SpeedButton2 = nullptr;
    tallyfix::TSQLQuery* SQLQuery3 = nullptr;

    // The click handlers; each raises whatever its command raises.
    void SpeedButton1Click();
    void SpeedButton3Click();
    void SpeedButton2Click();

    // The program is asked to end (a signal): the window closes, at once
    // when no command runs, else as a close request does then, once the
    // command has ended; a running "Auto" stops after its current item, as
    // on Esc, and no command starts any more (clicks held back meanwhile
    // included).
    void endRequested();

    // Where the supplier command saves its query text.
    const std::string& queryFilePath() const noexcept { return m_queryFilePath; }
    void setQueryFilePath(std::string path) { m_queryFilePath = std::move(path); }

    // Where the window goes when first shown on a desktop of that size (the
    // rectangle holding all screens): centred by the design's outer size
    // 798 x 572, truncated, never above or left of 0.
    static QPoint centredPosition(const QSize& desktop);

    // The log pane's text, Windows-style lines ended by CR LF.
    QString logText() const;

    // The entry fields and the log pane as texts of the data: bytes in the
    // data's encoding. A text set here reads back byte for byte while the
    // field still shows it; a typed text is encoded, and one the encoding
    // cannot hold raises EConvertError naming the field.
    std::string edit1Text() const;
    void setEdit1Text(const std::string& text);
    std::string edit2Text() const;
    void setEdit2Text(const std::string& text);
    void appendLogLine(const std::string& line);
    void clearLog();
    // The line in Panel2: what the running command does, then what it did.
    tallyfix::ui::CommandStatus& commandStatus() const noexcept { return *m_status; }

    // The data components above as the recalculations take them.
    tallyfix::recalc::DataComponents recalcData() noexcept { return m_data->data(); }

    // The change journal of the last command (its run id: journalRun());
    // none when the connection's "Journal" setting is Off.
    tallyfix::journal::Journal* journal() const noexcept { return m_journal.get(); }
    int64_t journalRun() const noexcept { return m_journalRun; }

    // The history window over the journal the settings name, opened on run
    // `run` (0: the newest); one at a time, a second request raises it.
    // Raises EJournalError when the journal is off or holds no run yet.
    // Panel2's "記錄…" button and Ctrl+H open it on the newest run, the
    // summary's "[run N]" on run N.
    void openHistory(int64_t run = 0);
    tallyfix::ui::HistoryWindow* historyWindow() const noexcept;

    // Undo and resume of a journal's run, as the history window asks for
    // them: on this window's connection and journal, run alive as its
    // commands run. The input of this window and of the history window is
    // held back meanwhile (clicks replayed after), so no command of this
    // window starts while one runs. Esc stops an undo before it writes
    // (EAbort) and a resume after its current item. Each raises what the
    // undo or the resume raises.
    tallyfix::journal::UndoResult undoJournalRun(int64_t run, bool dryRun);
    tallyfix::run::ResumeResult resumeJournalRun(int64_t run);

    // The encoding the window shows and takes the data's texts in.
    const tallyfix::ui::DataText& dataText() const noexcept { return m_dataText; }

    // The audit window, while it is open.
    tallyfix::ui::AuditWindow* auditWindow() const noexcept;

public slots:
    // Opens the audit window (Ctrl+K): one at a time, an open one is raised.
    // It runs on a connection of its own, beside this window's commands.
    void openAudit();

public:

protected:
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void createControls();
    void createDataComponents(const QString& programFolder);
    void createFields();
    void resolveReferences();
    void completeComponents();
    void connectButtons();
    void addHistoryWaysIn();
    void placeAlignedControls();
    void centreOnDesktop();
    // Destroys the controls, then the data components: the grid's data
    // sources, then the recalculations' set, which closes the connection last.
    void teardown() noexcept;
    // How the window's commands run: statement by statement, the first
    // error ending the command; journaled when a journal run is on.
    tallyfix::run::RunMode runMode() const;
    tallyfix::recalc::ChangeRecorder* journalRecorder() const;
    enum class Command { Supplier, ReceivingBill, Automatic };
    // Runs a click handler as one command: the grid follows the cache once
    // the command is over, the connection goes idle, and Panel2 shows its
    // progress and then its summary.
    void runCommand(Command command, void (TFormTallyfix::*handler)());
    // Runs a command's work so that the window stays alive (see LiveCommand).
    void runAlive(const std::function<void()>& work);
    // Esc while a command runs: cancels a statement waiting for the
    // database, and stops the automatic run after the current item.
    void escapePressed();
    QString commandTitle(Command command) const;
    QString summary(Command command, const std::exception* error) const;
    // The summary's end: the command's journal run, and for an automatic run
    // that did not finish, how to finish it.
    QString journalNote(Command command, const std::exception* error) const;
    // Opens the journal the settings name (settling what an earlier run left
    // pending) and starts the command's run in it, before anything is written.
    void beginJournalRun(Command command);
    // The journal file the connection's "Journal" setting names; none when Off.
    std::optional<std::string> journalPath() const;
    // The journal the settings name, open with its database reader; false when Off.
    bool openJournal();
    void openJournalForHistory();
    tallyfix::journal::RunInfo journalWho(const char* command, const std::string& item) const;
    void endJournalRun(const std::exception* error);
    void refreshHistory();
    std::string databaseName() const;

    // RunObserver, called on the command's thread.
    std::string itemStarting(tallyfix::recalc::ItemKind kind, const std::string& key, size_t index,
                             size_t count) override;
    void itemFinished(tallyfix::recalc::ItemKind kind, size_t index) override;
    bool stopRequested() override { return m_stopAsked.load(); }
    void progress(tallyfix::recalc::ItemKind kind, size_t done, size_t total) override;
    void logLine(const std::string& line) override;
    void logCleared() override;

    // Where the command stands, for Panel2's summary.
    struct RunState {
        tallyfix::recalc::ItemKind kind = tallyfix::recalc::ItemKind::ReceivingBill;
        size_t index = 0;
        size_t count = 0;
        std::string key;
        size_t billsDone = 0;
        size_t suppliersDone = 0;
        bool stopped = false;
    };

    // What the program last put into an entry field, and how it showed there.
    struct EntryBytes {
        std::string bytes;
        QString shown;
    };
    static void setEntryText(QLineEdit& edit, EntryBytes& kept, const tallyfix::ui::DataText& encoding,
                             const std::string& bytes);
    static std::string entryText(const QLineEdit& edit, const EntryBytes& kept,
                                 const tallyfix::ui::DataText& encoding, const QString& fieldName);

    // The recalculations' data components (SQLConnection1, ClientDataSet1, ...).
    std::unique_ptr<tallyfix::recalc::RecalcComponents> m_data;
    std::string m_queryFilePath;
    tallyfix::ui::DataText m_dataText;
    EntryBytes m_edit1Bytes;
    EntryBytes m_edit2Bytes;
    tallyfix::ui::CommandStatus* m_status = nullptr;
    std::atomic<bool> m_stopAsked{false};
    bool m_endRequested = false;
    RunState m_run;
    std::unique_ptr<tallyfix::journal::DatabaseCells> m_journalCells;
    std::unique_ptr<tallyfix::journal::Journal> m_journal;
    int64_t m_journalRun = 0;
    QPointer<tallyfix::ui::HistoryWindow> m_history;
    bool m_shownOnce = false;
    bool m_activatedOnce = false;
    QPointer<tallyfix::ui::AuditWindow> m_auditWindow;
};

// The one instance of the form, while the program runs.
extern TFormTallyfix* FormTallyfix;
