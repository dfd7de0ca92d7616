#include "platform/ui/Sheets.h"

#include <QDialog>
#include <QEvent>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <QWindow>

#include <utility>

SheetAnnouncer* SheetAnnouncer::forWindow(QWidget* window)
{
    if (!window)
        return nullptr;
    window = window->window();
    if (auto* existing = window->findChild<SheetAnnouncer*>(QString(), Qt::FindDirectChildrenOnly))
        return existing;
    return new SheetAnnouncer(window);
}

namespace {

void completeOnce(QDialog* dialog, std::function<void(int)> completion)
{
    QObject::connect(dialog, &QDialog::finished, dialog,
                     [completion = std::move(completion)](int code) {
                         if (completion)
                             completion(code);
                     },
                     Qt::SingleShotConnection);
}

// QDialog::open() makes the dialog window-modal; an application-modal form is
// shown instead (neither runs a loop).
void open(QDialog* dialog)
{
    if (dialog->windowModality() == Qt::ApplicationModal)
        dialog->show();
    else
        dialog->open();
}

void openWithCompletion(QDialog* dialog, std::function<void(int)> completion)
{
    completeOnce(dialog, std::move(completion));
    open(dialog);
}

// A sheet over a window just shown, which the window system has not
// exposed yet, opens once the window has painted for the first time:
// opened before, it would stay unpainted behind that paint, which takes
// seconds in a large document. A window held back (started minimised)
// still gets its sheet after a second.
class FirstPaintWait final : public QObject {
public:
    static int& waiting()
    {
        static int count = 0;
        return count;
    }

    static bool needed(const QWidget* window)
    {
        const QWindow* handle = window ? window->windowHandle() : nullptr;
        return handle && handle->isVisible() && !handle->isExposed()
               && !(window->windowState() & Qt::WindowMinimized);
    }

    FirstPaintWait(QWindow* window, QDialog* sheet, std::function<void()> open)
        : QObject(sheet), m_window(window), m_open(std::move(open))
    {
        ++waiting();
        window->installEventFilter(this);
        // Ended before it opened: it never opens.
        connect(sheet, &QDialog::finished, this, [this] {
            if (std::exchange(m_open, nullptr))
                --waiting();
            deleteLater();
        });
        QTimer::singleShot(1000, this, &FirstPaintWait::open);
    }
    ~FirstPaintWait() override
    {
        if (m_open)
            --waiting();
        if (m_window)
            m_window->removeEventFilter(this);
    }

    bool eventFilter(QObject*, QEvent* event) override
    {
        // After the paint that follows this event.
        if ((event->type() == QEvent::Expose && m_window->isExposed()) || event->type() == QEvent::Hide)
            QTimer::singleShot(0, this, &FirstPaintWait::open);
        return false;
    }

private:
    void open()
    {
        auto opening = std::exchange(m_open, nullptr);
        deleteLater();
        if (!opening)
            return;
        --waiting();
        opening();
    }

    QPointer<QWindow> m_window;
    std::function<void()> m_open;
};

} // namespace

void beginSheet(QWidget* window, QDialog* sheet, std::function<void(int)> completion)
{
    if (!sheet)
        return;
    if (window) {
        window = window->window();
        emit SheetAnnouncer::forWindow(window)->willBeginSheet(sheet);
        if (sheet->parentWidget() != window)
            sheet->setParent(window, sheet->windowFlags() | Qt::Dialog);
    }
    sheet->setWindowModality(window ? Qt::WindowModal : Qt::ApplicationModal);  // no window: a modal form
    completeOnce(sheet, std::move(completion));
    if (FirstPaintWait::needed(window))
        new FirstPaintWait(window->windowHandle(), sheet, [sheet] { open(sheet); });
    else
        open(sheet);
}

bool sheetsWaitForFirstPaint()
{
    return FirstPaintWait::waiting() > 0;
}

void endSheet(QDialog* sheet, int returnCode)
{
    if (sheet)
        sheet->done(returnCode);
}

void beginModalForm(QDialog* form, std::function<void(int)> completion)
{
    if (!form)
        return;
    form->setWindowModality(Qt::ApplicationModal);
    openWithCompletion(form, std::move(completion));
}
