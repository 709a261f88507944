// The inner page "Дополнительно" of TForm1: the command interpreter's line and the group of section
// [Cluster] (the fail-over pair), whose connection text is shown with its secrets masked.
#include "gui/mainwindow.h"

#include "app/probes/connprobe.h"
#include "app/quellpostapp.h"
#include "app/service/clusterlease.h"
#include "gui/formwidgets.h"

#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSysInfo>
#include <QVBoxLayout>

namespace qp::gui {

QWidget* TForm1::BuildInterpreterPage()
{
    auto* page = new QWidget;
    auto* v = new QVBoxLayout(page);
    v->setContentsMargins(6, 6, 6, 6);
    v->addWidget(Label(QStringLiteral("Интерпретатор команд:"), page));
    auto* row = new QHBoxLayout;
    auto* edit = new QLineEdit(page);
    edit->setObjectName(ctl::InterprComand);
    row->addWidget(edit, 1);
    auto* go = Button(QStringLiteral("cxButton_InterprComand"), QStringLiteral("-->>"), page);
    row->addWidget(go);
    v->addLayout(row);
    v->addSpacing(8);
    auto* cluster = new QHBoxLayout;
    cluster->addWidget(BuildClusterGroup(page), 1);
    cluster->addStretch(1);
    v->addLayout(cluster);
    v->addStretch(1);
    connect(go, &QPushButton::clicked, this, [this] { fApp.cxButton_InterprComandClick(); });
    return page;
}

// Section [Cluster]: the lease store's connection text (shown masked: a "***" left in place keeps its
// secret), this node's name and the lease. They take effect at the next start.
QWidget* TForm1::BuildClusterGroup(QWidget* aParent)
{
    auto* group = new QGroupBox(QStringLiteral("Кластер"), aParent);
    group->setObjectName(QStringLiteral("qpClusterGroup"));
    auto* g = new QGridLayout(group);
    g->setVerticalSpacing(2);
    g->addWidget(Label(QStringLiteral("Хранилище аренды (PostgreSQL):"), group), 0, 0, 1, 2);
    fClusterConninfo = new QLineEdit(group);
    fClusterConninfo->setObjectName(ctl::ClusterConninfo);
    fClusterConninfo->setPlaceholderText(QStringLiteral("host=... dbname=... user=... password=..."));
    g->addWidget(fClusterConninfo, 1, 0, 1, 2);
    g->addWidget(Label(QStringLiteral("Узел:"), group), 2, 0);
    auto* node = new QLineEdit(group);
    node->setObjectName(ctl::ClusterNode);
    node->setPlaceholderText(QSysInfo::machineHostName());
    g->addWidget(node, 2, 1);
    g->addWidget(Label(QStringLiteral("Аренда, с (10–600):"), group), 3, 0);
    auto* lease = new QLineEdit(group);
    lease->setObjectName(ctl::ClusterLeaseSeconds);
    lease->setPlaceholderText(QString::number(TClusterLease::kDefaultLeaseSeconds));
    g->addWidget(lease, 3, 1);
    // The pair's key and the lease table ([Cluster] Cluster, Table) are set in utils.ini only: several pairs
    // sharing one store are rare, and a wrong table name would split a pair.
    HiddenEdit(ctl::ClusterName, group);
    HiddenEdit(ctl::ClusterTable, group);
    connect(fClusterConninfo, &QLineEdit::editingFinished, this, [this] {
        const QString stored = fApp.Controls().Text(ctl::ClusterConninfo);
        const QString shown = fClusterConninfo->text();
        if (shown != MaskConnectionSecrets(stored))
            fApp.Controls().SetText(ctl::ClusterConninfo, UnmaskEditedSecrets(shown, stored));
    });
    return group;
}

void TForm1::SyncClusterConninfo()
{
    const QString shown = MaskConnectionSecrets(fApp.Controls().Text(ctl::ClusterConninfo));
    if (fClusterConninfo->text() != shown) fClusterConninfo->setText(shown);
}

}  // namespace qp::gui
