// The page "О программе" of TForm1: what the program does, and its terms.
#include "gui/mainwindow.h"

#include <QPlainTextEdit>
#include <QVBoxLayout>

namespace qp::gui {

// Builds the read-only "О программе" page. It is created without a parent and returned, so it
// belongs to the widget the caller places it in.
QWidget* TForm1::BuildAboutPage()
{
    auto* page = new QWidget;
    auto* v = new QVBoxLayout(page);
    // Four-pixel margins, as on the checks, connections, log and modem pages.
    v->setContentsMargins(4, 4, 4, 4);
    auto* memo = new QPlainTextEdit(page);
    // The object name lets findChild reach the memo by name, as BindControls does for the
    // application's controls.
    memo->setObjectName(QStringLiteral("cxMemo_About"));
    memo->setReadOnly(true);
    memo->setPlainText(QStringLiteral(
        "Quellpost — оповещение администраторов баз данных по SMS.\n"
        "\n"
        "Программа проверяет список подключений к базам данных, сообщает администраторам по SMS о неуспешных "
        "и успешных подключениях, отправляет сообщения из папки исходящих SMS и ведёт журнал событий.\n"
        "\n"
        "Программа предоставляется «как есть», без каких-либо гарантий. Автор не несёт ответственности за "
        "убытки, связанные с её использованием, в том числе за неотправленные или задержанные сообщения, "
        "и за плату оператора связи за отправленные сообщения. Проверяйте работу оповещений тестовой отправкой.\n"
        "\n"
        "Вопросы, замечания и предложения: см. файл README.md в исходных текстах программы.\n"));
    // The memo is the layout's only widget, so it fills the whole page.
    v->addWidget(memo);
    return page;
}

}  // namespace qp::gui
