// TqpPortListModel: the system's ports plus typed device paths.
#include "platform/qpportlist.h"
#include "ptyfixture.h"

#include <QFile>
#include <QSerialPortInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace qp;

TEST(TqpPortListModel, ListsTheSystemsPortsWithTheirDescription)
{
    TqpPortListModel model;
    // A new model has one row per port that QSerialPortInfo lists, and no typed paths yet.
    EXPECT_EQ(model.rowCount(), QSerialPortInfo::availablePorts().size());
    for (int i = 0; i < model.rowCount(); ++i) {
        const QModelIndex idx = model.index(i);
        EXPECT_FALSE(model.data(idx, TqpPortListModel::PathRole).toString().isEmpty());
        // The display text starts with the entry's Name, and any description follows after it.
        EXPECT_TRUE(model.data(idx).toString().startsWith(model.Entries()[i].Name));
    }
    // A description is shown in parentheses after the name; with an empty description only the
    // name is shown.
    EXPECT_EQ(TqpPortListModel::DisplayText(
                  {QStringLiteral("COM1"), QStringLiteral("COM1"), QStringLiteral("Последовательный порт"), false, {}}),
              QStringLiteral("COM1 (Последовательный порт)"));
    EXPECT_EQ(TqpPortListModel::DisplayText({QStringLiteral("/dev/pts/4"), QStringLiteral("/dev/pts/4"), {}, true, {}}),
              QStringLiteral("/dev/pts/4"));
}

TEST(TqpPortListModel, AcceptsATypedDevicePathOnce)
{
    // The pty gives a real device path, so the typed path names a device that exists.
    qptest::Pty pty;
    ASSERT_TRUE(pty.Ok());
    TqpPortListModel model;
    const int before = model.rowCount();
    // Input that is only whitespace adds no row and returns -1.
    EXPECT_EQ(model.AddTypedPath(QStringLiteral("   ")), -1);
    // The leading spaces are trimmed: the stored path equals the slave path exactly.
    const int row = model.AddTypedPath(QStringLiteral("  ") + pty.SlavePath());
    ASSERT_GE(row, 0);
    EXPECT_EQ(model.rowCount(), before + 1);
    EXPECT_EQ(model.PathAt(row), pty.SlavePath());
    EXPECT_EQ(model.data(model.index(row), TqpPortListModel::PathRole).toString(), pty.SlavePath());
    // Typing the same path again returns the existing row instead of adding a duplicate.
    EXPECT_EQ(model.AddTypedPath(pty.SlavePath()), row);
    EXPECT_EQ(model.IndexOfPath(pty.SlavePath()), row);
    // Rows out of range on either side give an empty string, not an assertion.
    EXPECT_EQ(model.PathAt(-1), QString());
    EXPECT_EQ(model.PathAt(model.rowCount()), QString());

    model.Refresh();  // a typed path survives a refresh of the system's list
    EXPECT_GE(model.IndexOfPath(pty.SlavePath()), 0);
    EXPECT_EQ(model.rowCount(), before + 1);
}

TEST(TqpPortListModel, OffersTheStableByIdNameOfADevice)
{
    qptest::Pty pty;
    ASSERT_TRUE(pty.Ok());
    QTemporaryDir byId;
    ASSERT_TRUE(byId.isValid());
    // As udev names a USB modem: a link per device, named after maker, model and serial number.
    ASSERT_TRUE(QFile::link(QStringLiteral("/dev/null"), byId.filePath(QStringLiteral("usb-Other_Device-if00"))));
    ASSERT_TRUE(QFile::link(pty.SlavePath(), byId.filePath(QStringLiteral("usb-Acme_GSM_Modem_123456-if00-port0"))));
    // StablePath looks through the links in the given folder and returns the one that points at
    // the device.
    EXPECT_EQ(TqpPortListModel::StablePath(pty.SlavePath(), byId.path()),
              byId.filePath(QStringLiteral("usb-Acme_GSM_Modem_123456-if00-port0")));
    // No link to the device, no folder, no device: no stable name.
    EXPECT_EQ(TqpPortListModel::StablePath(QStringLiteral("/dev/zero"), byId.path()), QString());
    // A folder that does not exist yields an empty result instead of an error.
    EXPECT_EQ(TqpPortListModel::StablePath(pty.SlavePath(), byId.filePath(QStringLiteral("missing"))), QString());
    EXPECT_EQ(TqpPortListModel::StablePath(QStringLiteral("/dev/no-such-device"), byId.path()), QString());
}
