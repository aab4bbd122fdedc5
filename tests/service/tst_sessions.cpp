/*
 * Tests how SessionStore hands out session ids: a new or unrecognised id is swapped for a fresh
 * 32-character lowercase hex id, a known one is returned unchanged, a zero idle time forgets ids
 * at once, and a full store drops its least recently used id.
 */
#include "SessionStore.h"

#include <QSet>
#include <QTest>

using kw::service::SessionStore;

class tst_Sessions : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void keptWhileFresh();
    void unknownIdsAreReplaced_data();
    void unknownIdsAreReplaced();
    void expiredAfterIdle();
    void leastRecentlyUsedGoesFirst();
};

void tst_Sessions::keptWhileFresh()
{
    SessionStore store(10, 3600);
    const QString id = store.resolve(QString());
    QCOMPARE(id.size(), 32);
    QCOMPARE(store.resolve(id), id);
    QCOMPARE(store.count(), 1);
}

void tst_Sessions::unknownIdsAreReplaced_data()
{
    QTest::addColumn<QString>("presented");
    QTest::addRow("none") << QString();
    QTest::addRow("made up") << QStringLiteral("0123456789abcdef0123456789abcdef");
    // A value carrying a line break and header-like text must still come back as a fresh hex id,
    // never echoed.
    QTest::addRow("garbage") << QStringLiteral("x\r\nSet-Cookie: a=b");
}

void tst_Sessions::unknownIdsAreReplaced()
{
    QFETCH(QString, presented);
    SessionStore store(10, 3600);
    const QString id = store.resolve(presented);
    QVERIFY(id != presented);
    QVERIFY(QRegularExpression(QStringLiteral("^[0-9a-f]{32}$")).match(id).hasMatch());
}

void tst_Sessions::expiredAfterIdle()
{
    SessionStore store(10, 0); // forgotten at once
    const QString id = store.resolve(QString());
    QVERIFY(store.resolve(id) != id);
}

void tst_Sessions::leastRecentlyUsedGoesFirst()
{
    SessionStore store(3, 3600);
    const QString a = store.resolve(QString());
    const QString b = store.resolve(QString());
    const QString c = store.resolve(QString());
    // Reusing a leaves b as the least recently used of the three.
    QCOMPARE(store.resolve(a), a); // a is now the most recently used
    QTest::qWait(5);
    const QString d = store.resolve(QString()); // evicts b
    QCOMPARE(store.count(), 3);
    QCOMPARE(store.resolve(a), a);
    QCOMPARE(store.resolve(c), c);
    QCOMPARE(store.resolve(d), d);
    // Checked last: resolving b adds a new session, which in this store of three would push out
    // one of the others.
    QVERIFY(store.resolve(b) != b);
    // All four issued ids differ.
    QSet<QString> all{a, b, c, d};
    QCOMPARE(all.size(), 4);
}

QTEST_GUILESS_MAIN(tst_Sessions)
#include "tst_sessions.moc"
