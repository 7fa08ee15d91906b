#include "app/later_turn.h"

#include <QObject>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include <memory>

// Steps chained over later turns are slices: a timer that comes due while one
// runs has its turn before the next step, and a step whose context is gone
// does not run.
TEST(LaterTurn, ATimerDueDuringAStepRunsBeforeTheNextStepAndAGoneContextRunsNothing) {
    QStringList order;
    QObject context;
    QTimer tick;
    tick.setSingleShot(true);
    tick.setInterval(0);
    QObject::connect(&tick, &QTimer::timeout, [&] { order << "tick"; });
    qor::on_later_turn(&context, [&] {
        order << "first";
        tick.start();
        qor::on_later_turn(&context, [&] { order << "second"; });
    });
    EXPECT_TRUE(order.isEmpty()) << "nothing runs before a turn of the loop";
    ASSERT_TRUE(QTest::qWaitFor([&] { return order.size() == 3; }, 10000));
    EXPECT_EQ(order.join(QLatin1Char(',')).toStdString(), "first,tick,second");

    bool ran = false;
    auto gone = std::make_unique<QObject>();
    qor::on_later_turn(gone.get(), [&] { ran = true; });
    gone.reset();
    bool waited = false;
    qor::on_later_turn(&context, [&] { waited = true; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return waited; }, 10000));
    EXPECT_FALSE(ran);
}
