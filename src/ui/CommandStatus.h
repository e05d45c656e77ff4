#pragma once
// The line in the window's bottom panel that says what a running command is
// doing, and afterwards what it did: empty until the first command.

#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QTimer>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>

class QLabel;
class QWidget;

namespace tallyfix::ui {

class CommandStatus : public QObject {
public:
    // panel: the panel the line is shown in.
    explicit CommandStatus(QWidget& panel);

    // How long a command runs before its progress shows (about half a second).
    void setProgressDelay(int milliseconds) { m_progressDelay = milliseconds; }
    // How long a statement runs silent before the command counts as waiting
    // for the database (a second).
    void setWaitingAfter(qint64 milliseconds) { m_waitingAfter = milliseconds; }

    // A command starts: `title` names it ("Auto", "單一廠商調整 V0967").
    void begin(const QString& title);
    // What it works on now, e.g. "收貨單 37 / 140  IN1131231006".
    void setItem(const QString& item);
    // Rows of the current item done, of total; from any thread, cheap.
    void setProgress(size_t done, size_t total) noexcept;
    // The command showed a sign of life (a statement returned); from any thread.
    void touch() noexcept;
    // A statement has been running this long without a sign of life.
    bool waiting() const;
    // The command is over: the line says `summary` until the next command.
    // With `run`, the summary's "[run N]" of that run is a link (see onRunLink).
    void finish(const QString& summary, int64_t run = 0);
    // Called with the run's id when the operator clicks the summary's run.
    void onRunLink(std::function<void(int64_t)> handler) { m_runLink = std::move(handler); }

    // Seconds since begin(), for the summary.
    double elapsedSeconds() const;
    // The text shown now, as plain text.
    QString text() const;

private:
    void refresh();
    void show(const QString& line);

    QLabel* m_label;
    QTimer m_timer;
    QElapsedTimer m_started;
    int m_progressDelay = 500;
    qint64 m_waitingAfter = 1000;
    QString m_text;
    std::function<void(int64_t)> m_runLink;
    QString m_title;
    QString m_item;
    std::atomic<size_t> m_done{0};
    std::atomic<size_t> m_total{0};
    std::atomic<qint64> m_lastSign{0};
};

} // namespace tallyfix::ui
