// Passwords of connection texts hidden for log entries and memo lines.
#include "app/core/secrets.h"
#include "app/probes/connprobe.h"

#include <QUrl>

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
        {"ODBC braced value with ';' among pairs", "Driver={x};Server=s;PWD={a;b};UID=u",
         "Driver={x};Server=s;PWD=***;UID=u"},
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
        {"host changed, password kept", "host=a port=5432 password=s3 dbname=x",
         "host=b port=5432 password=*** dbname=x", "host=b port=5432 password=s3 dbname=x"},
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

// The secrets as the drivers read the text (real libpq for PostgreSQL texts, the ODBC grammar with pqopt
// read by libpq's rules), each masked wherever it shows: in the text itself and in the driver's own error,
// which quotes a value it cannot decode as it was written. Every text here was shown whole or in part
// before.
TEST(ConnectionSecrets, AsTheDriverReadsTheText)
{
    const struct {
        const char* identifier;
        const char* text;
        const char* secret;  // what the driver takes as the password
        const char* shown;   // the text masked
    } cases[] = {
        {"PostgreSQL", "postgresql://qp:pa?ss@host/db", "pa?ss", "postgresql://qp:***@host/db"},
        {"PostgreSQL", "postgresql://qp:pa#ss@host/db", "pa#ss", "postgresql://qp:***@host/db"},
        {"PostgreSQL", "postgresql://qp:pa ss@host/db", "pa ss", "postgresql://qp:***@host/db"},
        {"PostgreSQL", "postgresql://host/db?pass%77ord=sec", "sec", "postgresql://host/db?pass%77ord=***"},
        {"PostgreSQL", "postgresql://host/db?password=ab#cd", "ab#cd", "postgresql://host/db?password=***"},
        {"PostgreSQL", "postgresql://qp:a%40b%3Fc@host/db", "a@b?c", "postgresql://qp:***@host/db"},
        {"PostgreSQL", "host=h password=se;x=cret", "se;x=cret", "host=h password=***"},
        {"PostgreSQL", "password=ab\u00a0cd host=h", "ab\u00a0cd", "password=*** host=h"},
        {"PostgreSQL", "host=h password='it\\'s' dbname=d", "it's", "host=h password=*** dbname=d"},
        {"ODBC", "DSN=x;pqopt={sslpassword=s}", "s", "DSN=x;pqopt={sslpassword=***}"},
        {"ODBC", "DSN=x;pqopt={host=h password=long\\ one};UID=u", "long one",
         "DSN=x;pqopt={host=h password=***};UID=u"},
        {"ODBC", "DSN=x;PWD={a;b}}c};UID=u", "a;b}c", "DSN=x;PWD=***;UID=u"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const QString text = QString::fromUtf8(c.text), secret = QString::fromUtf8(c.secret);
        EXPECT_TRUE(qp::ConnectionSecrets(QString::fromUtf8(c.identifier), text).contains(secret));
        EXPECT_EQ(qp::MaskConnectionSecrets(text).toStdString(), c.shown);
        // In any other text, in the forms it may carry there.
        const QString line = QStringLiteral("error near \"%1\" or '%2' or %3 end")
                                 .arg(secret, secret, QString::fromLatin1(QUrl::toPercentEncoding(secret)));
        const QString masked =
            qp::TSecrets::MaskValues(line, qp::ConnectionSecrets(QString::fromUtf8(c.identifier), text));
        EXPECT_EQ(masked.toStdString(), "error near \"***\" or '***' or *** end");
    }
}

// libpq refuses these texts and quotes the value in its refusal; the probe's outcome shows it masked.
TEST(ConnectionSecrets, TheDriversRefusalQuotesTheSecretAsWritten)
{
    const struct {
        const char* text;
        const char* secret;
        const char* said;  // the part of libpq's message that quoted it
    } cases[] = {
        {"postgresql://qp:se%zzcret@127.0.0.1/db", "se%zzcret", "invalid percent-encoded token: \"***\""},
        {"postgresql://127.0.0.1/db?password=ab%00cd", "ab%00cd",
         "forbidden value %00 in percent-encoded value: \"***\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        qp::TProbeRunner runner;
        const QList<qp::TProbeOutcome> out = runner.Run({{QStringLiteral("PostgreSQL"), QString::fromUtf8(c.text)}});
        ASSERT_EQ(out.size(), 1);
        EXPECT_FALSE(out[0].ok);
        EXPECT_FALSE(out[0].message.contains(QString::fromUtf8(c.secret))) << out[0].message.toStdString();
        EXPECT_TRUE(out[0].message.contains(QString::fromUtf8(c.said))) << out[0].message.toStdString();
        qp::TSecrets secrets;
        secrets.Set(QStringLiteral("list"),
                    qp::ConnectionSecrets(QStringLiteral("PostgreSQL"), QString::fromUtf8(c.text)));
        const QString quoted = QStringLiteral("Причина: x \"%1\"").arg(QString::fromUtf8(c.secret));
        EXPECT_EQ(secrets.Mask(quoted), QStringLiteral("Причина: x \"***\""));
    }
}

// The registry: each owner's set replaces its earlier one; short secrets only where they stand alone.
TEST(Secrets, OwnersAndShortValues)
{
    qp::TSecrets s;
    s.Set(QStringLiteral("a"), {QStringLiteral("Sesame1"), QStringLiteral("ab")});
    s.Set(QStringLiteral("b"), {QStringLiteral("p}w\"x")});
    EXPECT_EQ(s.Mask(QStringLiteral("Sesame1 %53%65%73%61%6d%65%31 {p}}w\"x} \"p}w\\\"x\" about ab.")),
              QStringLiteral("*** *** {***} \"***\" about ***."));
    s.Set(QStringLiteral("a"), {});
    EXPECT_EQ(s.Mask(QStringLiteral("Sesame1 ab p}w\"x")), QStringLiteral("Sesame1 ab ***"));
}

// The PostgreSQL ODBC driver's communication log (on in Debian's driver registration) is turned off for our
// connections unless the text or its data source asks for it.
TEST(OdbcConnectText, CommunicationLogOffUnlessAskedFor)
{
    const auto dsn = [](const QString& aDsn, const QString& aKey) {
        return aDsn == QStringLiteral("logged") && aKey == QStringLiteral("CommLog") ? QStringLiteral("1") : QString();
    };
    const struct {
        const char* text;
        const char* used;
    } cases[] = {
        {"DSN=billing;UID=u", "DSN=billing;UID=u;CommLog=0"},
        {"DSN=billing;", "DSN=billing;CommLog=0"},
        {"DRIVER={PostgreSQL Unicode};Server=h", "DRIVER={PostgreSQL Unicode};Server=h;CommLog=0"},
        {"DSN=billing;commlog=1", "DSN=billing;commlog=1"},
        {"DSN=billing;B3=1", "DSN=billing;B3=1"},
        {"DSN=logged;UID=u", "DSN=logged;UID=u"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(qp::WithOdbcCommLogOff(QString::fromUtf8(c.text), dsn).toStdString(), c.used) << c.text;
}
