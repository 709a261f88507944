// The window's dialogs, each through one small function: the error box titled "Quellpost", a yes/no
// question, and the file-open dialog. Tests install an answer hook so that no dialog ever blocks them:
// with a hook set, the dialog is not shown, the hook gets its text and gives the answer.
#pragma once

#include <QMessageBox>
#include <QString>

#include <functional>

class QWidget;

namespace qp::gui {

class TDialogs {
public:
    // The caption of every message box (the application's title).
    static QString Title() { return QStringLiteral("Quellpost"); }

    // An error that escaped a handler.
    static void ErrorBox(QWidget* aParent, const QString& aMessage);
    // A question; true for "yes".
    static bool Ask(QWidget* aParent, const QString& aQuestion);
    // The file-open dialog with a filter in the form "description|pattern|description|pattern"
    // ("*.inf|*.inf|*.*|*.*"); the chosen path, or empty when cancelled.
    static QString OpenFile(QWidget* aParent, const QString& aFilter);
    // "*.inf|*.inf|*.*|*.*" as Qt writes filters: "*.inf (*.inf);;*.* (*)".
    static QString QtFilter(const QString& aFilter);

    // Test hooks. A message-box hook receives the box's text and returns the button pressed (Ok for an
    // error box, Yes or No for a question); a file hook receives the Qt filter and returns the path.
    using TBoxHook = std::function<QMessageBox::StandardButton(const QString& aText)>;
    using TFileHook = std::function<QString(const QString& aQtFilter)>;
    static void SetBoxHook(TBoxHook aHook);
    static void SetFileHook(TFileHook aHook);
};

}  // namespace qp::gui
