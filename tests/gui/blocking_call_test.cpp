// The synchronous request from a worker to the window thread: it runs the
// work on the window thread and returns its result, and a stop request or
// the window object going away always ends the wait, so the window thread
// can wait for a worker without a deadlock.
#include <QObject>
#include <QTest>
#include <QThread>

#include <atomic>
#include <chrono>
#include <memory>
#include <new>
#include <optional>
#include <stop_token>
#include <thread>

#include "gui/blocking_call.h"
#include "test_support/poll_until.h"

namespace quillscan::gui {

class BlockingCallTest : public QObject {
    Q_OBJECT

  private slots:
    void workRunsOnTheContextThreadAndReturnsItsResult() {
        QObject context;
        std::atomic<bool> finished{false};
        std::optional<int> result;
        Qt::HANDLE ranOn = nullptr;
        std::jthread worker([&](std::stop_token stop) {
            result = CallAndWait(&context, stop, [&ranOn] {
                ranOn = QThread::currentThreadId();
                return 42;
            });
            finished = true;
        });
        QTRY_VERIFY(finished.load());
        QCOMPARE(result, std::optional<int>(42));
        QCOMPARE(ranOn, QThread::currentThreadId());
    }

    void onTheContextThreadTheWorkRunsAtOnce() {
        QObject context;
        const std::optional<int> result = CallAndWait(&context, {}, [] { return 7; });
        QCOMPARE(result, std::optional<int>(7));
    }

    // Running out of memory in the work reaches neither the window thread's
    // event loop nor the caller as an exception.
    void workThatRunsOutOfMemoryGivesNoResult() {
        QObject context;
        std::atomic<bool> finished{false};
        std::optional<int> result = 1;
        std::jthread worker([&](std::stop_token stop) {
            result = CallAndWait(&context, stop, []() -> int { throw std::bad_alloc(); });
            finished = true;
        });
        QTRY_VERIFY(finished.load());
        QVERIFY(!result.has_value());
        QVERIFY(!CallAndWait(&context, {}, []() -> int { throw std::bad_alloc(); }));
    }

    void nothingRunsOnceAStopWasRequested() {
        QObject context;
        std::stop_source stop;
        stop.request_stop();
        bool ran = false;
        std::jthread worker(
            [&] { QVERIFY(!CallAndWait(&context, stop.get_token(), [&ran] { ran = true; })); });
        worker.join();
        QCoreApplication::processEvents();
        QVERIFY(!ran);
    }

    // The window thread is busy (here: waiting for the worker, as a window
    // that closes does) while the worker waits on its request. The stop
    // request ends the worker's wait, and the abandoned work never runs.
    void aStopEndsTheWaitWhileTheContextThreadWaitsForTheWorker() {
        QObject context;
        std::atomic<bool> ran{false};
        std::optional<detail::Done> result = detail::Done{};
        std::stop_source stop;
        std::jthread worker([&] {
            result = CallAndWait(
                &context, stop.get_token(), [&ran] { ran = true; },
                [&stop] { stop.request_stop(); });
        });
        worker.join();  // never returns if the stop did not end the wait
        QVERIFY(!result.has_value());
        QCoreApplication::processEvents();
        QVERIFY(!ran.load());
    }

    // A window destroyed with the request still queued drops the request;
    // the worker's wait ends without the work.
    void theContextGoingAwayEndsTheWait() {
        auto context = std::make_unique<QObject>();
        QObject* target = context.get();
        std::atomic<bool> posted{false};
        std::atomic<bool> finished{false};
        std::optional<detail::Done> result = detail::Done{};
        bool ran = false;
        std::jthread worker([&](std::stop_token stop) {
            result = CallAndWait(
                target, stop, [&ran] { ran = true; }, [&posted] { posted = true; });
            finished = true;
        });
        // Waits without handling events, so that the request stays queued.
        QVERIFY(test::PollUntil([&posted] { return posted.load(); }, std::chrono::seconds(10),
                                std::chrono::seconds(0)));
        context.reset();
        QTRY_VERIFY(finished.load());
        QVERIFY(!ran);
        QVERIFY(!result.has_value());
    }
};

}  // namespace quillscan::gui

QTEST_GUILESS_MAIN(quillscan::gui::BlockingCallTest)
#include "blocking_call_test.moc"
