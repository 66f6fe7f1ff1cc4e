// The forwarder against a real PostgreSQL 15 cluster: what the history file
// holds reaches the central record whole, through a backlog, later changes,
// an outage and refusals, and reads back as the same CSV.
#include "core/outputs/central/centraldb.h"
#include "core/outputs/central/centralforwarder.h"
#include "core/outputs/central/centralreader.h"
#include "core/outputs/compliance/compliancesummary.h"
#include "core/outputs/compliance/compliancetable.h"
#include "core/outputs/history/csvexport.h"
#include "core/outputs/history/historystore.h"
#include "support/pgcluster.h"
#include "support/testmain.h"

#include <QBuffer>
#include <QProcess>
#include <QSignalSpy>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QtTest>
#include <memory>

using zeltest::PgCluster;

namespace {

constexpr qint64 T0 = 1'796'637'600'000; // 2026-12-07 10:00 UTC

zel::EventRecord eventAt(qint64 t, const char* kind, const QString& monitor = QStringLiteral("wzel-1")) {
    zel::EventRecord e;
    e.timeMs = t;
    e.monitor = monitor;
    e.kind = QLatin1String(kind);
    return e;
}

zel::MinuteRecord minute(qint64 t, int packets, double pos,
                         const QString& monitor = QStringLiteral("wzel-1")) {
    zel::MinuteRecord m;
    m.monitor = monitor;
    m.minuteMs = t;
    m.packets = packets;
    m.posMax = pos;
    m.negMax = pos - 7.5;
    m.carrierMin = m.carrierMax = m.carrierMean = 40.25;
    m.upS = 60;
    return m;
}

QByteArray csv(const zel::HistoryStore& store, zel::CsvTable table) {
    QBuffer out;
    out.open(QIODevice::WriteOnly);
    QString error;
    if (zel::writeCsv(store, table, &out, 0, T0 * 2, {}, &error) < 0) return error.toUtf8();
    return out.data();
}

} // namespace

class TestForwarder : public QObject {
    Q_OBJECT

    PgCluster m_pg;
    int m_databases = 0;

    QString newDatabase() {
        const QString name = QStringLiteral("fwd%1").arg(++m_databases);
        return m_pg.createDatabase(name) ? m_pg.url(name) : QString();
    }

    // A history file with a site's first rows, written before forwarding.
    std::unique_ptr<zel::HistoryStore> history(const QTemporaryDir& dir) {
        auto store = std::make_unique<zel::HistoryStore>();
        store->open(dir.filePath(QStringLiteral("history.sqlite")));
        zel::EventRecord open = eventAt(T0 + 1000, zel::EventKind::Pos125);
        open.endMs = T0 + 1000;
        open.packets = 1;
        open.extreme = 126;
        store->write({eventAt(T0, zel::EventKind::Link), open},
                     {minute(T0, 5000, 112.5), minute(T0, 700, 90, QStringLiteral("tcp://127.0.0.1:4001"))});
        store->sync();
        return store;
    }

    std::unique_ptr<zel::CentralForwarder> forwarder(const QString& url, const QString& path) {
        zel::CentralForwarder::Options o;
        o.url = url;
        o.siteId = QStringLiteral("north");
        o.siteName = QStringLiteral("North site");
        o.historyPath = path;
        o.batchRows = 2; // several batches even for these few rows
        return std::make_unique<zel::CentralForwarder>(o);
    }

    // Both exports of the central record (site north) and of the file agree.
    void compareWithCentral(const zel::HistoryStore& local, const QString& url) {
        zel::HistoryStore central;
        QString error, name;
        QVERIFY2(zel::openCentralHistory(central, url, QStringLiteral("north"), &name, &error),
                 qPrintable(error));
        QCOMPARE(name, QStringLiteral("North site"));
        for (zel::CsvTable t : {zel::CsvTable::Events, zel::CsvTable::Minutes}) {
            QByteArray mine = csv(local, t);
            // A monitor named by its port is keyed centrally by the id made from it.
            mine.replace("tcp://127.0.0.1:4001", "tcp-127-0-0-1-4001");
            QCOMPARE(csv(central, t), mine);
        }
        // The chart's and the report's own queries run there too.
        const zel::ChartSeries a =
            central.chartSeries(T0 - 3'600'000, T0 + 3'600'000, QStringLiteral("wzel-1"), 20);
        const zel::ChartSeries b =
            local.chartSeries(T0 - 3'600'000, T0 + 3'600'000, QStringLiteral("wzel-1"), 20);
        QVERIFY(!a.posMax.isEmpty());
        QCOMPARE(a.posMax, b.posMax);
        QCOMPARE(a.carrierMin, b.carrierMin);
        QCOMPARE(central.monitors(), (QStringList{"tcp-127-0-0-1-4001", "wzel-1"}));
        QCOMPARE(central.events(T0, T0 * 2, {QStringLiteral("pos125")}, {}, 1).size(), 1);
    }

private slots:
    void initTestCase() {
        if (PgCluster::binDir().isEmpty()) QSKIP("PostgreSQL 15 is not installed");
        QVERIFY2(m_pg.start(), qPrintable(m_pg.errorText()));
    }

    // Rows from before forwarding, an episode completed in place, a minute's
    // second part and notes and sign-offs (where the file has them) all reach
    // the central record once, and read back as the file's own export.
    void everyChangeReachesTheCentralRecord() {
        QTemporaryDir dir;
        auto local = history(dir);
        QString error;
        const qint64 eventId = local->events(0, T0 + 60'000).last().id;
        QVERIFY2(local->addNote(eventId, QStringLiteral("Ann"), QStringLiteral("it's the STL"), &error),
                 qPrintable(error));
        QVERIFY2(local->signOff(T0 - 60'000, T0, QStringLiteral("Bob"), {}, &error), qPrintable(error));
        const QString noteHash = local->notes(0, T0 + 60'000).value(0).hash;
        const QString signOffHash = local->signOffs(0, T0 + 60'000).value(0).hash;
        QCOMPARE(noteHash.size(), 64);
        const QString url = newDatabase();
        auto f = forwarder(url, local->path());
        QSignalSpy forwarded(f.get(), &zel::CentralForwarder::forwarded);
        f->start();
        QTRY_VERIFY_WITH_TIMEOUT(!forwarded.isEmpty() && !forwarded.last().at(1).toBool(), 20000);
        compareWithCentral(*local, url);

        // Changes of rows already sent, and a new one.
        zel::EventRecord closed = eventAt(T0 + 1000, zel::EventKind::Pos125);
        closed.endMs = T0 + 2500;
        closed.packets = 40;
        closed.extreme = 131;
        local->write({closed, eventAt(T0 + 3000, zel::EventKind::NoData)}, {minute(T0, 760, 118)});
        local->sync();
        forwarded.clear();
        f->setLive({});
        QTRY_VERIFY_WITH_TIMEOUT(!forwarded.isEmpty() && !forwarded.last().at(1).toBool(), 20000);
        compareWithCentral(*local, url);
        QVERIFY(csv(*local, zel::CsvTable::Events).contains(",131,"));

        QSqlDatabase pg = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), QStringLiteral("check"));
        pg.setHostName(QStringLiteral("127.0.0.1"));
        pg.setPort(m_pg.port());
        pg.setDatabaseName(url.section(u'/', -1));
        pg.setUserName(PgCluster::superuser());
        pg.setPassword(PgCluster::password());
        QVERIFY(pg.open());
        QSqlQuery q(pg);
        QVERIFY(q.exec("SELECT (SELECT string_agg(text || '/' || hash, ';') FROM notes),"
                       " (SELECT string_agg(by_name || '/' || hash, ';') FROM signoffs),"
                       " (SELECT string_agg(id || '=' || name, ';' ORDER BY id) FROM monitors)") &&
                q.next());
        QCOMPARE(q.value(0).toString(), QStringLiteral("it's the STL/") + noteHash);
        QCOMPARE(q.value(1).toString(), QStringLiteral("Bob/") + signOffHash);
        QCOMPARE(q.value(2).toString(),
                 QStringLiteral("tcp-127-0-0-1-4001=tcp://127.0.0.1:4001;wzel-1=wzel-1"));

        // The copy carries the chain: it verifies, and a row changed on the
        // server breaks it there.
        const auto verify = [&url] {
            QProcess p;
            p.start(QStringLiteral(ZEL_LOGGER), {"--verify", "--history", url, "--site", "north"});
            p.waitForFinished(30'000);
            return std::pair(p.exitCode(), QString::fromUtf8(p.readAllStandardOutput()));
        };
        const auto [intact, says] = verify();
        QVERIFY2(intact == 0 && says.startsWith("intact: 6 rows"), qPrintable(says));
        QVERIFY(q.exec("UPDATE events SET detail = 'connected' WHERE kind = 'no-data'"));
        // The compliance report finds the notes and sign-offs of the copy.
        {
            zel::HistoryStore copy;
            QVERIFY2(zel::openCentralHistory(copy, url, "north", nullptr, &error), qPrintable(error));
            zel::ComplianceSummary summary;
            const QDate day = QDateTime::fromMSecsSinceEpoch(T0).date();
            QVERIFY2(zel::summarizeCompliance(zel::ComplianceTable(copy, "wzel-1", {}), copy, day, day,
                                              &summary, &error),
                     qPrintable(error));
            QCOMPARE(std::pair(summary.notes.size(), summary.signOffs.size()),
                     std::pair(qsizetype(1), qsizetype(1)));
        }
        const auto [broken, why] = verify();
        QVERIFY2(broken == 1 && why.startsWith("broken at events row"), qPrintable(why));
        q.finish();
        pg = QSqlDatabase();
        QSqlDatabase::removeDatabase(QStringLiteral("check"));
    }

    // The server goes away: said once, tried after 1, 2, 4 ... 30 s while the
    // file goes on recording; back, it says so and the backlog arrives whole.
    void outageIsRetriedWithBackOff() {
        QTemporaryDir dir;
        auto local = history(dir);
        const QString url = newDatabase();
        auto f = forwarder(url, local->path());
        QSignalSpy forwarded(f.get(), &zel::CentralForwarder::forwarded);
        QSignalSpy problems(f.get(), &zel::CentralForwarder::problem);
        QSignalSpy recovered(f.get(), &zel::CentralForwarder::recovered);
        QSignalSpy retries(f.get(), &zel::CentralForwarder::retryScheduled);
        f->start();
        QTRY_VERIFY_WITH_TIMEOUT(!forwarded.isEmpty() && !forwarded.last().at(1).toBool(), 20000);

        m_pg.stop();
        for (int i = 0; i < 20; ++i)
            local->write({eventAt(T0 + 10'000 + i * 1000, zel::EventKind::AudioLoss)},
                         {minute(T0 + 60'000 * (i + 1), 5760, 100 + i)});
        QVERIFY(local->sync());
        f->setLive({});
        // Each attempt is made now rather than when its timer says (one that
        // fired first counts the same).
        QTRY_VERIFY_WITH_TIMEOUT(!retries.isEmpty(), 20000);
        while (retries.size() < 7) {
            const qsizetype attempts = retries.size();
            f->retryNow();
            QTRY_VERIFY_WITH_TIMEOUT(retries.size() > attempts, 20000);
        }
        QList<int> delays;
        for (const QList<QVariant>& r : std::as_const(retries))
            delays << r.at(0).toInt();
        QCOMPARE(delays.mid(0, 7), (QList<int>{1000, 2000, 4000, 8000, 16000, 30000, 30000}));
        QCOMPARE(problems.size(), 1);
        QVERIFY2(problems[0][0].toString().contains(QLatin1String("cannot be reached")),
                 qPrintable(problems[0][0].toString()));
        QVERIFY(!problems[0][0].toString().contains(PgCluster::password()));

        QVERIFY2(m_pg.start(), qPrintable(m_pg.errorText()));
        forwarded.clear();
        f->retryNow();
        QTRY_VERIFY_WITH_TIMEOUT(!forwarded.isEmpty() && !forwarded.last().at(1).toBool(), 20000);
        QCOMPARE(recovered.size(), 1);
        QCOMPARE(problems.size(), 1);
        compareWithCentral(*local, url);
    }

    // Each way the server can refuse gives its message once, the file keeps
    // recording, and only a URL that can never work is not tried again.
    void refusals_data() {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("said");
        QTest::addColumn<bool>("retried");
        QTcpServer probe;
        probe.listen(QHostAddress::LocalHost, 0);
        const quint16 nobody = probe.serverPort();
        probe.close();
        const QString port = QString::number(m_pg.port());
        QTest::newRow("malformed") << "postgresql://127.0.0.1/zel"
                                   << "no user named" << false;
        QTest::newRow("refused port")
            << QStringLiteral("postgresql://zel@127.0.0.1:%1/zel").arg(nobody) << "cannot be reached" << true;
        QTest::newRow("wrong password")
            << QStringLiteral("postgresql://zel:not-it@127.0.0.1:%1/postgres").arg(port)
            << "password authentication failed" << true;
        QTest::newRow("unknown database") << m_pg.url(QStringLiteral("nosuchdb")) << "does not exist" << true;
        const QString newer = newDatabase();
        QString error;
        QVERIFY(zel::openCentralDatabase(newer, QStringLiteral("newer"), &error));
        QVERIFY(zel::migrateCentral(QSqlDatabase::database(QStringLiteral("newer")), &error));
        QSqlDatabase::removeDatabase(QStringLiteral("newer"));
        QVERIFY(m_pg.exec(newer.section(u'/', -1), QStringLiteral("UPDATE schema_version SET version = 99")));
        QTest::newRow("newer schema") << newer << "schema version 99" << true;
    }
    void refusals() {
        QFETCH(QString, url);
        QFETCH(QString, said);
        QFETCH(bool, retried);
        QTemporaryDir dir;
        auto local = history(dir);
        auto f = forwarder(url, local->path());
        QSignalSpy problems(f.get(), &zel::CentralForwarder::problem);
        QSignalSpy retries(f.get(), &zel::CentralForwarder::retryScheduled);
        f->start();
        QTRY_COMPARE_WITH_TIMEOUT(problems.size(), 1, 20000);
        QVERIFY2(problems[0][0].toString().contains(said), qPrintable(problems[0][0].toString()));
        QVERIFY(problems[0][0].toString().contains(QLatin1String("Recording goes on locally")));
        if (retried) {
            QTRY_VERIFY_WITH_TIMEOUT(!retries.isEmpty(), 10000);
            f->retryNow();
            QTRY_VERIFY_WITH_TIMEOUT(retries.size() >= 2, 20000);
        }
        QCOMPARE(problems.size(), 1);
        QCOMPARE(retries.isEmpty(), !retried);
        local->write({eventAt(T0 + 5000, zel::EventKind::NoData)}, {});
        QVERIFY(local->sync());
        QCOMPARE(local->events(0, T0 * 2).size(), 3);
    }
};
ZEL_TEST(TestForwarder)
#include "tst_forwarder.moc"
