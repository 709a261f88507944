// The fixture of the tests that run quellpost as a process: a temporary folder for its settings and tables.
#pragma once

#include <QString>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "../common/qptest.h"

namespace qptest {

class ProgramTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        EnsureApp();
        ASSERT_TRUE(dir.isValid());
    }

    QString Path(const QString& aName) const { return dir.filePath(aName); }

    QTemporaryDir dir;
};

}  // namespace qptest
