// Test fixture of the window: the application fixture (temporary folder as working directory and settings
// folder, the virtual modem in-process) with the main window made as the program entry makes it, and the
// message boxes and file dialogs answered by hooks, so that no dialog ever waits for a user.
#pragma once

#include "appfixture.h"

#include "gui/dbgrid.h"
#include "gui/dialogs.h"
#include "gui/mainwindow.h"

#include <QAbstractButton>
#include <QApplication>
#include <QKeyEvent>
#include <QTest>

#include <deque>

namespace qptest {

class GuiTest : public AppTest {
protected:
    void SetUp() override
    {
        AppTest::SetUp();
        qp::gui::TDialogs::SetBoxHook([this](const QString& aText) {
            boxes << aText;
            if (answers.empty()) return QMessageBox::Ok;
            const QMessageBox::StandardButton a = answers.front();
            answers.pop_front();
            return a;
        });
        qp::gui::TDialogs::SetFileHook([this](const QString& aFilter) {
            fileFilters << aFilter;
            return nextFile;
        });
    }

    void TearDown() override
    {
        window.reset();
        qp::gui::TDialogs::SetBoxHook({});
        qp::gui::TDialogs::SetFileHook({});
        AppTest::TearDown();
    }

    // The program entry: window, data module, window shown, start-up sequence (unless aShow is false).
    void StartWindow(bool aFormShow = true)
    {
        app = std::make_unique<qp::TQuellpostApp>(dir.path());
        QObject::connect(app.get(), &qp::TQuellpostApp::errorBox, [this](const QString& m) { errors << m; });
        window = std::make_unique<qp::gui::TForm1>(*app);
        app->RunHandler([&] { app->CreateDataModule(); });
        window->BindTables();
        window->show();
        if (aFormShow) app->RunHandler([&] { app->FormShow(); });
    }

    template <class W = QWidget>
    W* Find(const QString& aName) const
    {
        W* w = window->findChild<W*>(aName);
        EXPECT_NE(w, nullptr) << "no control " << aName.toStdString();
        return w;
    }

    void Click(const QString& aName)
    {
        auto* b = Find<QAbstractButton>(aName);
        ASSERT_NE(b, nullptr);
        ASSERT_TRUE(b->isEnabled()) << aName.toStdString();
        QTest::mouseClick(b, Qt::LeftButton);
    }

    // Types aText into the widget (one key event carrying the text, so Cyrillic works too) and ends the
    // edit with Return.
    static void Type(QWidget* aWidget, const QString& aText, bool aReturn = true)
    {
        aWidget->setFocus();
        for (const QChar ch : aText) {
            QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(ch));
            QApplication::sendEvent(aWidget, &press);
            QKeyEvent release(QEvent::KeyRelease, Qt::Key_unknown, Qt::NoModifier, QString(ch));
            QApplication::sendEvent(aWidget, &release);
        }
        if (!aReturn) return;
        QTest::keyClick(aWidget, Qt::Key_Return);
        // A cell editor hands its value over on the next turn of the event loop.
        QCoreApplication::processEvents();
    }

    qp::gui::TDbGrid* Grid(const QString& aName) const { return window->Grid(aName); }

    // Column aColumn of every row a grid shows.
    static QStringList Column(qp::gui::TDbGrid* aGrid, int aColumn)
    {
        QStringList out;
        for (int r = 0; r < aGrid->Model()->rowCount(); ++r) out << aGrid->Model()->index(r, aColumn).data().toString();
        return out;
    }

    std::unique_ptr<qp::gui::TForm1> window;
    QStringList boxes;                                // texts of the message boxes, in order
    std::deque<QMessageBox::StandardButton> answers;  // the next answers (Ok when none is left)
    QStringList fileFilters;
    QString nextFile;  // what the file dialog answers
};

}  // namespace qptest
