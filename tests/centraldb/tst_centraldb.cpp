// Opening the central record from a URL and migrating its schema, against a
// real PostgreSQL 15 cluster on loopback.
#include "core/outputs/central/centraldb.h"
#include "support/pgcluster.h"
#include "support/testmain.h"

#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTcpServer>
#include <QtTest>

using zeltest::PgCluster;

class TestCentralDb : public QObject {
    Q_OBJECT

    PgCluster m_pg;

private slots:
    void initTestCase() {
        if (PgCluster::binDir().isEmpty()) QSKIP("PostgreSQL 15 is not installed");
        QVERIFY2(m_pg.start(), qPrintable(m_pg.errorText()));
    }

    void urls_data() {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("fault"); // empty: accepted
        QTest::newRow("plain") << "postgresql://zel@db.example:6543/group?sslmode=require"
                               << "";
        QTest::newRow("no database") << "postgresql://zel@host:5432/"
                                     << "no database named";
        QTest::newRow("no user") << "postgresql://host/db"
                                 << "no user named";
        QTest::newRow("scheme") << "mysql://zel@host/db"
                                << "postgresql://";
        QTest::newRow("option injection") << "postgresql://zel@host/db?sslmode=disable%20host=evil"
                                          << "blank";
    }
    void urls() {
        QFETCH(QString, url);
        QFETCH(QString, fault);
        zel::CentralUrl u;
        QString error;
        QCOMPARE(zel::parseCentralUrl(url, &u, &error), fault.isEmpty());
        if (fault.isEmpty()) {
            QCOMPARE(u.port, 6543);
            QCOMPARE(u.options, QStringLiteral("sslmode=require;connect_timeout=10"));
        } else {
            QVERIFY2(error.contains(fault), qPrintable(error));
        }
    }

    // The server's reason reaches the message, and a password never does.
    void refusedConnections() {
        QString error;
        const QString wrong =
            QStringLiteral("postgresql://zel:secret-wrong@127.0.0.1:%1/postgres").arg(m_pg.port());
        QVERIFY(!zel::openCentralDatabase(wrong, QStringLiteral("t"), &error));
        QVERIFY2(error.contains(QLatin1String("password authentication failed")), qPrintable(error));
        QVERIFY(!error.contains(QLatin1String("secret-wrong")));

        QVERIFY(!zel::openCentralDatabase(m_pg.url(QStringLiteral("nosuch")), QStringLiteral("t"), &error));
        QVERIFY2(error.contains(QLatin1String("\"nosuch\" does not exist")), qPrintable(error));

        QTcpServer probe; // a port nothing listens on
        QVERIFY(probe.listen(QHostAddress::LocalHost, 0));
        const quint16 port = probe.serverPort();
        probe.close();
        QVERIFY(!zel::openCentralDatabase(QStringLiteral("postgresql://zel@127.0.0.1:%1/x").arg(port),
                                          QStringLiteral("t"), &error));
        QVERIFY2(error.contains(QLatin1String("refused")), qPrintable(error));
    }

    void migration() {
        QVERIFY2(m_pg.createDatabase(QStringLiteral("mig")), qPrintable(m_pg.errorText()));
        QString error;
        QVERIFY2(zel::openCentralDatabase(m_pg.url(QStringLiteral("mig")), QStringLiteral("mig"), &error),
                 qPrintable(error));
        {
            QSqlDatabase db = QSqlDatabase::database(QStringLiteral("mig"));
            QCOMPARE(zel::centralSchemaVersion(db, &error), 0);
            QVERIFY2(zel::migrateCentral(db, &error), qPrintable(error));
            QVERIFY2(zel::migrateCentral(db, &error), qPrintable(error)); // again: nothing to do
            QCOMPARE(zel::centralSchemaVersion(db, &error), zel::CentralSchemaVersion);

            // A row sent twice stays one row.
            QSqlQuery q(db);
            const QString insert = QStringLiteral("INSERT INTO events (site, monitor, local_id, time_ms, "
                                                  "kind) VALUES ('s', 'm', 1, 1000, 'link') "
                                                  "ON CONFLICT DO NOTHING");
            QVERIFY(q.exec(insert) && q.exec(insert));
            QVERIFY(q.exec(QStringLiteral("SELECT count(*) FROM events")) && q.next());
            QCOMPARE(q.value(0).toInt(), 1);

            // A newer program's database is left alone.
            QVERIFY(q.exec(QStringLiteral("UPDATE schema_version SET version = 99")));
            QVERIFY(!zel::migrateCentral(db, &error));
            QVERIFY2(error.contains(QLatin1String("schema version 99")), qPrintable(error));
        }
        QSqlDatabase::removeDatabase(QStringLiteral("mig"));
    }
};

ZEL_TEST(TestCentralDb)
#include "tst_centraldb.moc"
