#include "ui/FrmTallyfix.h"

#include "ui/CommandStatus.h"
#include "ui/DBGrid.h"
#include "ui/LiveCommand.h"
#include "ui/ErrorDisplay.h"
#include "ui/LogPane.h"
#include "ui/audit/AuditWindow.h"
#include "ui/history/HistoryWindow.h"
#include "journal/ConnectionJournal.h"
#include "journal/DatabaseCells.h"
#include "journal/Settling.h"
#include "journal/Journal.h"
#include "recalc/CommandNames.h"
#include "recalc/QueryFile.h"

#include <QCoreApplication>
#include <QFile>
#include <QFontDatabase>
#include <QFrame>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QRegularExpression>
#include <QPlainTextEdit>
#include <QBoxLayout>
#include <QScreen>
#include <QShortcut>
#include <QToolButton>

#include <filesystem>
#include <limits>
#include <optional>

using namespace tallyfix;

TFormTallyfix* FormTallyfix = nullptr;

namespace {

// The window's size at design: outer 798 x 572, client area 790 x 538.
constexpr int kOuterWidth = 798;
constexpr int kOuterHeight = 572;
constexpr int kClientWidth = 790;
constexpr int kClientHeight = 538;
// Heights of the aligned controls.
constexpr int kPanelHeight = 41;
constexpr int kMemoHeight = 233;

// "MS Sans Serif", character height 11 pixels; the font matcher picks a
// stand-in where it does not exist.
QFont formFont()
{
    QFont font(QStringLiteral("MS Sans Serif"));
    font.setPixelSize(11);
    font.setStyleHint(QFont::SansSerif);
    return font;
}

// The log pane's Big5 font "細明體", or the closest Ming-style face installed.
QString mingFamily()
{
    const QStringList installed = QFontDatabase::families();
    for (const QString& wanted :
         {QStringLiteral("細明體"), QStringLiteral("MingLiU"), QStringLiteral("PMingLiU"),
          QStringLiteral("AR PL UMing TW"), QStringLiteral("AR PL UMing HK"),
          QStringLiteral("AR PL New Sung"), QStringLiteral("Noto Serif CJK TC")}) {
        if (installed.contains(wanted, Qt::CaseInsensitive))
            return wanted;
    }
    for (const QString& family : installed)
        if (family.contains(QLatin1String("Ming"), Qt::CaseInsensitive))
            return family;
    return QStringLiteral("細明體");
}

QFont memoFont()
{
    QFont font(mingFamily());
    font.setPixelSize(15);
    font.setStyleHint(QFont::Serif);
    return font;
}

QLabel* makeLabel(QWidget* parent, const char* name, const QString& text, QRect geometry)
{
    auto* label = new QLabel(text, parent);
    label->setObjectName(QLatin1String(name));
    label->setGeometry(geometry);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    return label;
}

// A push button that never takes the keyboard focus and has no shortcut.
QToolButton* makeSpeedButton(QWidget* parent, const char* name, const QString& text, QRect geometry)
{
    auto* button = new QToolButton(parent);
    button->setObjectName(QLatin1String(name));
    button->setToolButtonStyle(Qt::ToolButtonTextOnly);
    button->setText(text);
    button->setFocusPolicy(Qt::NoFocus);
    button->setGeometry(geometry);
    return button;
}

QLineEdit* makeEdit(QWidget* parent, const char* name, QRect geometry)
{
    auto* edit = new QLineEdit(parent);
    edit->setObjectName(QLatin1String(name));
    edit->setMaxLength(std::numeric_limits<int>::max());  // no length limit
    edit->setGeometry(geometry);
    return edit;
}

QFrame* makePanel(QWidget* parent, const char* name)
{
    auto* panel = new QFrame(parent);
    panel->setObjectName(QLatin1String(name));
    panel->setFrameStyle(QFrame::Panel | QFrame::Raised);
    panel->setLineWidth(1);
    return panel;
}

// A persistent field of the cache, as its class.
template <class FieldClass>
FieldClass* fieldOf(const TClientDataSet& cache, const char* name)
{
    return &dynamic_cast<FieldClass&>(cache.FieldByName(name));
}

} // namespace

TFormTallyfix::TFormTallyfix(const QString& programFolder, QWidget* parent)
    : QWidget(parent), m_queryFilePath(recalc::defaultQueryFilePath())
{
    try {
        createControls();
        createDataComponents(programFolder);
        resolveReferences();
        completeComponents();
    } catch (...) {
        teardown();
        throw;
    }
}

TFormTallyfix::~TFormTallyfix()
{
    teardown();
}

void TFormTallyfix::createControls()
{
    setObjectName(QStringLiteral("FormTallyfix"));
    setWindowTitle(QStringLiteral("應付帳款重整"));
    setFont(formFont());
    resize(kClientWidth, kClientHeight);

    Panel1 = makePanel(this, "Panel1");
    Panel1->setGeometry(0, 0, kClientWidth, kPanelHeight);
    Label1 = makeLabel(Panel1, "Label1", QStringLiteral("廠商資料"), {24, 16, 48, 13});
    SpeedButton1 = makeSpeedButton(Panel1, "SpeedButton1", QStringLiteral("單一廠商調整"), {210, 10, 111, 25});
    Label2 = makeLabel(Panel1, "Label2", QStringLiteral("交易單號"), {344, 17, 48, 13});
    SpeedButton3 = makeSpeedButton(Panel1, "SpeedButton3", QStringLiteral("調整"), {544, 13, 41, 22});
    SpeedButton2 = makeSpeedButton(Panel1, "SpeedButton2", QStringLiteral("Auto"), {592, 12, 41, 22});
    Edit1 = makeEdit(Panel1, "Edit1", {88, 11, 121, 21});
    Edit2 = makeEdit(Panel1, "Edit2", {416, 13, 121, 21});

    Panel2 = makePanel(this, "Panel2");
    Panel2->setGeometry(0, 497, kClientWidth, kPanelHeight);
    m_status = new ui::CommandStatus(*Panel2);
    m_status->setParent(this);

    DBGrid1 = new ui::TDBGrid(this);
    DBGrid1->setObjectName(QStringLiteral("DBGrid1"));
    DBGrid1->setGeometry(0, 41, kClientWidth, 223);

    Memo1 = new QPlainTextEdit(this);
    Memo1->setObjectName(QStringLiteral("Memo1"));
    Memo1->setGeometry(0, 264, kClientWidth, kMemoHeight);
    Memo1->setFont(memoFont());
    Memo1->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    Memo1->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    Memo1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    Memo1->setTabChangesFocus(true);

    setTabOrder(Edit1, Edit2);
    setTabOrder(Edit2, DBGrid1);
    setTabOrder(DBGrid1, Memo1);
    Edit1->setFocus();
    connectButtons();
    addHistoryWaysIn();
}

// Added beside the design's controls, moving none of them: a button at
// Panel2's right end (the status line gives up its width), Ctrl+H, and the
// summary's run as a link. The button takes no focus, so the tab order
// stays the design's.
void TFormTallyfix::addHistoryWaysIn()
{
    QToolButton* history = makeSpeedButton(Panel2, "HistoryButton", QStringLiteral("記錄…"), {});
    history->setFixedHeight(25);
    if (auto* row = qobject_cast<QBoxLayout*>(Panel2->layout()))
        row->addWidget(history);
    connect(history, &QToolButton::clicked, this, [this] { ui::handleEvent([this] { openHistory(); }); });
    auto* shortcut = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_H), this);
    shortcut->setObjectName(QStringLiteral("HistoryShortcut"));
    connect(shortcut, &QShortcut::activated, this, [this] { ui::handleEvent([this] { openHistory(); }); });
    m_status->onRunLink([this](int64_t run) { ui::handleEvent([this, run] { openHistory(run); }); });
}

void TFormTallyfix::createDataComponents(const QString& programFolder)
{
    const std::string folder = QFile::encodeName(
        programFolder.isEmpty() ? QCoreApplication::applicationDirPath() : programFolder).toStdString();

    m_data = std::make_unique<recalc::RecalcComponents>(folder);
    SQLConnection1 = &m_data->connection();
    ClientDataSet1 = &m_data->supplierBills();
    createFields();
    SQLDataSet1 = &m_data->supplierSource();
    DataSetProvider1 = &m_data->supplierProvider();
    DataSource1 = std::make_unique<TDataSource>("DataSource1");
    SQLQuery1 = &m_data->updates();
    SQLDataSet2 = &m_data->lineSource();
    DataSetProvider2 = &m_data->lineProvider();
    ClientDataSet2 = &m_data->paymentLines();
    DataSource2 = std::make_unique<TDataSource>("DataSource2");
    SQLQuery2 = &m_data->startingBalance();
    SQLQuery3 = &m_data->negativeBills();
}

// The supplier cache's fields as the grid shows them: titled, in their widths.
void TFormTallyfix::createFields()
{
    TClientDataSet& cache = *ClientDataSet1;
    recalc::titleSupplierBillFields(cache);
    ClientDataSet1MASTERBILLID = fieldOf<TStringField>(cache, "MASTERBILLID");
    ClientDataSet1PROVIDER_ID = fieldOf<TStringField>(cache, "PROVIDER_ID");
    ClientDataSet1PROJ_ID = fieldOf<TStringField>(cache, "PROJ_ID");
    ClientDataSet1BEFORE_ADVPAY = fieldOf<TFloatField>(cache, "BEFORE_ADVPAY");
    ClientDataSet1CASH_AMT = fieldOf<TFloatField>(cache, "CASH_AMT");
    ClientDataSet1PAGE_AMT = fieldOf<TFloatField>(cache, "PAGE_AMT");
    ClientDataSet1BANK_IO = fieldOf<TFloatField>(cache, "BANK_IO");
    ClientDataSet1PRE_PAY = fieldOf<TFloatField>(cache, "PRE_PAY");
    ClientDataSet1TAKE_PRE = fieldOf<TFloatField>(cache, "TAKE_PRE");
    ClientDataSet1TOT_DISCOUNT = fieldOf<TFloatField>(cache, "TOT_DISCOUNT");
    ClientDataSet1TOT_PATCH = fieldOf<TFloatField>(cache, "TOT_PATCH");
    ClientDataSet1SUM_PATCH = fieldOf<TFloatField>(cache, "SUM_PATCH");
    ClientDataSet1TOT_NPAY = fieldOf<TFloatField>(cache, "TOT_NPAY");
    ClientDataSet1OVER_PAY = fieldOf<TFloatField>(cache, "OVER_PAY");
    ClientDataSet1TOTAL_PLUS = fieldOf<TFloatField>(cache, "TOTAL_PLUS");
    ClientDataSet1MONTHCASH_DIS = fieldOf<TFloatField>(cache, "MONTHCASH_DIS");
    ClientDataSet1COVER_PAY = fieldOf<TIntegerField>(cache, "COVER_PAY");
}

void TFormTallyfix::resolveReferences()
{
    DataSource1->setDataSet(ClientDataSet1);
    DataSource2->setDataSet(ClientDataSet2);
    DBGrid1->setDataSource(DataSource1.get());
}

void TFormTallyfix::completeComponents()
{
    // Only the connection does anything on completion: it opens, after every
    // control exists and before any data set is used. No data set opens here.
    SQLConnection1->setConnected(true);
    // The connection's settings are loaded now: they name the data's encoding.
    m_dataText = ui::DataText(SQLConnection1->Params.value("ServerCharSet"));
    DBGrid1->gridModel().setDataText(&m_dataText);
}

void TFormTallyfix::connectButtons()
{
    connect(SpeedButton1, &QToolButton::clicked, this,
            [this] { runCommand(Command::Supplier, &TFormTallyfix::SpeedButton1Click); });
    connect(SpeedButton3, &QToolButton::clicked, this,
            [this] { runCommand(Command::ReceivingBill, &TFormTallyfix::SpeedButton3Click); });
    connect(SpeedButton2, &QToolButton::clicked, this,
            [this] { runCommand(Command::Automatic, &TFormTallyfix::SpeedButton2Click); });
    // A shortcut, not a control: the window's controls keep their places and tab order.
    connect(new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_K), this), &QShortcut::activated, this,
            &TFormTallyfix::openAudit);
}

ui::AuditWindow* TFormTallyfix::auditWindow() const noexcept
{
    return m_auditWindow;
}

void TFormTallyfix::openAudit()
{
    if (m_endRequested)
        return;
    ui::handleEvent([this] {
        if (!m_auditWindow) {
            m_auditWindow = new ui::AuditWindow(SQLConnection1->programFolder(), m_dataText, this);
            m_auditWindow->show();
            m_auditWindow->runAudit();
        }
        m_auditWindow->raise();
        m_auditWindow->activateWindow();
    });
}

// A user's click goes through the error display of the event loop. When the
// command ends, or fails before its error is shown, the program goes idle:
// the connection ends the transaction its statements were committed in, so
// none stays open while nothing runs. Panel2 keeps the command's summary.
void TFormTallyfix::runCommand(Command command, void (TFormTallyfix::*handler)())
{
    if (m_endRequested)
        return;
    ui::handleEvent([this, command, handler] {
        struct AfterCommand {
            TFormTallyfix& form;
            ~AfterCommand()
            {
                form.SQLConnection1->endIdle();
                // The journal's pages the command read or wrote are not needed until the next one.
                if (form.m_journal)
                    form.m_journal->releaseMemory();
            }
        } after{*this};
        m_run = RunState{};
        m_stopAsked = false;
        m_status->begin(commandTitle(command));
        try {
            beginJournalRun(command);
            (this->*handler)();
            endJournalRun(nullptr);
        } catch (const std::exception& error) {
            endJournalRun(&error);
            m_status->finish(summary(command, &error) + journalNote(command, &error), m_journalRun);
            refreshHistory();
            throw;
        }
        m_status->finish(summary(command, nullptr) + journalNote(command, nullptr), m_journalRun);
        refreshHistory();
    });
}

// An open history window lists the command's run as soon as it has ended,
// keeping the run the operator had selected.
void TFormTallyfix::refreshHistory()
{
    if (m_history && m_history->isVisible())
        m_history->showRun(m_history->selectedRun());
}

// The work changes the grid's cache on another thread, so the grid stops
// following the cache for as long as it runs, whoever started it, and shows
// what the cache then holds once it has ended, however it ended.
void TFormTallyfix::runAlive(const std::function<void()>& work)
{
    struct GridFollowsAgain {
        ui::TDBGrid& grid;
        ~GridFollowsAgain()
        {
            grid.gridModel().resumeFollowing();
            grid.setUpdatesEnabled(true);
        }
    } after{*DBGrid1};
    DBGrid1->gridModel().suspendFollowing();
    DBGrid1->setUpdatesEnabled(false);
    ui::LiveCommand(*this, [this] { escapePressed(); }).run(work);
}

void TFormTallyfix::escapePressed()
{
    if (m_status->waiting())
        SQLConnection1->cancelOperation();
    m_stopAsked = true;
}

void TFormTallyfix::endRequested()
{
    m_endRequested = true;
    m_stopAsked = true;
    close();
}

void TFormTallyfix::teardown() noexcept
{
    // The window's controls go first, so the grid stops following its cache.
    for (QWidget* control : findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly))
        delete control;
    Panel1 = Panel2 = nullptr;
    Label1 = Label2 = nullptr;
    Edit1 = Edit2 = nullptr;
    SpeedButton1 = SpeedButton3 = SpeedButton2 = nullptr;
    DBGrid1 = nullptr;
    Memo1 = nullptr;

    // Then the data components: the journal's reader, the grid's data
    // sources, then the recalculations' set, which closes the connection last.
    m_journalCells.reset();
    DataSource2.reset();
    DataSource1.reset();
    SQLConnection1 = nullptr;
    ClientDataSet1 = ClientDataSet2 = nullptr;
    SQLDataSet1 = SQLDataSet2 = nullptr;
    DataSetProvider1 = DataSetProvider2 = nullptr;
    SQLQuery1 = SQLQuery2 = SQLQuery3 = nullptr;
    m_data.reset();
}

run::RunMode TFormTallyfix::runMode() const
{
    run::RunMode mode;
    mode.perStatement = true;
    mode.readsStoredValues = m_journalRun != 0;
    mode.raisesFailures = true;
    // The window shows no item's cells: a large supplier's need not all live at once.
    mode.keepsCells = false;
    return mode;
}

recalc::ChangeRecorder* TFormTallyfix::journalRecorder() const
{
    return m_journalRun ? m_journal.get() : nullptr;
}
// The database as the settings name it: what a run is recorded against, and
// what an undo or resume must find again.
std::string TFormTallyfix::databaseName() const
{
    return SQLConnection1->Params.value("Database");
}

std::optional<std::string> TFormTallyfix::journalPath() const
{
    return journal::journalPathOf(*SQLConnection1);
}

ui::HistoryWindow* TFormTallyfix::historyWindow() const noexcept
{
    return m_history.data();
}

void TFormTallyfix::openHistory(int64_t run)
{
    const std::optional<std::string> path = journalPath();
    if (!path)
        throw journal::EJournalError("The change journal is off (Journal=Off in the connection's settings): "
                                     "there is no history to show");
    if (!std::filesystem::exists(*path))
        throw journal::EJournalError("The change journal " + *path + " does not exist yet: no command has "
                                     "been recorded");
    if (m_history && m_history->journalPath() != *path)
        delete m_history; // the settings now name another journal
    if (!m_history) {
        journal::RunQuery query;
        query.database = databaseName();
        query.address = SQLConnection1->databaseAddress();
        ui::HistoryCommands commands;
        commands.undo = [this](int64_t undone, bool dryRun) { return undoJournalRun(undone, dryRun); };
        commands.resume = [this](int64_t resumed) { return resumeJournalRun(resumed); };
        m_history = new ui::HistoryWindow(*path, query, m_dataText, std::move(commands), this);
        connect(m_history, &ui::HistoryWindow::auditRequested, this, &TFormTallyfix::openAudit);
    }
    m_history->showRun(run);
    m_history->show();
    m_history->raise();
    m_history->activateWindow();
}

bool TFormTallyfix::openJournal()
{
    const std::optional<std::string> path = journalPath();
    if (!path) {
        m_journal.reset();
        return false;
    }
    if (!m_journal || m_journal->path() != *path) {
        m_journal.reset();
        m_journal = std::make_unique<journal::Journal>(*path);
    }
    if (!m_journalCells)
        m_journalCells = std::make_unique<journal::DatabaseCells>(*SQLConnection1);
    return true;
}

journal::RunInfo TFormTallyfix::journalWho(const char* command, const std::string& item) const
{
    return journal::runInfoOf(*SQLConnection1, "Tallyfix", command, item);
}

void TFormTallyfix::beginJournalRun(Command command)
{
    m_journalRun = 0;
    if (!openJournal())
        return;
    journal::settleFor(*m_journal, *m_journalCells, *SQLConnection1);

    static const char* const names[] = {recalc::command::supplier, recalc::command::receivingBill,
                                        recalc::command::automatic};
    journal::RunInfo info = journalWho(names[static_cast<int>(command)], {});
    // The entry field's bytes; a text the data's encoding cannot hold stops
    // the command itself, with its own error, right after this.
    try {
        if (command == Command::Supplier)
            info.item = edit1Text();
        else if (command == Command::ReceivingBill)
            info.item = edit2Text();
    } catch (const Exception&) {
    }
    m_journalRun = m_journal->beginRun(info);
}

void TFormTallyfix::openJournalForHistory()
{
    if (!openJournal())
        throw journal::EJournalError("The change journal is off (Journal=Off in the connection's settings)");
}

// An undo settles what interrupted runs left pending itself; the dry run
// locks nothing and writes nothing.
journal::UndoResult TFormTallyfix::undoJournalRun(int64_t run, bool dryRun)
{
    openJournalForHistory();
    struct AfterUndo {
        TFormTallyfix& form;
        ~AfterUndo() { form.SQLConnection1->endIdle(); }
    } after{*this};
    m_stopAsked = false;
    const journal::RunInfo who = journalWho(recalc::command::undo, std::to_string(run));
    journal::UndoResult result;
    runAlive([&] {
        result = journal::undoRun(*m_journal, *m_journalCells, run, who, dryRun, [this] {
            if (m_stopAsked)
                throw EAbort("The undo was stopped before it wrote");
        });
    });
    return result;
}

// As the window's commands run: statement by statement, the stored values
// read for the journal, Panel2 showing its progress.
run::ResumeResult TFormTallyfix::resumeJournalRun(int64_t run)
{
    openJournalForHistory();
    struct AfterResume {
        TFormTallyfix& form;
        ~AfterResume() { form.SQLConnection1->endIdle(); }
    } after{*this};
    journal::settleFor(*m_journal, *m_journalCells, *SQLConnection1);
    m_run = RunState{};
    m_stopAsked = false;
    const QString title = QStringLiteral("繼續 run %1").arg(run);
    m_status->begin(title);
    run::RunMode mode;
    mode.perStatement = true;
    mode.readsStoredValues = true;
    mode.raisesFailures = true;
    run::ResumeResult result;
    try {
        runAlive([&] {
            run::Engine engine(recalcData(), mode, *this, m_journal.get(), m_queryFilePath);
            result = run::resumeRun(*m_journal, engine, run, journalWho(recalc::command::resume, {}));
        });
    } catch (const std::exception& error) {
        m_status->finish(title + QStringLiteral("：") + QString::fromLocal8Bit(error.what()));
        throw;
    }
    m_status->finish(title + (result.stopped ? QStringLiteral(" 由操作員停止：") : QStringLiteral("："))
                         + QString::number(result.itemsRun) + QStringLiteral(" 項已調整  [run ")
                         + QString::number(result.resumeRun) + QLatin1Char(']'),
                     result.resumeRun);
    return result;
}

// A journal that cannot record the end of a failed command leaves the run
// "running"; it is marked interrupted once this program has ended.
void TFormTallyfix::endJournalRun(const std::exception* error)
{
    if (!m_journalRun || m_journal->currentRun() != m_journalRun)
        return;
    if (!error) {
        m_journal->endRun(m_run.stopped ? journal::RunOutcome::Stopped : journal::RunOutcome::Done);
        return;
    }
    try {
        m_journal->endRun(journal::RunOutcome::Failed, error->what());
    } catch (const Exception&) {
    }
}

void TFormTallyfix::SpeedButton1Click()
{
    const std::string supplier = edit1Text();
    runAlive([&] {
        run::Engine engine(recalcData(), runMode(), *this, journalRecorder(), m_queryFilePath);
        engine.runItem(recalc::ItemKind::Supplier, supplier);
    });
}

void TFormTallyfix::SpeedButton3Click()
{
    const std::string bill = edit2Text();
    runAlive([&] {
        run::Engine engine(recalcData(), runMode(), *this, journalRecorder(), m_queryFilePath);
        engine.runItem(recalc::ItemKind::ReceivingBill, bill);
    });
}

void TFormTallyfix::SpeedButton2Click()
{
    runAlive([&] {
        run::Engine engine(recalcData(), runMode(), *this, journalRecorder(), m_queryFilePath);
        m_run.stopped = !engine.runAutomatic(engine.listAutomatic());
    });
}

// The automatic run puts each bill number into Edit2 and each supplier code
// into Edit1 and runs with what the field then holds. The field keeps the
// bytes it is given and reads them back unchanged, so what it then holds is
// the key itself, empty only for an empty key: the window shows the key
// without holding up the command.
std::string TFormTallyfix::itemStarting(recalc::ItemKind kind, const std::string& key, size_t index,
                                        size_t count)
{
    ui::postToWindowThread([this, kind, key, index, count] {
        const bool bill = kind == recalc::ItemKind::ReceivingBill;
        if (bill)
            setEdit2Text(key);
        else
            setEdit1Text(key);
        m_run.kind = kind;
        m_run.index = index;
        m_run.count = count;
        m_run.key = key;
        const QLocale locale;
        m_status->setItem((bill ? QStringLiteral("收貨單 ") : QStringLiteral("廠商 "))
                          + locale.toString(qulonglong(index + 1)) + QStringLiteral(" / ")
                          + locale.toString(qulonglong(count)) + QStringLiteral("  ")
                          + m_dataText.decode(key));
    });
    return key;
}

void TFormTallyfix::itemFinished(recalc::ItemKind kind, size_t)
{
    ++(kind == recalc::ItemKind::ReceivingBill ? m_run.billsDone : m_run.suppliersDone);
}

void TFormTallyfix::progress(recalc::ItemKind, size_t done, size_t total)
{
    m_status->setProgress(done, total);
}

// The log pane follows without holding up the command; everything queued
// reaches the window before the command ends.
void TFormTallyfix::logLine(const std::string& line)
{
    m_status->touch();
    ui::postToWindowThread([this, line] { appendLogLine(line); });
}

void TFormTallyfix::logCleared()
{
    m_status->touch();
    ui::postToWindowThread([this] { clearLog(); });
}

QString TFormTallyfix::commandTitle(Command command) const
{
    switch (command) {
    case Command::Supplier:
        return SpeedButton1->text() + QLatin1Char(' ') + Edit1->text();
    case Command::ReceivingBill:
        return SpeedButton3->text() + QLatin1Char(' ') + Edit2->text();
    case Command::Automatic:
        break;
    }
    return SpeedButton2->text();
}

namespace {

QString firstLine(const std::exception& error)
{
    const QString text = QString::fromUtf8(error.what());
    return text.section(QRegularExpression(QStringLiteral("[\r\n]")), 0, 0);
}

} // namespace

// One line that stays until the next command: what was done and how long it
// took, or where the command stopped and why.
QString TFormTallyfix::summary(Command command, const std::exception* error) const
{
    const QLocale locale;
    const QString title = commandTitle(command);
    const auto number = [&locale](size_t n) { return locale.toString(qulonglong(n)); };
    const QString seconds = locale.toString(m_status->elapsedSeconds(), 'f', 1);
    if (command != Command::Automatic) {
        if (error)
            return title + QStringLiteral(" 停止：") + firstLine(*error);
        return title + QStringLiteral(" 已完成，費時 ") + seconds + QStringLiteral(" 秒");
    }
    if (error && m_run.count == 0)
        return title + QStringLiteral(" 停止：") + firstLine(*error);
    const bool inBills = m_run.kind == recalc::ItemKind::ReceivingBill;
    const QString stale = QStringLiteral("；廠商尚未調整，其預付金額已過時，再按 Auto 不會再列出已調整的收貨單");
    if (error) {
        const QString item = inBills ? QStringLiteral("收貨單 ") : QStringLiteral("廠商 ");
        return title + QStringLiteral(" 停在") + item + m_dataText.decode(m_run.key) + QStringLiteral("（第 ")
               + number(m_run.index + 1) + QStringLiteral(" 筆，共 ") + number(m_run.count)
               + QStringLiteral(" 筆）：") + firstLine(*error) + (inBills ? stale : QString());
    }
    if (m_run.stopped) {
        if (inBills)
            return title + QStringLiteral(" 由操作員停止：已調整 ") + number(m_run.billsDone) + QStringLiteral(" / ")
                   + number(m_run.count) + QStringLiteral(" 張收貨單") + stale;
        return title + QStringLiteral(" 由操作員停止：") + number(m_run.billsDone)
               + QStringLiteral(" 張收貨單已調整，廠商 ") + number(m_run.suppliersDone) + QStringLiteral(" / ")
               + number(m_run.count);
    }
    return title + QStringLiteral("：") + number(m_run.billsDone) + QStringLiteral(" 張收貨單、")
           + number(m_run.suppliersDone) + QStringLiteral(" 家廠商已調整，費時 ") + seconds + QStringLiteral(" 秒");
}

QString TFormTallyfix::journalNote(Command command, const std::exception* error) const
{
    if (!m_journalRun)
        return {};
    const QString run = QString::number(m_journalRun);
    QString note = QStringLiteral("  [run ") + run + QLatin1Char(']');
    // The journal's word, as resume takes it (an "Auto" stopped where only
    // bills without a supplier were left has nothing to resume); the
    // window's own view only when the journal cannot be read.
    bool unfinished = command == Command::Automatic && m_run.count > 0 && (error || m_run.stopped);
    try {
        if (const std::optional<bool> recorded = m_journal->isUnfinished(m_journalRun))
            unfinished = *recorded;
    } catch (const Exception&) {
    }
    if (unfinished)
        note += QStringLiteral(" unfinished: resume with tallyfix-batch resume ") + run;
    return note;
}

QString TFormTallyfix::logText() const
{
    return ui::logPaneText(*Memo1);
}

void TFormTallyfix::setEntryText(QLineEdit& edit, EntryBytes& kept, const ui::DataText& encoding,
                                 const std::string& bytes)
{
    edit.setText(encoding.decode(bytes));
    kept = EntryBytes{bytes, edit.text()};
}

// Bytes the program set come back unchanged (a shown text need not encode
// back to them); anything else the operator typed is encoded.
std::string TFormTallyfix::entryText(const QLineEdit& edit, const EntryBytes& kept,
                                     const ui::DataText& encoding, const QString& fieldName)
{
    const QString text = edit.text();
    if (text.isEmpty())
        return {};
    if (text == kept.shown)
        return kept.bytes;
    return encoding.encode(text, fieldName);
}

std::string TFormTallyfix::edit1Text() const
{
    return entryText(*Edit1, m_edit1Bytes, m_dataText, Label1->text());
}

void TFormTallyfix::setEdit1Text(const std::string& text)
{
    setEntryText(*Edit1, m_edit1Bytes, m_dataText, text);
}

std::string TFormTallyfix::edit2Text() const
{
    return entryText(*Edit2, m_edit2Bytes, m_dataText, Label2->text());
}

void TFormTallyfix::setEdit2Text(const std::string& text)
{
    setEntryText(*Edit2, m_edit2Bytes, m_dataText, text);
}

void TFormTallyfix::appendLogLine(const std::string& line)
{
    ui::appendLogPaneLine(*Memo1, m_dataText.decode(line));
}

void TFormTallyfix::clearLog()
{
    ui::clearLogPane(*Memo1);
}

void TFormTallyfix::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    placeAlignedControls();
}

// Top-aligned first, then bottom-aligned stacked upward with the lowest
// first, then the grid in what is left; each takes the full width.
void TFormTallyfix::placeAlignedControls()
{
    if (!Panel1)
        return;
    const int w = width();
    const int h = height();
    Panel1->setGeometry(0, 0, w, kPanelHeight);
    Panel2->setGeometry(0, h - kPanelHeight, w, kPanelHeight);
    const int memoTop = h - kPanelHeight - kMemoHeight;
    Memo1->setGeometry(0, memoTop, w, kMemoHeight);
    DBGrid1->setGeometry(0, kPanelHeight, w, std::max(0, memoTop - kPanelHeight));
}

void TFormTallyfix::showEvent(QShowEvent* event)
{
    if (!m_shownOnce) {
        m_shownOnce = true;
        centreOnDesktop();
    }
    QWidget::showEvent(event);
}

QPoint TFormTallyfix::centredPosition(const QSize& desktop)
{
    return QPoint(std::max(0, (desktop.width() - kOuterWidth) / 2),
                  std::max(0, (desktop.height() - kOuterHeight) / 2));
}

// Centred on the rectangle that holds all screens, by the window's outer size.
void TFormTallyfix::centreOnDesktop()
{
    QRect desktop;
    for (const QScreen* screen : QGuiApplication::screens())
        desktop |= screen->geometry();
    move(centredPosition(desktop.size()));
}

void TFormTallyfix::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::ActivationChange && isActiveWindow() && !m_activatedOnce) {
        m_activatedOnce = true;
        if (Edit1)
            Edit1->setFocus();
    } else if (event->type() == QEvent::LocaleChange) {
        loadDecimalSeparatorFromLocale();
    }
    QWidget::changeEvent(event);
}
