#pragma once
// How the history shows the journal's words: a command by the caption of
// the window's button that runs it, an outcome and a cell's state in short
// Traditional Chinese, a time as the operator's local clock reads it.

#include "journal/Journal.h"

#include <QString>

namespace tallyfix::ui {

// "單一廠商調整", "調整", "Auto", "復原", "繼續"; another name as recorded.
QString commandCaption(const std::string& command);
// "完成", "停止", "失敗", "中斷", "執行中"; an unfinished run "停止（未完成）".
QString outcomeCaption(const journal::RunSummary& run);
QString outcomeCaption(const std::string& outcome);
// "已寫入", "未寫入", "未定"; settled afterwards: "已寫入（依交易）", "未寫入（依值）".
QString cellStateCaption(const journal::JournalCell& cell);
// "2026-12-18 10:52:37" in local time for the journal's UTC text; "" for "".
QString localTime(const std::string& utc);

} // namespace tallyfix::ui
