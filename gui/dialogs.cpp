/*
 * Routes each dialog through an optional hook: with a hook set, no dialog is shown and the hook's
 * return value is the answer. Hooks live in function-local statics, created on first use and
 * replaced by the setters.
 */
#include "gui/dialogs.h"

#include <QFileDialog>
#include <QStringList>

namespace qp::gui {

namespace {

TDialogs::TBoxHook& BoxHook()
{
    static TDialogs::TBoxHook hook;
    return hook;
}

TDialogs::TFileHook& FileHook()
{
    static TDialogs::TFileHook hook;
    return hook;
}

}  // namespace

void TDialogs::SetBoxHook(TBoxHook aHook) { BoxHook() = std::move(aHook); }
void TDialogs::SetFileHook(TFileHook aHook) { FileHook() = std::move(aHook); }

void TDialogs::ErrorBox(QWidget* aParent, const QString& aMessage)
{
    if (BoxHook()) {
        BoxHook()(aMessage);
        return;
    }
    QMessageBox::critical(aParent, Title(), aMessage);
}

bool TDialogs::Ask(QWidget* aParent, const QString& aQuestion)
{
    // Only Yes from the hook counts as yes; the real box defaults to No.
    if (BoxHook()) return BoxHook()(aQuestion) == QMessageBox::Yes;
    return QMessageBox::question(aParent, Title(), aQuestion, QMessageBox::Yes | QMessageBox::No, QMessageBox::No) ==
           QMessageBox::Yes;
}

QString TDialogs::QtFilter(const QString& aFilter)
{
    // Parts are read in description/pattern pairs; an unpaired last part is ignored.
    // "Text|*.txt;*.log" gives "Text (*.txt *.log)".
    const QStringList parts = aFilter.split(u'|');
    QStringList out;
    for (int i = 0; i + 1 < parts.size(); i += 2) {
        QString pattern = parts[i + 1];
        pattern.replace(u';', u' ');
        // "*.*" means every file, also those without a dot.
        if (pattern == QStringLiteral("*.*")) pattern = QStringLiteral("*");
        out << QStringLiteral("%1 (%2)").arg(parts[i], pattern);
    }
    return out.join(QStringLiteral(";;"));
}

QString TDialogs::OpenFile(QWidget* aParent, const QString& aFilter)
{
    const QString filter = QtFilter(aFilter);
    // The hook receives the converted Qt filter, not the pipe form.
    if (FileHook()) return FileHook()(filter);
    return QFileDialog::getOpenFileName(aParent, QString(), QString(), filter);
}

}  // namespace qp::gui
