#include "ui/LiveCommand.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCloseEvent>
#include <QEventLoop>
#include <QKeyEvent>
#include <QPointer>
#include <QThread>
#include <QTimer>
#include <QWidget>

#include <exception>
#include <thread>

namespace tallyfix::ui {

namespace {

bool isHeldBackInput(QEvent::Type type)
{
    switch (type) {
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::ShortcutOverride:
    case QEvent::Shortcut:
    case QEvent::InputMethod:
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::Wheel:
    case QEvent::ContextMenu:
    case QEvent::DragEnter:
    case QEvent::DragMove:
    case QEvent::Drop:
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
        return true;
    default:
        return false;
    }
}

// How often the window takes what a command's work queued for it. Each
// batch costs one wake-up and at most one repaint of the window, where a
// call each would cost several per item of a long run; 100 ms is the pace
// of the progress line, still immediate to the eye, and through a server
// the window's repaints then take less of the processor the server needs.
constexpr int postedInterval = 100;

// The command whose work runs on this thread, if any.
thread_local LiveCommand* t_commandOfThread = nullptr;

} // namespace

void postToWindowThread(std::function<void()> fn)
{
    if (QThread::currentThread() == qApp->thread()) {
        fn();
        return;
    }
    if (t_commandOfThread) {
        t_commandOfThread->post(std::move(fn));
        return;
    }
    QMetaObject::invokeMethod(qApp, std::move(fn), Qt::QueuedConnection);
}

void LiveCommand::post(std::function<void()> fn)
{
    const std::lock_guard lock(m_postedMutex);
    m_posted.push_back(std::move(fn));
}

// On the window's thread: the calls queued so far, in order.
void LiveCommand::runPosted()
{
    std::vector<std::function<void()>> batch;
    {
        const std::lock_guard lock(m_postedMutex);
        batch.swap(m_posted);
    }
    for (const auto& fn : batch)
        fn();
}

LiveCommand::LiveCommand(QWidget& window, std::function<void()> onEscape)
    : m_window(window), m_onEscape(std::move(onEscape))
{
}

LiveCommand::~LiveCommand() = default;

void LiveCommand::run(const std::function<void()>& work)
{
    std::exception_ptr error;
    QEventLoop loop;
    QTimer postedTimer;
    QObject::connect(&postedTimer, &QTimer::timeout, [this] { runPosted(); });
    postedTimer.start(postedInterval);
    qApp->installEventFilter(this);
    std::thread worker([&] {
        t_commandOfThread = this;
        try {
            work();
        } catch (...) {
            error = std::current_exception();
        }
        t_commandOfThread = nullptr;
        QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
    });
    loop.exec();
    worker.join();
    postedTimer.stop();
    runPosted();
    qApp->removeEventFilter(this);
    replayHeldBack();
    if (error)
        std::rethrow_exception(error);
}

// The window's own widgets and those of the windows it owns (the history
// window), whose commands run on the window's connection.
bool LiveCommand::belongsToWindow(QObject* object) const
{
    for (auto* widget = qobject_cast<QWidget*>(object); widget; widget = widget->parentWidget())
        if (widget == &m_window)
            return true;
    return false;
}

bool LiveCommand::eventFilter(QObject* watched, QEvent* event)
{
    if (!belongsToWindow(watched))
        return false;
    const QEvent::Type type = event->type();
    if (type == QEvent::Close && watched == &m_window) {
        m_closeAsked = true;
        event->ignore();
        return true;
    }
    if (!isHeldBackInput(type))
        return false;
    if (type == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape
        && !static_cast<QKeyEvent*>(event)->isAutoRepeat()) {
        if (m_onEscape)
            m_onEscape();
    } else if (auto* button = qobject_cast<QAbstractButton*>(watched)) {
        // A whole click (press and release on the button) runs after the work.
        if (type == QEvent::MouseButtonPress)
            m_pressed = button;
        else if (type == QEvent::MouseButtonRelease && m_pressed == button)
            m_clicked.push_back(button);
    }
    return true;
}

// Clicks and a close the operator asked for meanwhile, in the order a
// window that took no input would have seen them: after the command.
void LiveCommand::replayHeldBack()
{
    for (QAbstractButton* button : m_clicked)
        QMetaObject::invokeMethod(button, &QAbstractButton::click, Qt::QueuedConnection);
    if (m_closeAsked)
        QMetaObject::invokeMethod(&m_window, &QWidget::close, Qt::QueuedConnection);
    m_clicked.clear();
    m_closeAsked = false;
}

} // namespace tallyfix::ui
