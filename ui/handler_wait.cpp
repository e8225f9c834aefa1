#include "ui/handler_wait.h"

#include "ui/session.h"

#include <QApplication>
#include <QBoxLayout>
#include <QElapsedTimer>
#include <QEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QList>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QWidget>

namespace ui {

namespace {

constexpr int progress_delay_ms = 500;

// The outermost span in progress.
struct Chain {
    QElapsedTimer clock;
    int depth = 0;
    bool cancelled = false;
    bool cancellable = false;
    QPointer<QWidget> window;
    QPointer<QLabel> label;
    QPointer<QPushButton> cancel;
};

// What this unit keeps while handlers run and wait.
struct Waiting {
    QPointer<QWidget> root;
    int handler_depth = 0;
    // Windows closed during the handler, to close once it has ended.
    QList<QPointer<QWidget>> closes_pending;
    // The windows disabled by the outermost WindowsDisabled, to enable again.
    int disabled_depth = 0;
    QList<QPointer<QWidget>> disabled_windows;
    Chain chain;
};

Waiting& waiting()
{
    static Waiting w;
    return w;
}

Chain& chain()
{
    return waiting().chain;
}

// Installed while a handler runs: a window closed meanwhile (by the user, by the application's
// quit, or by the handler itself) closes once the handler has ended, so that nothing the handler
// still uses goes away under it. Boxes, prompts and the progress window are dialogs and close as
// they always do.
struct CloseDeferral : QObject {
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() != QEvent::Close)
            return false;
        auto* window = qobject_cast<QWidget*>(watched);
        if (!window || !window->isWindow() || window->windowType() != Qt::Window)
            return false;
        Waiting& w = waiting();
        if (!w.closes_pending.contains(window))
            w.closes_pending << window;
        if (window == w.root) {
            session().program_ending = true;
            tool::cancel_run();
        }
        event->ignore();
        return true;
    }
};

void close_pending_windows()
{
    const QList<QPointer<QWidget>> windows = std::exchange(waiting().closes_pending, {});
    for (const QPointer<QWidget>& window : windows)
        if (window)
            window->close();
}

void cancel_chain()
{
    Chain& c = chain();
    if (!c.cancellable || c.cancelled)
        return;
    c.cancelled = true;
    tool::cancel_run();
}

// On the progress window, Escape and closing mean Cancel; neither closes it.
struct CancelKeys : QObject {
    using QObject::QObject;
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        const bool escape = event->type() == QEvent::KeyPress
                            && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape;
        if (escape || event->type() == QEvent::Close) {
            cancel_chain();
            event->ignore();
            return true;
        }
        return QObject::eventFilter(watched, event);
    }
};

void make_window()
{
    Chain& c = chain();
    auto* window = new QWidget(root(), Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    window->setObjectName(QStringLiteral("progress_window"));
    window->setWindowTitle(QStringLiteral("keymoss"));
    window->setWindowModality(Qt::ApplicationModal);
    auto* layout = new QVBoxLayout(window);
    auto* label = new QLabel;
    label->setObjectName(QStringLiteral("progress_label"));
    label->setMinimumWidth(320);
    auto* bar = new QProgressBar;
    bar->setRange(0, 0); // no end known: the bar shows activity
    bar->setTextVisible(false);
    auto* cancel = new QPushButton(QStringLiteral("Cancel"));
    cancel->setObjectName(QStringLiteral("progress_cancel"));
    cancel->setAutoDefault(false);
    QObject::connect(cancel, &QPushButton::clicked, cancel, [] { cancel_chain(); });
    layout->addWidget(label);
    layout->addWidget(bar);
    layout->addWidget(cancel, 0, Qt::AlignRight);
    window->installEventFilter(new CancelKeys(window));
    c.window = window;
    c.label = label;
    c.cancel = cancel;
}

void show_window()
{
    Chain& c = chain();
    if (!c.window)
        make_window();
    // Made or shown while the other windows are disabled, it alone takes input.
    c.window->setEnabled(true);
    if (!c.window->isVisible())
        c.window->show();
}

struct BusyCursor {
    BusyCursor() { QGuiApplication::setOverrideCursor(Qt::WaitCursor); }
    ~BusyCursor() { QGuiApplication::restoreOverrideCursor(); }
    BusyCursor(const BusyCursor&) = delete;
    BusyCursor& operator=(const BusyCursor&) = delete;
};

} // namespace

QWidget* root()
{
    return waiting().root;
}

void set_root(QWidget* window)
{
    waiting().root = window;
}

void run_handler(const std::function<void()>& handler)
{
    Waiting& w = waiting();
    if (w.handler_depth > 0)
        return;
    CloseDeferral deferral;
    qApp->installEventFilter(&deferral);
    ++w.handler_depth;
    handler();
    --w.handler_depth;
    qApp->removeEventFilter(&deferral);
    close_pending_windows();
}

bool handler_running()
{
    return waiting().handler_depth > 0;
}

WindowsDisabled::WindowsDisabled()
{
    Waiting& w = waiting();
    if (w.disabled_depth++ > 0)
        return;
    for (QWidget* window : QApplication::topLevelWidgets()) {
        if (window->isWindow() && window->isEnabled() && window != progress_window()) {
            window->setEnabled(false);
            w.disabled_windows << window;
        }
    }
}

WindowsDisabled::~WindowsDisabled()
{
    Waiting& w = waiting();
    if (--w.disabled_depth > 0)
        return;
    for (const QPointer<QWidget>& window : std::exchange(w.disabled_windows, {}))
        if (window)
            window->setEnabled(true);
}

bool program_ending()
{
    return session().program_ending;
}

void set_program_ending()
{
    session().program_ending = true;
}

BusySpan::BusySpan()
{
    Chain& c = chain();
    if (c.depth++ == 0) {
        c.cancelled = false;
        c.clock.start();
    }
}

BusySpan::~BusySpan()
{
    Chain& c = chain();
    if (--c.depth == 0) {
        c.cancelled = false;
        if (c.window)
            c.window->hide();
    }
}

tool::RunResult run_tool(const QStringList& argv, const QString& activity, bool cancellable,
                         const std::optional<QByteArrayView>& input)
{
    return wait_for_tool(tool::start_captured(argv, input), activity, cancellable);
}

tool::RunResult wait_for_tool(tool::PendingRun run, const QString& activity, bool cancellable)
{
    BusySpan span;
    Chain& c = chain();
    c.cancellable = cancellable;
    if (c.cancelled) {
        tool::RunResult skipped;
        skipped.cancelled = true;
        skipped.error = QStringLiteral("cancelled");
        return skipped;
    }
    if (c.label) {
        c.label->setText(activity);
        c.cancel->setVisible(cancellable);
    }
    QTimer show_timer;
    show_timer.setSingleShot(true);
    QObject::connect(&show_timer, &QTimer::timeout, &show_timer, [&] {
        show_window();
        c.label->setText(activity);
        c.cancel->setVisible(cancellable);
    });
    show_timer.start(std::chrono::milliseconds(std::max<qint64>(0, progress_delay_ms - c.clock.elapsed())));

    tool::RunResult result;
    {
        const WindowsDisabled disabled;
        const BusyCursor busy;
        result = tool::finish_captured(std::move(run));
    }
    if (result.interrupted)
        set_program_ending();
    if (c.cancelled) {
        result.cancelled = true;
        result.ran = false;
    }
    // A failure box or the end of the handler follows; the window would only stand behind it.
    if (!result.succeeded() && c.window)
        c.window->hide();
    return result;
}

QWidget* progress_window()
{
    const Chain& c = chain();
    return c.window && c.window->isVisible() ? c.window.data() : nullptr;
}

} // namespace ui
