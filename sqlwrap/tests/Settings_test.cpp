// The library's settings, read when it loads: here "SQLITE_SYNCHRONOUS=1" is configured and the
// busy budget is left at its default.
#include <gtest/gtest.h>

#include "SqlTestSupport.h"
#include "vorla/testing/Testing.h"

using namespace sqltest;
using vorla::testing::LogCapture;
using vorla::testing::ScopedConfig;
using vorla::testing::TempDir;

// g_maxBusyRetries already holds 80 before the override is set, and a connection built while the
// override is active still starts with 80.
TEST(Settings, DefaultBudgetAndLaterConfigurationChangesDoNotReachTheLibrary) {
    EXPECT_EQ(g_maxBusyRetries, 80);
    ScopedConfig later("QUORIENT_SQLITE_MAX_BUSYRETRIES", "3");
    Connection c;
    EXPECT_EQ(c._busyRetries, 80);
    EXPECT_EQ(c.busyTimeout, 1000);
}

TEST(Settings, SynchronousModeStaysAtSQLitesDefault) {
    EXPECT_EQ(g_sqliteSync, 1);
    TempDir dir;
    LogCapture log;
    ConnectionPtr c = openConnection(dir.file("db.sqlite"));
    std::unique_ptr<Statement> s = prepare(c, "PRAGMA synchronous");
    // -1 is no synchronous level, so the 2 checked below must have been written by fetch().
    VariantPtr mode = intVar(-1);
    s->bindOut(mode);
    ASSERT_TRUE(s->step());
    ASSERT_TRUE(s->hasRow);
    s->fetch();
    EXPECT_EQ(static_cast<long long>(*mode), 2) << "FULL, SQLite's default";
    EXPECT_TRUE(log.contains("g_sqliteSync is 1"));
    EXPECT_FALSE(log.contains("Switching off sqlite synchronous mode"));
    EXPECT_FALSE(log.contains("Executing PRAGMA synchronous=OFF"));
}
