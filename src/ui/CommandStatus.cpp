/*
 * Shows a running command's title, item and progress in one label, then its summary. begin resets
 * the state and starts a timer; setItem and setProgress only store values and note a sign of life,
 * and each timer tick builds the line from them. finish stops the timer, so no later tick
 * overwrites the summary.
 */
#include "ui/CommandStatus.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QWidget>

namespace tallyfix::ui {

namespace {

// The line changes at most this often.
constexpr int kRefreshMs = 100;

} // namespace

CommandStatus::CommandStatus(QWidget& panel) : m_label(new QLabel(&panel))
{
    m_label->setObjectName(QStringLiteral("StatusText"));
    m_label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    m_label->setTextFormat(Qt::PlainText);
    m_label->setTextInteractionFlags(Qt::LinksAccessibleByMouse);
    connect(m_label, &QLabel::linkActivated, this, [this](const QString& link) {
        // A link "run:42", as finish writes it, passes 42 to the callback.
        if (m_runLink && link.startsWith(QLatin1String("run:")))
            m_runLink(link.mid(4).toLongLong());
    });
    auto* layout = new QHBoxLayout(&panel);
    layout->setContentsMargins(8, 0, 8, 0);
    layout->addWidget(m_label);
    m_timer.setInterval(kRefreshMs);
    connect(&m_timer, &QTimer::timeout, this, &CommandStatus::refresh);
}

void CommandStatus::begin(const QString& title)
{
    m_title = title;
    m_item.clear();
    m_done = 0;
    m_total = 0;
    m_started.start();
    // Must follow the clock's restart, or the last sign would be a time measured from the previous
    // command.
    touch();
    m_timer.start();
}

void CommandStatus::setItem(const QString& item)
{
    m_item = item;
    touch();
}

void CommandStatus::setProgress(size_t done, size_t total) noexcept
{
    // Relaxed order is enough because the numbers are only displayed; a tick may pair a new count
    // with the old total.
    m_done.store(done, std::memory_order_relaxed);
    m_total.store(total, std::memory_order_relaxed);
    touch();
}

void CommandStatus::touch() noexcept
{
    m_lastSign.store(m_started.isValid() ? m_started.elapsed() : 0, std::memory_order_relaxed);
}

bool CommandStatus::waiting() const
{
    // With m_waitingAfter at 2000 and the last sign at 1500 ms, this turns true once 3500 ms have
    // passed.
    return m_timer.isActive() && m_started.elapsed() - m_lastSign.load() > m_waitingAfter;
}

// Rich text keeps the summary's runs of spaces as they are (white-space: pre).
void CommandStatus::finish(const QString& summary, int64_t run)
{
    m_timer.stop();
    const QString mark = QStringLiteral("[run %1]").arg(run);
    // Run 0 means there is no run to link. The last match is taken, so the same text earlier in
    // the summary stays plain.
    const qsizetype at = run ? summary.lastIndexOf(mark) : -1;
    if (at < 0) {
        show(summary);
        return;
    }
    // Keeps the summary without markup, which is what text() returns.
    m_text = summary;
    m_label->setTextFormat(Qt::RichText);
    m_label->setText(QStringLiteral("<span style=\"white-space:pre\">") + summary.left(at).toHtmlEscaped()
                     + QStringLiteral("<a href=\"run:%1\">").arg(run) + mark + QStringLiteral("</a>")
                     + summary.mid(at + mark.size()).toHtmlEscaped() + QStringLiteral("</span>"));
}

void CommandStatus::show(const QString& line)
{
    m_text = line;
    // finish may have left the label in rich text, where a "<" in the line could be read as
    // markup.
    m_label->setTextFormat(Qt::PlainText);
    m_label->setText(line);
}

double CommandStatus::elapsedSeconds() const
{
    return m_started.isValid() ? m_started.elapsed() / 1000.0 : 0.0;
}

QString CommandStatus::text() const
{
    return m_text;
}

// "Auto：收貨單 37 / 140  IN1131231006", "單一廠商調整 V0967：4,200 / 10,000",
// and while a statement waits, that the command waits for the database.
void CommandStatus::refresh()
{
    // Until the delay has passed the label keeps its earlier text, so a quick command shows no
    // progress line.
    if (m_started.elapsed() < m_progressDelay)
        return;
    const QLocale locale;
    QString line = m_title;
    if (!m_item.isEmpty())
        line += QStringLiteral("：") + m_item;
    const size_t total = m_total.load(std::memory_order_relaxed);
    // A total of 0 means no progress was reported, so no count is shown.
    if (total > 0)
        line += (m_item.isEmpty() ? QStringLiteral("：") : QStringLiteral("  "))
                + locale.toString(qulonglong(m_done.load(std::memory_order_relaxed))) + QStringLiteral(" / ")
                + locale.toString(qulonglong(total));
    if (waiting())
        line += QStringLiteral("  等待資料庫回應…（Esc 取消）");
    if (m_text != line)
        show(line);
}

} // namespace tallyfix::ui
