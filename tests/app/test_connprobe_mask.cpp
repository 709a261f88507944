// Passwords of connection texts hidden for log entries and memo lines.
#include "app/probes/connprobe.h"

#include <gtest/gtest.h>

TEST(MaskConnectionSecrets, Table)
{
    const struct {
        const char* name;
        const char* text;
        const char* shown;
    } cases[] = {
        // ODBC
        {"ODBC data source", "DSN=billing;UID=sa;PWD=Secret1;", "DSN=billing;UID=sa;PWD=***;"},
        {"ODBC last pair without ';'", "DSN=billing;UID=sa;PWD=Secret1", "DSN=billing;UID=sa;PWD=***"},
        {"ODBC key in any case", "Driver={PostgreSQL Unicode};Server=db1;Uid=u;Pwd=S3cr3t;Database=b",
         "Driver={PostgreSQL Unicode};Server=db1;Uid=u;Pwd=***;Database=b"},
        {"Password key", "Driver={x};password=abc;uid=u", "Driver={x};password=***;uid=u"},
        {"PASSWORD key", "DSN=a;PASSWORD=abc", "DSN=a;PASSWORD=***"},
        {"only a password", "PWD=Secret1", "PWD=***"},
        {"braced value with ';' and '}}'", "DSN=a;PWD={p;w}}d};UID=u", "DSN=a;PWD=***;UID=u"},
        {"blanks in the value", "DSN=a;PWD=two words;UID=u", "DSN=a;PWD=***;UID=u"},
        {"key=value look-alike in the value", "DSN=a;PWD=pa ss=word;UID=u", "DSN=a;PWD=***;UID=u"},
        {"blanks around '='", "DSN=a; PWD = Secret1 ;UID=u", "DSN=a; PWD = *** ;UID=u"},
        {"empty password", "DSN=a;PWD=;UID=u", "DSN=a;PWD=***;UID=u"},
        {"two passwords", "PWD=a;Password=b", "PWD=***;Password=***"},
        {"non-ASCII password", "DSN=a;PWD=Пароль1;UID=u", "DSN=a;PWD=***;UID=u"},
        // libpq key=value
        {"libpq string", "host=db1 port=5432 user=u password=secret dbname=billing",
         "host=db1 port=5432 user=u password=*** dbname=billing"},
        {"libpq blanks around '='", "host=db1 password = secret dbname=x", "host=db1 password = *** dbname=x"},
        {"libpq quoted value", "host=db1 password='a b\\'c' dbname=x", "host=db1 password=*** dbname=x"},
        {"libpq ';' inside the value", "host=h password=a;b dbname=x", "host=h password=*** dbname=x"},
        {"libpq password last", "dbname=x password=secret", "dbname=x password=***"},
        // Before, these showed their secret or part of it.
        {"libpq sslpassword", "host=h sslpassword=keypass sslkey=/k", "host=h sslpassword=*** sslkey=/k"},
        {"libpq escaped blank", "host=h password=Top\\ Secret dbname=x", "host=h password=*** dbname=x"},
        {"libpq escaped backslash then blank", "password=a\\\\ dbname=x", "password=*** dbname=x"},
        {"ODBC braced value alone", "PWD={a;b}", "PWD=***"},
        {"ODBC braced value with ';' among pairs", "Driver={x};Server=s;PWD={a;b};UID=u", "Driver={x};Server=s;PWD=***;UID=u"},
        {"URI sslpassword parameter", "postgresql://h/db?sslpassword=k&x=1", "postgresql://h/db?sslpassword=***&x=1"},
        {"passfile names a file, shown", "host=h passfile=/home/u/.pgpass", "host=h passfile=/home/u/.pgpass"},
        // URIs
        {"URI user:password", "postgresql://app:Secret@db1:5432/billing", "postgresql://app:***@db1:5432/billing"},
        {"URI without a password", "postgresql://app@db1/billing", "postgresql://app@db1/billing"},
        {"URI without user information", "postgres://db1:5432/billing", "postgres://db1:5432/billing"},
        {"URI '@' in the password", "postgres://app:p@ss@db1/x", "postgres://app:***@db1/x"},
        {"URI several hosts", "postgresql://app:pw@h1:5432,h2:5433/x", "postgresql://app:***@h1:5432,h2:5433/x"},
        {"URI password parameter", "postgresql://db1/billing?user=app&password=Secret&sslmode=require",
         "postgresql://db1/billing?user=app&password=***&sslmode=require"},
        {"URI both", "postgresql://app:a@db1/b?password=c", "postgresql://app:***@db1/b?password=***"},
        // Nothing to hide
        {"SQLite path", "/var/lib/quellpost/billing.sqlite", "/var/lib/quellpost/billing.sqlite"},
        {"data source only", "DSN=billing", "DSN=billing"},
        {"key inside another key", "DSN=a;OldPwdHint=x", "DSN=a;OldPwdHint=x"},
        {"word without '='", "Password policy applies", "Password policy applies"},
        {"empty", "", ""},
        // Whole log lines that carry a connection text
        {"log line, ODBC", "Коннект. ODBC / DSN=x;PWD=y; - НЕуспешно", "Коннект. ODBC / DSN=x;PWD=***; - НЕуспешно"},
        {"log line, libpq", "Коннект. PostgreSQL / host=h password=secret - Успешно",
         "Коннект. PostgreSQL / host=h password=*** - Успешно"},
        {"log line, URI", "Коннект. PostgreSQL / postgresql://u:pw@h/db - Успешно",
         "Коннект. PostgreSQL / postgresql://u:***@h/db - Успешно"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(qp::MaskConnectionSecrets(QString::fromUtf8(c.text)).toStdString(), c.shown);
    }
}

// A connection text edited in its masked form (the settings page shows it masked): the "***" left in place
// keep their secrets, everything else is taken as typed.
TEST(UnmaskEditedSecrets, Table)
{
    const struct {
        const char* name;
        const char* original;
        const char* edited;
        const char* result;
    } cases[] = {
        {"host changed, password kept", "host=a port=5432 password=s3 dbname=x", "host=b port=5432 password=*** dbname=x",
         "host=b port=5432 password=s3 dbname=x"},
        {"password last", "host=a password=s3", "host=a password=***", "host=a password=s3"},
        {"quoted password with a blank", "host=a password='p w' dbname=x", "host=c password=*** dbname=y",
         "host=c password='p w' dbname=y"},
        {"URI user information", "postgresql://app:Secret@db1/billing", "postgresql://app:***@db2/billing",
         "postgresql://app:Secret@db2/billing"},
        {"two secrets", "PWD=a;UID=u;Password=b", "PWD=***;UID=v;Password=***", "PWD=a;UID=v;Password=b"},
        {"new password typed", "host=a password=s3", "host=a password=new", "host=a password=new"},
        {"mask removed", "host=a password=s3", "host=a", "host=a"},
        {"no secret before", "host=a dbname=x", "host=a password=*** dbname=x", "host=a password=*** dbname=x"},
        {"empty password", "DSN=a;PWD=;UID=u", "DSN=b;PWD=***;UID=u", "DSN=b;PWD=;UID=u"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(qp::UnmaskEditedSecrets(QString::fromUtf8(c.edited), QString::fromUtf8(c.original)).toStdString(),
                  std::string(c.result));
    }
}
