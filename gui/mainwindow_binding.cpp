// TForm1's binder: each widget named after a control of the application (TControls) passes the user's
// clicks and edits to it and mirrors every change the application makes to it; the log memo gets the
// lines appended to the log. The port chooser and the cluster's connection text are treated apart (their
// code is with their pages: page_modem.cpp, page_interpreter.cpp).
#include "gui/mainwindow.h"

#include "app/quellpostapp.h"
#include "app/service/modempage.h"
#include "gui/dbgrid.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QTreeWidget>

namespace qp::gui {

void TForm1::BindControls()
{
    TControls& c = fApp.Controls();
    for (const QString& name : c.Names()) {
        QWidget* w = findChild<QWidget*>(name);
        if (!w) continue;
        if (w == fClusterConninfo) {  // never shows the secret: bound in BuildClusterGroup
            SyncClusterConninfo();
            continue;
        }
        ConnectControl(name, w);
        SyncControl(name);
        w->setEnabled(c.Enabled(name));
    }
    connect(&c, &TControls::changed, this, &TForm1::SyncControl);
    connect(&c, &TControls::lineAppended, this, &TForm1::OnLineAppended);
    connect(&c, &TControls::enabledChanged, this, [this](const QString& name) {
        if (QWidget* w = findChild<QWidget*>(name)) w->setEnabled(fApp.Controls().Enabled(name));
    });
    SyncDevicePath();
}

// The user's clicks and edits in the widget of control aName, passed to the application.
void TForm1::ConnectControl(const QString& aName, QWidget* aWidget)
{
    if (auto* box = qobject_cast<QCheckBox*>(aWidget)) {
        connect(box, &QCheckBox::clicked, this, [this, aName](bool checked) {
            fApp.ClickCheckBox(aName, checked);
            SyncControl(aName);
        });
    } else if (auto* spin = qobject_cast<QSpinBox*>(aWidget)) {
        spin->setRange(fApp.Controls().Minimum(aName), fApp.Controls().Maximum(aName));
        connect(spin, &QSpinBox::valueChanged, this, [this, aName](int v) {
            if (!fSyncing) fApp.Controls().SetNumber(aName, v);
        });
    } else if (auto* edit = qobject_cast<QLineEdit*>(aWidget)) {
        connect(edit, &QLineEdit::textEdited, this,
                [this, aName](const QString& t) { fApp.Controls().SetText(aName, t); });
    } else if (aWidget == fPortBox) {
        connect(fPortBox, &QComboBox::activated, this, [this](int index) {
            fApp.qpDeviceBox1Change(index);
            SyncDevicePath();
        });
        connect(fPortBox->lineEdit(), &QLineEdit::editingFinished, this, &TForm1::ApplyTypedDevice);
    } else if (auto* combo = qobject_cast<QComboBox*>(aWidget)) {
        connect(combo, &QComboBox::activated, this,
                [this, aName](int index) { fApp.Controls().SetItemIndex(aName, index); });
    } else if (auto* memo = qobject_cast<QPlainTextEdit*>(aWidget); memo && memo != fMemo) {
        connect(memo, &QPlainTextEdit::textChanged, this, [this, aName, memo] {
            if (!fSyncing) fApp.Controls().SetLines(aName, memo->toPlainText().split(u'\n'));
        });
    }
}

void TForm1::SyncControl(const QString& aName)
{
    QWidget* w = findChild<QWidget*>(aName);
    if (!w) return;
    if (w == fClusterConninfo) {
        SyncClusterConninfo();
        return;
    }
    TControls& c = fApp.Controls();
    ++fSyncing;
    if (auto* box = qobject_cast<QCheckBox*>(w)) {
        const QSignalBlocker block(box);
        box->setChecked(c.Checked(aName));
    } else if (auto* spin = qobject_cast<QSpinBox*>(w)) {
        const QSignalBlocker block(spin);
        spin->setValue(c.Number(aName));
    } else if (auto* edit = qobject_cast<QLineEdit*>(w)) {
        if (edit->text() != c.Text(aName)) edit->setText(c.Text(aName));
    } else if (auto* label = qobject_cast<QLabel*>(w)) {
        label->setText(c.Text(aName));
    } else if (auto* combo = qobject_cast<QComboBox*>(w)) {
        const QSignalBlocker block(combo);
        const QStringList items = c.Items(aName);
        QStringList shown;
        for (int i = 0; i < combo->count(); ++i) shown << combo->itemText(i);
        if (shown != items) {
            combo->clear();
            combo->addItems(items);
            if (combo == fPortBox)
                for (int i = 0; i < items.size(); ++i)
                    combo->setItemData(i, fApp.ModemPage().PortPaths().value(i), Qt::ToolTipRole);
        }
        combo->setCurrentIndex(c.ItemIndex(aName));
        if (combo == fPortBox) {
            --fSyncing;
            SyncDevicePath();
            return;
        }
    } else if (auto* memo = qobject_cast<QPlainTextEdit*>(w)) {
        if (memo == fMemo) {
            const QStringList lines = c.Lines(aName);
            if (lines.size() != fMemoLines) {
                memo->setPlainText(lines.join(u'\n'));
                fMemoLines = lines.size();
            }
        } else if (memo->toPlainText() != c.Lines(aName).join(u'\n')) {
            const QSignalBlocker block(memo);
            memo->setPlainText(c.Lines(aName).join(u'\n'));
        }
    } else if (auto* tree = qobject_cast<QTreeWidget*>(w)) {
        tree->clear();
        for (const QStringList& row : c.Rows(aName)) new QTreeWidgetItem(tree, row);
    }
    --fSyncing;
}

void TForm1::OnLineAppended(const QString& aName, const QString& aLine)
{
    if (aName != ctl::MemoLog) return;
    fMemo->appendPlainText(aLine);
    ++fMemoLines;
    // The log row is written right after its memo line; the grids read the files once it is.
    for (TDbGrid* g : fGrids) g->ScheduleSync();
}

}  // namespace qp::gui
