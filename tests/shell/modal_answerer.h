// modal_answerer.h: answers each modal dialog of a shell test as it shows,
// with the next scripted action; a dialog nobody expected is recorded and
// cancelled. A test may answer some dialogs itself first (Intercept).
#pragma once

#include <QApplication>
#include <QDialog>
#include <QMessageBox>
#include <QPointer>
#include <QStringList>
#include <QTimer>

#include <deque>
#include <functional>

class ModalAnswerer : public QObject {
public:
    using Action = std::function<void(QDialog *)>;
    ModalAnswerer() { qApp->installEventFilter(this); }
    ~ModalAnswerer() override { qApp->removeEventFilter(this); }
    void Then(Action act) { actions_.push_back(std::move(act)); }

    int shown = 0;
    QStringList unexpected;
    // Each dialog shown, in order: its window title, and a message box's
    // text or another dialog's class name.
    QStringList titles;
    QStringList texts;

protected:
    // Called for each modal dialog before the scripted actions; true when
    // it was answered here and takes no action from the script.
    virtual bool Intercept(QDialog *) { return false; }

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        auto *dialog = event->type() == QEvent::Show ? qobject_cast<QDialog *>(watched) : nullptr;
        if (!dialog || !dialog->isWindow() || !dialog->isModal())
            return false;
        shown++;
        titles << dialog->windowTitle();
        auto *shownBox = qobject_cast<QMessageBox *>(dialog);
        texts << (shownBox ? shownBox->text() : QString::fromLatin1(dialog->metaObject()->className()));
        if (Intercept(dialog))
            return false;
        Action act;
        if (!actions_.empty()) {
            act = std::move(actions_.front());
            actions_.pop_front();
        }
        QPointer<QDialog> d(dialog);
        QTimer::singleShot(0, this, [this, d, act] {
            if (!d)
                return;
            if (act) {
                act(d);
                return;
            }
            auto *box = qobject_cast<QMessageBox *>(d.data());
            unexpected << (box ? box->text() : d->metaObject()->className());
            d->reject();
        });
        return false;
    }

private:
    std::deque<Action> actions_;
};
