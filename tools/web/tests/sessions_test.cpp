// Sessions and the throttle of wrong passwords, on a clock the test moves.
#include "Sessions.h"

#include <gtest/gtest.h>

namespace {

constexpr qint64 kHour = 3600 * 1000;

struct FakeClock {
    qint64 ms = 1000000;
    web::NowMs now()
    {
        // The closure holds the clock by address and reads ms at each call, so moving ms later is
        // seen by the object under test. The clock therefore has to stay in place and outlive it,
        // which is why each test declares it first.
        return [this] { return ms; };
    }
};

TEST(Sessions, TokenNamesItsUserUntilEndedOrIdleADay)
{
    FakeClock clock;
    web::Sessions sessions({}, clock.now());
    const QByteArray a = sessions.start(QStringLiteral("lead"));
    const QByteArray b = sessions.start(QStringLiteral("lead"));  // a second browser
    const QByteArray c = sessions.start(QStringLiteral("班长"));
    // 32 bytes are 256 bits, at six bits a character 42.7, so 43 characters; padding would add a
    // 44th, an equals sign.
    EXPECT_EQ(a.size(), 43);  // 32 bytes, base64url without padding
    EXPECT_EQ(a.count('+') + a.count('/') + a.count('='), 0);
    EXPECT_NE(a, b);
    EXPECT_EQ(sessions.user(a), QStringLiteral("lead"));
    EXPECT_EQ(sessions.user(b), QStringLiteral("lead"));
    EXPECT_EQ(sessions.user(c), QStringLiteral("班长"));
    EXPECT_EQ(sessions.user("forged"), QString());
    EXPECT_EQ(sessions.user(QByteArray()), QString());

    sessions.end(a);
    EXPECT_EQ(sessions.user(a), QString());
    EXPECT_EQ(sessions.user(b), QStringLiteral("lead"));  // the other one lives on

    // Use keeps a session alive; a day without use ends it.
    clock.ms += 23 * kHour;
    // Looking a token up counts as using it. b is asked for after 23 hours and again after 46, so
    // it is never idle for a day; c was last asked for at the start and has been idle for 46 hours
    // by the time it is checked.
    EXPECT_EQ(sessions.user(b), QStringLiteral("lead"));
    clock.ms += 23 * kHour;
    EXPECT_EQ(sessions.user(b), QStringLiteral("lead"));
    EXPECT_EQ(sessions.user(c), QString());
    // Exactly 24 hours since b's last use: the limit itself already ends the session.
    clock.ms += 24 * kHour;
    EXPECT_EQ(sessions.user(b), QString());
}

TEST(Sessions, TableIsBounded)
{
    FakeClock clock;
    web::Sessions sessions({.idleMs = 24 * kHour, .maxSessions = 50}, clock.now());
    const QByteArray first = sessions.start(QStringLiteral("a"));
    clock.ms += 1;
    const QByteArray kept = sessions.start(QStringLiteral("b"));
    for (int i = 0; i < 500; ++i) {
        clock.ms += 1;
        // This lookup, one millisecond after the last, keeps this session more recently used than
        // the x sessions started earlier, while first is never touched again. Only about half a
        // second passes in all, so idling out cannot be what removes anything.
        sessions.user(kept);
        sessions.start(QStringLiteral("x"));
    }
    EXPECT_LE(sessions.size(), 50);
    EXPECT_EQ(sessions.user(kept), QStringLiteral("b"));  // in use: not the one dropped
    EXPECT_EQ(sessions.user(first), QString());
}

TEST(Throttle, FreeThenGrowingWaitsThenLockedThenForgotten)
{
    FakeClock clock;
    const web::ThrottleSettings s{};
    web::Throttle throttle(s, clock.now());
    const QString ip = QStringLiteral("192.0.2.1");
    for (int i = 0; i < s.freeFailures; ++i) {
        EXPECT_EQ(throttle.waitMs(QStringLiteral("lead"), ip), 0);
        throttle.failed(QStringLiteral("lead"), ip);
    }
    qint64 previous = 0;
    for (int i = s.freeFailures; i < s.lockFailures; ++i) {
        // With i failures counted, the wait must be longer than the one before. The clock then
        // moves by exactly that wait, so the next attempt is free at the very end of it, and the
        // failure recorded there brings the count to i + 1.
        const qint64 wait = throttle.waitMs(QStringLiteral("lead"), ip);
        EXPECT_GT(wait, previous) << i;
        previous = wait;
        clock.ms += wait;
        EXPECT_EQ(throttle.waitMs(QStringLiteral("lead"), ip), 0);
        throttle.failed(QStringLiteral("lead"), ip);
    }
    EXPECT_EQ(throttle.waitMs(QStringLiteral("lead"), ip), s.lockMs);
    // The name is locked from any address, and the address for any name.
    EXPECT_EQ(throttle.waitMs(QStringLiteral("lead"), QStringLiteral("192.0.2.9")), s.lockMs);
    EXPECT_EQ(throttle.waitMs(QStringLiteral("other"), ip), s.lockMs);
    EXPECT_EQ(throttle.waitMs(QStringLiteral("other"), QStringLiteral("192.0.2.9")), 0);

    clock.ms += s.lockMs;
    EXPECT_EQ(throttle.waitMs(QStringLiteral("lead"), ip), 0);
    // Had the old count survived the lock, this failure would bring a wait at once; as the first
    // of a new count it is free.
    throttle.failed(QStringLiteral("lead"), ip);  // starts afresh
    EXPECT_EQ(throttle.waitMs(QStringLiteral("lead"), ip), 0);
}

TEST(Throttle, RightPasswordClearsTheNameOnly)
{
    FakeClock clock;
    web::Throttle throttle({}, clock.now());
    const QString ip = QStringLiteral("192.0.2.1");
    for (int i = 0; i < 5; ++i)
        throttle.failed(QStringLiteral("lead"), ip);
    // This address has no failures of its own, so the wait can only come from the name.
    EXPECT_GT(throttle.waitMs(QStringLiteral("lead"), QStringLiteral("192.0.2.2")), 0);
    throttle.succeeded(QStringLiteral("lead"), ip);
    EXPECT_EQ(throttle.waitMs(QStringLiteral("lead"), QStringLiteral("192.0.2.2")), 0);
    EXPECT_GT(throttle.waitMs(QStringLiteral("someone"), ip), 0);
}

// An attacker trying many names from many addresses does not grow the
// tables without end, and the address that keeps guessing stays counted.
TEST(Throttle, TablesAreBounded)
{
    FakeClock clock;
    web::ThrottleSettings s;
    s.maxEntries = 100;
    web::Throttle throttle(s, clock.now());
    for (int i = 0; i < 5000; ++i) {
        clock.ms += 1;
        throttle.failed(QStringLiteral("name%1").arg(i), QStringLiteral("10.0.%1.%2").arg(i / 250).arg(i % 250));
        throttle.failed(QStringLiteral("name%1").arg(i), QStringLiteral("192.0.2.1"));
    }
    EXPECT_LE(throttle.size(), 2 * s.maxEntries);
    EXPECT_EQ(throttle.waitMs(QStringLiteral("new"), QStringLiteral("192.0.2.1")), s.lockMs);
}

}  // namespace
