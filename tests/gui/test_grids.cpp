// The four grids on their table files: columns, hidden and read-only columns, the new-row line, the
// navigator, the empty-grid texts, edits that reach the file at once, and the log grid following the log.
#include "guifixture.h"

#include <QHeaderView>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QToolButton>

using namespace qp;
using namespace qptest;
using qp::gui::TDbGrid;

namespace {

class GridTest : public GuiTest {
protected:
    void SetUp() override
    {
        GuiTest::SetUp();
        WriteIni(QuietIni());
        StartWindow();
        ASSERT_TRUE(boxes.isEmpty()) << boxes.join(u'\n').toStdString();
    }

    // Captions of the visible columns, in order.
    static QStringList VisibleHeaders(TDbGrid* aGrid)
    {
        QStringList out;
        QHeaderView* h = aGrid->View()->horizontalHeader();
        for (int v = 0; v < h->count(); ++v) {
            const int logical = h->logicalIndex(v);
            if (!aGrid->View()->isColumnHidden(logical))
                out << aGrid->Model()->headerData(logical, Qt::Horizontal).toString();
        }
        return out;
    }

    // The rows of a table file as another program sees them: its own connection to the file.
    QList<QStringList> FileRows(const QString& aFile, const QString& aTable, int aFields)
    {
        QList<QStringList> out;
        const QString name = QStringLiteral("grid_test_reader");
        {
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
            db.setDatabaseName(Path(aFile));
            EXPECT_TRUE(db.open());
            QSqlQuery q(db);
            EXPECT_TRUE(q.exec(QStringLiteral("SELECT * FROM \"%1\" ORDER BY rowid").arg(aTable)));
            while (q.next()) {
                QStringList row;
                for (int i = 0; i < aFields; ++i) row << q.value(i).toString();
                out << row;
            }
            db.close();
        }
        QSqlDatabase::removeDatabase(name);
        return out;
    }

    // Opens the editor of a cell, types aText and ends with Return.
    void EditCell(TDbGrid* aGrid, int aRow, int aColumn, const QString& aText)
    {
        const QModelIndex idx = aGrid->Model()->index(aRow, aColumn);
        aGrid->View()->setCurrentIndex(idx);
        aGrid->View()->edit(idx);
        QWidget* editor = aGrid->View()->OpenEditor();
        ASSERT_NE(editor, nullptr);
        QTest::keyClick(editor, Qt::Key_A, Qt::ControlModifier);
        Type(editor, aText);
    }

    QAbstractButton* Nav(TDbGrid* aGrid, const QString& aPart)
    {
        return window->findChild<QAbstractButton*>(aGrid->objectName() + u'_' + aPart);
    }
};

TEST_F(GridTest, ColumnsHiddenAndReadOnlyColumnsEmptyTexts)
{
    TDbGrid* g1 = Grid(QStringLiteral("cxGrid1"));
    EXPECT_EQ(VisibleHeaders(g1),
              (QStringList{QStringLiteral("COM"), QStringLiteral("Строка соединения"), QStringLiteral("Описание"),
                           QStringLiteral("Статус"), QStringLiteral("Успешное соединение"),
                           QStringLiteral("Последнее соединение")}));
    for (int c : {6, 7, 8}) EXPECT_TRUE(g1->View()->isColumnHidden(c)) << "Param" << c - 5;
    EXPECT_EQ(g1->View()->EmptyText(), QStringLiteral("нет информации для отображения"));

    TDbGrid* g2 = Grid(QStringLiteral("cxGrid2"));
    EXPECT_EQ(VisibleHeaders(g2), (QStringList{QStringLiteral("Номер"), QStringLiteral("Добавить в SMS сообщение"),
                                               QStringLiteral("Описание")}));
    EXPECT_EQ(g2->View()->EmptyText(), QStringLiteral("нет данных для отображения"));

    TDbGrid* g3 = Grid(QStringLiteral("cxGrid3"));
    EXPECT_EQ(VisibleHeaders(g3), (QStringList{QStringLiteral("Дата"), QStringLiteral("Номер"),
                                               QStringLiteral("Текст SMS"), QStringLiteral("Описание")}));
    EXPECT_EQ(g3->View()->EmptyText(), QStringLiteral("нет данных для отображения"));
    EXPECT_NE(Nav(g3, QStringLiteral("Refresh")), nullptr);
    EXPECT_EQ(Nav(g1, QStringLiteral("Refresh")), nullptr);
    EXPECT_EQ(window->findChild<QWidget*>(QStringLiteral("cxGrid3_NewRow")), nullptr);

    TDbGrid* g4 = Grid(QStringLiteral("cxGrid4"));
    EXPECT_EQ(VisibleHeaders(g4), (QStringList{QStringLiteral("Дата"), QStringLiteral("Номер"),
                                               QStringLiteral("Описание"), QStringLiteral("Статус")}));
    EXPECT_EQ(window->findChild<QWidget*>(QStringLiteral("cxGrid4_Navigator")), nullptr);

    // Read-only: the unsent grid's date and description, every column of the log.
    app->Tables().NotSendSMS.Append(
        {QStringLiteral("10:00:00 01:02:2026"), QStringLiteral("+7916"), QStringLiteral("текст")});
    app->AddTocxMemo_Log(QStringLiteral("запись"), true, QString(), QStringLiteral("Info"));
    ASSERT_TRUE(PollUntil([&] { return g3->Model()->rowCount() == 1 && g4->Model()->rowCount() == 1; }));
    const QList<std::pair<TDbGrid*, QList<bool>>> editable = {
        {g3, {false, true, true, false}},
        {g4, {false, false, false, false}},
    };
    for (const auto& [grid, cols] : editable)
        for (int c = 0; c < cols.size(); ++c)
            EXPECT_EQ(bool(grid->Model()->flags(grid->Model()->index(0, c)) & Qt::ItemIsEditable), cols[c])
                << grid->objectName().toStdString() << " column " << c;
}

TEST_F(GridTest, ConnectionTextsShowMaskedUnlessTheCellIsEdited)
{
    // Before, the grid showed every password of the connection list to whoever looked at the window.
    app->Tables().ConnectDB.Append(
        {QStringLiteral("PostgreSQL"), QStringLiteral("host=db password=s3cret"), QStringLiteral("b")});
    TDbGrid* g = Grid(QStringLiteral("cxGrid1"));
    g->Model()->Reload();
    const QModelIndex cell = g->Model()->index(0, tables::cfStringConnect);
    EXPECT_EQ(cell.data(Qt::DisplayRole).toString(), QStringLiteral("host=db password=***"));
    g->View()->setCurrentIndex(cell);
    g->View()->edit(cell);
    auto* editor = qobject_cast<QLineEdit*>(g->View()->OpenEditor());
    ASSERT_NE(editor, nullptr);
    EXPECT_EQ(editor->text(), QStringLiteral("host=db password=s3cret")) << "the editor holds the text itself";
    // An edit keeps the real text in the file; the grid masks it again.
    QTest::keyClick(editor, Qt::Key_A, Qt::ControlModifier);
    Type(editor, QStringLiteral("host=db password=n3w"));
    EXPECT_EQ(FileRows(QStringLiteral("connectDB.cds"), QStringLiteral("connectDB"), 2).value(0).value(1),
              QStringLiteral("host=db password=n3w"));
    EXPECT_EQ(g->Model()->index(0, tables::cfStringConnect).data().toString(), QStringLiteral("host=db password=***"));
}

TEST_F(GridTest, NewRowLineAddsARowThatReachesTheFile)
{
    TDbGrid* g = Grid(QStringLiteral("cxGrid2"));
    auto* newRow = Find<QPushButton>(QStringLiteral("cxGrid2_NewRow"));
    ASSERT_NE(newRow, nullptr);
    EXPECT_EQ(newRow->text(), QStringLiteral("добавить новую строку"));
    QTest::mouseClick(newRow, Qt::LeftButton);
    // The row waits in the grid with its first cell's editor open; the first value makes it a row of the file.
    ASSERT_EQ(g->Model()->rowCount(), 1);
    EXPECT_TRUE(FileRows(QStringLiteral("Wardlist.cds"), QStringLiteral("Wardlist"), 3).isEmpty());
    QWidget* editor = g->View()->OpenEditor();
    ASSERT_NE(editor, nullptr);
    Type(editor, QStringLiteral("+79161112233"));
    EXPECT_EQ(FileRows(QStringLiteral("Wardlist.cds"), QStringLiteral("Wardlist"), 3),
              (QList<QStringList>{{QStringLiteral("+79161112233"), QString(), QString()}}));
    EXPECT_EQ(app->Tables().Wardlist.RowCount(), 1) << "the table object knows the row";

    // Another cell of the same row: at once in the file.
    EditCell(g, 0, 2, QStringLiteral("Дежурный"));
    EXPECT_EQ(FileRows(QStringLiteral("Wardlist.cds"), QStringLiteral("Wardlist"), 3),
              (QList<QStringList>{{QStringLiteral("+79161112233"), QString(), QStringLiteral("Дежурный")}}));

    // A value longer than its field is cut to the field's length (NomerSMS: 50).
    EditCell(g, 0, 0, QString(60, u'7'));
    EXPECT_EQ(FileRows(QStringLiteral("Wardlist.cds"), QStringLiteral("Wardlist"), 3)[0][0], QString(50, u'7'));
    EXPECT_EQ(g->Model()->index(0, 0).data().toString(), QString(50, u'7'));
}

TEST_F(GridTest, NavigatorInsertPostCancelDeleteAndMoves)
{
    TDbGrid* g = Grid(QStringLiteral("cxGrid1"));
    // Insert then cancel: nothing reaches the file.
    QTest::mouseClick(Nav(g, QStringLiteral("Insert")), Qt::LeftButton);
    EXPECT_EQ(g->Model()->rowCount(), 1);
    QTest::mouseClick(Nav(g, QStringLiteral("Cancel")), Qt::LeftButton);
    EXPECT_EQ(g->Model()->rowCount(), 0);
    EXPECT_EQ(app->Tables().ConnectDB.RowCount(), 0);

    // Two identical rows, posted empty and filled the same: deleting one leaves the other.
    for (int i = 0; i < 2; ++i) {
        QTest::mouseClick(Nav(g, QStringLiteral("Insert")), Qt::LeftButton);
        QTest::mouseClick(Nav(g, QStringLiteral("Post")), Qt::LeftButton);
        EditCell(g, i, tables::cfCOM, QStringLiteral("SQLite"));
    }
    ASSERT_EQ(FileRows(QStringLiteral("connectDB.cds"), QStringLiteral("connectDB"), 1),
              (QList<QStringList>{{QStringLiteral("SQLite")}, {QStringLiteral("SQLite")}}));
    QTest::mouseClick(Nav(g, QStringLiteral("First")), Qt::LeftButton);
    EXPECT_EQ(g->View()->currentIndex().row(), 0);
    QTest::mouseClick(Nav(g, QStringLiteral("Next")), Qt::LeftButton);
    EXPECT_EQ(g->View()->currentIndex().row(), 1);
    QTest::mouseClick(Nav(g, QStringLiteral("Next")), Qt::LeftButton);
    EXPECT_EQ(g->View()->currentIndex().row(), 1) << "the last row stays current";
    QTest::mouseClick(Nav(g, QStringLiteral("Prior")), Qt::LeftButton);
    EXPECT_EQ(g->View()->currentIndex().row(), 0);
    QTest::mouseClick(Nav(g, QStringLiteral("Last")), Qt::LeftButton);
    EXPECT_EQ(g->View()->currentIndex().row(), 1);

    // Delete asks first; "No" keeps the row, "Yes" deletes exactly one.
    answers = {QMessageBox::No, QMessageBox::Yes};
    QTest::mouseClick(Nav(g, QStringLiteral("Delete")), Qt::LeftButton);
    EXPECT_EQ(boxes.last(), QStringLiteral("Удалить запись?"));
    EXPECT_EQ(app->Tables().ConnectDB.RowCount(), 2);
    QTest::mouseClick(Nav(g, QStringLiteral("Delete")), Qt::LeftButton);
    EXPECT_EQ(FileRows(QStringLiteral("connectDB.cds"), QStringLiteral("connectDB"), 1),
              (QList<QStringList>{{QStringLiteral("SQLite")}}));
    EXPECT_EQ(app->Tables().ConnectDB.RowCount(), 1);
    EXPECT_EQ(g->Model()->rowCount(), 1);
}

TEST_F(GridTest, LogGridFollowsTheLogAndItsPopupClearsIt)
{
    TDbGrid* g = Grid(QStringLiteral("cxGrid4"));
    for (int i = 1; i <= 3; ++i)
        app->AddTocxMemo_Log(QStringLiteral("Запись %1").arg(i), true, QStringLiteral("+7%1").arg(i),
                             QStringLiteral("Warning"));
    ASSERT_TRUE(PollUntil([&] { return g->Model()->rowCount() == 3; }));
    EXPECT_EQ(Column(g, tables::lgDescription),
              (QStringList{QStringLiteral("Запись 1"), QStringLiteral("Запись 2"), QStringLiteral("Запись 3")}));
    EXPECT_EQ(Column(g, tables::lgNomer),
              (QStringList{QStringLiteral("+71"), QStringLiteral("+72"), QStringLiteral("+73")}));
    EXPECT_EQ(g->View()->currentIndex().row(), 2) << "the newest entry is current";

    // "Очистить": one row "Очистка Log файла", the memo unchanged.
    const QString memo = Find<QPlainTextEdit>(ctl::MemoLog)->toPlainText();
    auto* menu = Find<QMenu>(QStringLiteral("PopupMenu3"));
    QAction* clear = menu->findChild<QAction*>(QStringLiteral("MenuItem1"));
    ASSERT_NE(clear, nullptr);
    EXPECT_EQ(clear->text(), QStringLiteral("Очистить"));
    clear->trigger();
    ASSERT_TRUE(PollUntil([&] { return g->Model()->rowCount() == 1; }));
    EXPECT_EQ(Column(g, tables::lgDescription), QStringList{QStringLiteral("Очистка Log файла")});
    EXPECT_EQ(Column(g, tables::lgStatus), QStringList{QStringLiteral("Warning")});
    EXPECT_EQ(Find<QPlainTextEdit>(ctl::MemoLog)->toPlainText(), memo);
    // A clear right after a clear shows the new clearing row.
    const QString stamp = Column(g, tables::lgData)[0];
    app->Tables().Log.Replace({{QStringLiteral("00:00:01 01:01:2030"), QString(), QStringLiteral("Очистка Log файла"),
                                QStringLiteral("Warning")}});
    app->AddTocxMemo_Log(QStringLiteral("после"), true, QString(), QStringLiteral("Info"));
    ASSERT_TRUE(PollUntil([&] { return g->Model()->rowCount() == 2; }));
    EXPECT_EQ(Column(g, tables::lgData)[0], QStringLiteral("00:00:01 01:01:2030")) << "was " << stamp.toStdString();
}

TEST_F(GridTest, UnsentGridFollowsTheQueueAndRefreshes)
{
    TDbGrid* g = Grid(QStringLiteral("cxGrid3"));
    // The dispatch stores a message it could not send (the port is closed).
    app->SendSMS1(QStringLiteral("+79160000002"), QStringLiteral("Диск заполнен"), true);
    ASSERT_TRUE(PollUntil([&] { return g->Model()->rowCount() == 1; }));
    EXPECT_EQ(Column(g, tables::nsTextSMS), QStringList{QStringLiteral("Диск заполнен")});
    // A row another program put into the file shows on "refresh".
    app->Tables().NotSendSMS.Append({QStringLiteral("x"), QStringLiteral("+7"), QStringLiteral("снаружи")});
    QTest::mouseClick(Nav(g, QStringLiteral("Refresh")), Qt::LeftButton);
    EXPECT_EQ(Column(g, tables::nsTextSMS), (QStringList{QStringLiteral("Диск заполнен"), QStringLiteral("снаружи")}));
    // An edit of the number reaches the file; the read-only date does not open an editor.
    EditCell(g, 1, tables::nsNomer, QStringLiteral("+79169999999"));
    EXPECT_EQ(app->Tables().NotSendSMS.Rows()[1][tables::nsNomer], QStringLiteral("+79169999999"));
    g->View()->edit(g->Model()->index(1, tables::nsData));
    EXPECT_EQ(g->View()->OpenEditor(), nullptr);

    // The retry deletes the first row while the user stands on the second: the grid follows and the user
    // stays on the same message.
    g->View()->setCurrentIndex(g->Model()->index(1, tables::nsNomer));
    app->Tables().NotSendSMS.Delete(app->Tables().NotSendSMS.Rows()[0].id);
    app->AddTocxMemo_Log(QStringLiteral("Отправка <<неотправленных>> сообщений."), true, QString(),
                         QStringLiteral("Info"));
    ASSERT_TRUE(PollUntil([&] { return g->Model()->rowCount() == 1; }));
    EXPECT_EQ(g->View()->currentIndex().row(), 0);
    EXPECT_EQ(g->View()->currentIndex().data().toString(), QStringLiteral("+79169999999"));
}

}  // namespace
