// The page "Планировщик" of TForm1: a week view of the calendar.
#include "gui/mainwindow.h"

#include <QDate>
#include <QHeaderView>
#include <QLocale>
#include <QTableWidget>
#include <QVBoxLayout>

namespace qp::gui {

QWidget* TForm1::BuildSchedulerPage()
{
    // A week view of the calendar; it stores nothing and starts nothing.
    auto* page = new QWidget;
    auto* v = new QVBoxLayout(page);
    v->setContentsMargins(4, 4, 4, 4);
    auto* week = new QTableWidget(24, 7, page);
    week->setObjectName(QStringLiteral("cxScheduler1"));
    const QDate today = QDate::currentDate();
    const QDate monday = today.addDays(1 - today.dayOfWeek());
    const QLocale ru(QLocale::Russian, QLocale::Russia);
    QStringList days, hours;
    for (int d = 0; d < 7; ++d) days << ru.toString(monday.addDays(d), QStringLiteral("ddd dd.MM"));
    for (int hr = 0; hr < 24; ++hr) hours << QStringLiteral("%1:00").arg(hr, 2, 10, QLatin1Char('0'));
    week->setHorizontalHeaderLabels(days);
    week->setVerticalHeaderLabels(hours);
    week->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
    week->verticalHeader()->setDefaultSectionSize(week->fontMetrics().height() + 6);
    week->setEditTriggers(QAbstractItemView::NoEditTriggers);
    week->setSelectionMode(QAbstractItemView::NoSelection);
    v->addWidget(week);
    return page;
}

}  // namespace qp::gui
