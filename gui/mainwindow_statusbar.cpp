// TForm1's status bar: the two panels, the node's role in a fail-over pair, and the work under way (the
// running job with its count, or the modem's initialisation) with its progress bar.
#include "gui/mainwindow.h"

#include "app/quellpostapp.h"
#include "gui/dbgrid.h"

#include <QLabel>
#include <QProgressBar>
#include <QStatusBar>
#include <QTimer>

#include <algorithm>

namespace qp::gui {

namespace {

QString JobCaption(const QString& aJob)
{
    if (aJob == QStringLiteral("TruComConnect")) return QStringLiteral("Проверка коннекта DB");
    if (aJob == QStringLiteral("SpamSMS")) return QStringLiteral("Проверка папки исходящих SMS");
    if (aJob == QStringLiteral("CheckNotSendSMS")) return QStringLiteral("Отправка неотправленных SMS");
    return aJob;
}

}  // namespace

void TForm1::BuildStatusBar()
{
    auto* bar = new QStatusBar(this);
    bar->setObjectName(QStringLiteral("dxStatusBar1"));
    bar->setSizeGripEnabled(false);
    auto* panel1 = new QLabel(QStringLiteral("Status"), bar);
    panel1->setObjectName(QStringLiteral("dxStatusBar1Panel1"));
    panel1->setFixedWidth(200);
    auto* panel2 = new QLabel(QString(), bar);
    panel2->setObjectName(QStringLiteral("dxStatusBar1Panel2"));
    panel2->setMinimumWidth(40);
    bar->addWidget(panel1);
    bar->addWidget(panel2, 1);
    // Work under way (not one of the two panels): what runs and how far it is.
    fProgressText = new QLabel(bar);
    fProgressText->setObjectName(QStringLiteral("qpProgressText"));
    fProgressBar = new QProgressBar(bar);
    fProgressBar->setObjectName(QStringLiteral("qpProgressBar"));
    fProgressBar->setFixedWidth(120);
    fProgressBar->setMaximumHeight(14);
    fProgressBar->setTextVisible(false);
    // The node's role in a fail-over pair (empty for a single node).
    auto* role = new QLabel(bar);
    role->setObjectName(ctl::ClusterRole);
    bar->addPermanentWidget(role);
    bar->addPermanentWidget(fProgressText);
    bar->addPermanentWidget(fProgressBar);
    fProgressText->hide();
    fProgressBar->hide();
    setStatusBar(bar);
    fProgressTimer = new QTimer(this);
    fProgressTimer->setInterval(250);
    connect(fProgressTimer, &QTimer::timeout, this, &TForm1::UpdateProgress);
}

// ---- Work under way -------------------------------------------------------------------------------

void TForm1::OnJobProgress(const QString& aJob, int aDone, int aTotal)
{
    fJob = aJob;
    fJobDone = aDone;
    fJobTotal = aTotal;
    UpdateProgress();
    fProgressTimer->start();
    for (TDbGrid* g : fGrids) g->ScheduleSync();
}

void TForm1::OnModemBusy(bool aBusy)
{
    fModemBusy = aBusy;
    UpdateProgress();
    if (aBusy) fProgressTimer->start();
}

QString TForm1::ProgressText() const { return fProgressText->isHidden() ? QString() : fProgressText->text(); }

void TForm1::UpdateProgress()
{
    // A job's last report may come before its sends end: it is shown until the job is over.
    QString text;
    if (!fJob.isEmpty() && fApp.JobRunning()) {
        text = QStringLiteral("%1: %2 / %3").arg(JobCaption(fJob)).arg(fJobDone).arg(fJobTotal);
        fProgressBar->setRange(0, std::max(fJobTotal, 1));
        fProgressBar->setValue(std::min(fJobDone, std::max(fJobTotal, 1)));
    } else if (fModemBusy) {
        text = QStringLiteral("Инициализация GSM модема…");
        fProgressBar->setRange(0, 0);
    } else {
        fJob.clear();
    }
    fProgressText->setText(text);
    fProgressText->setHidden(text.isEmpty());
    fProgressBar->setHidden(text.isEmpty());
    if (text.isEmpty()) fProgressTimer->stop();
}

}  // namespace qp::gui
