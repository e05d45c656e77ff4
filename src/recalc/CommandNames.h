#pragma once
// The commands' names as the change journal records a run: a command run
// from the window and from tallyfix-batch carries the same name, which is
// also the batch program's word for it.

namespace tallyfix::recalc::command {

inline constexpr char supplier[] = "supplier";
inline constexpr char receivingBill[] = "bill";
inline constexpr char automatic[] = "auto";
inline constexpr char undo[] = "undo";
inline constexpr char resume[] = "resume";
// The audit window's repair of the items it selected.
inline constexpr char repair[] = "repair";

} // namespace tallyfix::recalc::command
