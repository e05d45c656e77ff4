/*
 * Turns the journal's recorded words into the short texts the history lists, filters and messages
 * show. Each caption function looks the word up in a small local table or switch, and
 * commandCaption, outcomeCaption and localTime fall back on the recorded text, so an unknown word
 * still shows. No state is kept.
 */
#include "ui/history/HistoryText.h"

#include "recalc/CommandNames.h"

#include <QDateTime>

namespace tallyfix::ui {

QString commandCaption(const std::string& command)
{
    namespace name = recalc::command;
    // Only the recorded name is lowered, so a name in recalc::command has to be lower-case to
    // match its caption.
    const QString lower = QString::fromStdString(command).toLower();
    const struct {
        const char* command;
        const char* caption;
    } captions[] = {{name::supplier, "單一廠商調整"}, {name::receivingBill, "調整"}, {name::automatic, "Auto"},
                    {name::undo, "復原"},             {name::resume, "繼續"}};
    for (const auto& known : captions)
        if (lower == QLatin1String(known.command))
            return QString::fromUtf8(known.caption);
    return QString::fromStdString(command);
}

QString outcomeCaption(const std::string& outcome)
{
    const struct {
        const char* outcome;
        const char* caption;
    } captions[] = {{"done", "完成"}, {"stopped", "停止"}, {"failed", "失敗"}, {"interrupted", "中斷"},
                    {"running", "執行中"}};
    for (const auto& known : captions)
        if (outcome == known.outcome)
            return QString::fromUtf8(known.caption);
    return QString::fromStdString(outcome);
}

QString outcomeCaption(const journal::RunSummary& run)
{
    const QString caption = outcomeCaption(run.outcome);
    // The mark is added to the translated outcome, so an unknown outcome that is unfinished gets
    // it too.
    return run.unfinished ? caption + QStringLiteral("（未完成）") : caption;
}

QString cellStateCaption(const journal::JournalCell& cell)
{
    using journal::CellState;
    using journal::SettledBy;
    const QString state = cell.state == CellState::Written      ? QStringLiteral("已寫入")
                          : cell.state == CellState::NotWritten ? QStringLiteral("未寫入")
                                                                : QStringLiteral("未定");
    switch (cell.settledBy) {
    case SettledBy::Seen: return state;
    case SettledBy::Transaction: return state + QStringLiteral("（依交易）");
    case SettledBy::Value: return state + QStringLiteral("（依值）");
    }
    // Reached only by a settledBy value outside the three cases.
    return state;
}

QString localTime(const std::string& utc)
{
    QDateTime time = QDateTime::fromString(QString::fromStdString(utc), Qt::ISODateWithMs);
    // Text that does not parse is cut to 19 characters, the length of "yyyy-MM-dd HH:mm:ss";
    // substr(0, 19) takes shorter or empty text whole.
    if (!time.isValid())
        return QString::fromStdString(utc.substr(0, 19));
    return time.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

} // namespace tallyfix::ui
